# dravensil_layer(NAME DIRS dir... [FILES file...] [DEPS target...])
# One static library built from every .cpp file of the given source folders, plus single files
# named relative to the current source folder. A folder holds one layer of the design; its
# files are picked up as they are added.
# The library's include root holds only its own top folders (as links in the build tree), so a
# file sees the headers of its own layer and, through DEPS, of the layers below it: an include
# that points up or sideways does not compile.
function(dravensil_layer name)
    cmake_parse_arguments(L "" "" "DIRS;FILES;DEPS" ${ARGN})
    set(root "${PROJECT_BINARY_DIR}/layers/${name}")
    file(MAKE_DIRECTORY "${root}")
    list(TRANSFORM L_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    set(sources ${L_FILES})
    foreach(dir IN LISTS L_DIRS)
        file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
        list(APPEND sources ${found})
        string(REGEX REPLACE "/.*" "" top "${dir}")
        if(NOT EXISTS "${root}/${top}")
            file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${top}" "${root}/${top}" SYMBOLIC)
        endif()
    endforeach()
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC "${root}")
        target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE dravensil_warnings)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${root}")
        target_link_libraries(${name} INTERFACE ${L_DEPS})
    endif()
endfunction()

# dravensil_unit_test(NAME DIR dir DEPS target...)
# One GoogleTest executable from every .cpp file of a test folder, registered with CTest.
# Files named in DRAVENSIL_EXCLUDED_TESTS (relative to tests/unit) are left out: the Windows
# build lists there the tests of POSIX-only parts.
function(dravensil_unit_test name)
    cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp")
    foreach(excluded IN LISTS DRAVENSIL_EXCLUDED_TESTS)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_DEPS} dravensil_system GTest::gmock GTest::gtest_main
                                          dravensil_warnings)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
