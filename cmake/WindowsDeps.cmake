# Third-party parts of the Windows build, built by scripts/test-windows.sh into the prefix
# named by CMAKE_PREFIX_PATH: SQLite from Debian's source package, GoogleTest from Debian's
# googletest sources, and toml++'s headers (used header-only).
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_path(TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
add_library(tomlplusplus_headers INTERFACE)
target_include_directories(tomlplusplus_headers SYSTEM INTERFACE ${TOMLPP_INCLUDE_DIR})
target_compile_definitions(tomlplusplus_headers INTERFACE TOML_HEADER_ONLY=1)
add_library(PkgConfig::TOMLPP ALIAS tomlplusplus_headers)
# Unicode Win32 calls by default; Windows 7 and later; the C library's localtime_r.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
                        _POSIX_THREAD_SAFE_FUNCTIONS)
# Test programs are listed when ctest runs them under Wine (with the test preset's Wine prefix),
# not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
