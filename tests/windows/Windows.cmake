# The tests of the Windows build, run under Wine: the unit tests of the core (those that need no
# POSIX call of their own) and the tests of the Win32 realisations.
set(DRAVENSIL_EXCLUDED_TESTS
    platform/HostLinkTest.cpp
    platform/IniFileTest.cpp
    platform/RegistryTest.cpp
    platform/TableLocationTest.cpp
    platform/NamedMutexTest.cpp
    platform/NetworkPortTest.cpp
    platform/PortUrlTest.cpp
    platform/Rs485Test.cpp
    serial/PosixSerialOpenerTest.cpp
    devtable/CDevdataTableTest.cpp
    devtable/WaitDbMutexTest.cpp)
add_subdirectory(unit)
dravensil_unit_test(unit_win32 DIR windows/unit DEPS dravensil_system dravensil_fakes)
# dravensil-host.exe run as a process of its own and checked through the Win32 host link.
add_executable(windows_host windows/host/Win32HostStandInTest.cpp windows/host/ChildProcess.cpp)
target_link_libraries(windows_host PRIVATE dravensil_system GTest::gtest_main dravensil_warnings)
target_compile_definitions(windows_host PRIVATE
                           DRAVENSIL_HOST_EXE="$<TARGET_FILE:dravensil-host>")
add_dependencies(windows_host dravensil-host)
gtest_discover_tests(windows_host DISCOVERY_TIMEOUT 60 PROPERTIES LABELS integration)
# Holds the Wine desktop up while scripts/test-windows.sh runs the tests.
add_executable(desktop-holder windows/DesktopHolder.cpp)
target_link_libraries(desktop-holder PRIVATE dravensil_warnings)
# One table file for both systems: the Windows and the Linux dravensil-table each write a table
# the other reads. Needs the Linux tool, which scripts/test-windows.sh names.
set(DRAVENSIL_LINUX_TABLE "" CACHE FILEPATH
    "The Linux dravensil-table, for the test that both systems read the same table file")
if(DRAVENSIL_LINUX_TABLE)
    add_test(NAME windows.TableFileReadsTheSameOnBothSystems
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/table/table_shared.sh
                     $<TARGET_FILE:dravensil-table> ${DRAVENSIL_LINUX_TABLE}
                     ${CMAKE_CURRENT_SOURCE_DIR}/windows/table/devices.toml)
    set_tests_properties(windows.TableFileReadsTheSameOnBothSystems PROPERTIES LABELS integration)
endif()
# The zip of scripts/package-windows.sh, made from this build, unpacked and run under Wine.
add_test(NAME package.WindowsZip
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/package/zip_runs.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR})
set_tests_properties(package.WindowsZip PROPERTIES LABELS package)
# The native status window and dravensil.exe; host-window.exe stands in for the host's main
# window (scripts/windows-picture.sh).
dravensil_unit_test(unit_win32_app DIR windows/app DEPS dravensil_win32_app dravensil_fakes)
target_compile_definitions(unit_win32_app PRIVATE DRAVENSIL_EXE="$<TARGET_FILE:dravensil>")
add_dependencies(unit_win32_app dravensil)
add_executable(host-window windows/helpers/HostWindow.cpp)
target_link_libraries(host-window PRIVATE dravensil_shell dravensil_warnings)
set_target_properties(host-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
