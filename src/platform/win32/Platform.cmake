# The platform layer on Windows: the portable parts of src/platform and the Win32 realisations
# of its interfaces in this folder.
dravensil_layer(dravensil_platform DIRS platform/win32
    FILES
        platform/Clock.cpp
        platform/ComPortControl.cpp
        platform/ComPortName.cpp
        platform/HostLinkWire.cpp
        platform/IniFile.cpp
        platform/IniParse.cpp
        platform/Registry.cpp
        platform/TelnetCodec.cpp
        platform/TextCodec.cpp
    DEPS Threads::Threads winmm)
