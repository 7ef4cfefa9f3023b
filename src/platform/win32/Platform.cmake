# The Win32 realisations of the platform interfaces, with the INI files and registry stand-in
# both systems keep on plain files.
dravensil_layer(dravensil_platform_win32 DIRS platform/win32 platform/files
    DEPS dravensil_platform Threads::Threads winmm)
add_library(dravensil_system ALIAS dravensil_platform_win32)
