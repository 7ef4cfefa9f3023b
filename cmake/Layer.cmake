# dravensil_layer(NAME DIRS dir... [DEPS target...])
# One static library built from every .cpp file of the given source folders. A folder holds
# one layer of the design; its files are picked up as they are added.
# The library's include root holds only its own folders (as links in the build tree), so a
# file sees the headers of its own layer and, through DEPS, of the layers below it: an include
# that points up or sideways does not compile.
function(dravensil_layer name)
    cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
    set(root "${PROJECT_BINARY_DIR}/layers/${name}")
    file(MAKE_DIRECTORY "${root}")
    set(sources "")
    foreach(dir IN LISTS L_DIRS)
        file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
        list(APPEND sources ${found})
        if(NOT EXISTS "${root}/${dir}")
            file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${dir}" "${root}/${dir}" SYMBOLIC)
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
function(dravensil_unit_test name)
    cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main
                                          dravensil_warnings)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
