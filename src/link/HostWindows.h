#pragma once
// The host windows a port thread looks for by title.
#include <string_view>

#include "platform/HostLink.h"

namespace dravensil {

// The host's main window: the driver runs only while it exists.
inline constexpr std::string_view kHostMainWindowTitle = "工业数据监控系统...";
// The communication-data window, looked for under its Chinese title first.
inline constexpr std::string_view kCommWindowTitleChinese = "[通讯数据信息]......";
inline constexpr std::string_view kCommWindowTitleEnglish =
    "[Communications data information]......";

// Whether the host's main window exists now.
bool HostMainWindowExists(HostLink& host);
// Whether the communication-data window exists now, under either title.
bool CommWindowExists(HostLink& host);

}  // namespace dravensil
