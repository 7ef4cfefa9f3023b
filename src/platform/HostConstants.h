#pragma once
// What the driver and the host know each other by: the host's window titles, the driver's name
// and window title, the codes of the copy-data records each side sends, and the names of the
// named mutexes they share. The host stand-in (tools/dravensil-host) uses these same values.
#include <cstdint>
#include <string>
#include <string_view>

namespace dravensil {

// The host's main window: the driver runs only while it exists.
inline constexpr std::string_view kHostMainWindowTitle = "工业数据监控系统...";
// The communication-data window, looked for under its Chinese title first.
inline constexpr std::string_view kCommWindowTitleChinese = "[通讯数据信息]......";
inline constexpr std::string_view kCommWindowTitleEnglish =
    "[Communications data information]......";

inline constexpr std::string_view kDriverName = "Dravensil";

// Records to the communication-data window and to the event window.
inline constexpr std::uint64_t kFrameRecordCode = 711211;    // hex dump of one frame
inline constexpr std::uint64_t kMessageRecordCode = 711212;  // short text message
inline constexpr std::uint64_t kSoeMessageCode = 10001;      // one event message
// Records the host sends to the driver's window.
inline constexpr std::uint64_t kCloseRequestCode = 711214;  // close the driver
inline constexpr std::uint64_t kShowRequestCode = 2024;     // show the driver, with a name

// The mutex that guards every store into the device table.
inline constexpr const char* kDbMutexName = "Kestrova_DBMutex";
// The mutex held while an event message is delivered; also the property that marks the
// host's event window.
inline constexpr const char* kSoeMutexName = "Kestrova_SDL_EXE";

// The driver's window title: "Dravensil" + "驱动程序" (language 0), + "-Driver" (language 1),
// bare for any other language. UTF-8.
inline std::string driverTitle(std::uint8_t language) {
    std::string title(kDriverName);
    if (language == 0)
        title += "驱动程序";
    if (language == 1)
        title += "-Driver";
    return title;
}

}  // namespace dravensil
