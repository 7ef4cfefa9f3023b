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
