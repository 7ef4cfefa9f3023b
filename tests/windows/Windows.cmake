# The tests of the Windows build, run under Wine: the unit tests of the core (those that need no
# POSIX call of their own) and the tests of the Win32 realisations.
set(DRAVENSIL_EXCLUDED_TESTS
    platform/HostLinkTest.cpp
    platform/IniFileTest.cpp
    platform/RegistryTest.cpp
    platform/NamedMutexTest.cpp
    platform/NetworkPortTest.cpp
    platform/PortUrlTest.cpp
    platform/Rs485Test.cpp
    serial/PosixSerialOpenerTest.cpp
    devtable/CDevdataTableTest.cpp
    devtable/WaitDbMutexTest.cpp)
add_subdirectory(unit)
dravensil_unit_test(unit_win32 DIR windows/unit DEPS dravensil_platform dravensil_fakes)
# The native status window and dravensil.exe; host-window.exe stands in for the host's main
# window (scripts/windows-picture.sh).
dravensil_unit_test(unit_win32_app DIR windows/app DEPS dravensil_win32_app dravensil_fakes)
target_compile_definitions(unit_win32_app PRIVATE DRAVENSIL_EXE="$<TARGET_FILE:dravensil>")
add_dependencies(unit_win32_app dravensil)
add_executable(host-window windows/helpers/HostWindow.cpp)
target_link_libraries(host-window PRIVATE dravensil_shell dravensil_warnings)
set_target_properties(host-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
