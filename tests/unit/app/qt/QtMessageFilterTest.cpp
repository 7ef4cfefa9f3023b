/*
 * Checks that IsHarmlessQtMessage drops only three exact warning texts.
 */
#include "app/qt/QtMessageFilter.h"

#include <gtest/gtest.h>

namespace dravensil {
namespace {

struct MessageCase {
    QtMsgType type;
    const char* text;
    bool dropped;
};

TEST(QtMessageFilter, DropsOnlyTheKnownOffscreenNoticesAndKeepsEverythingElse) {
    // Each dropped text must be a warning and match exactly. The same text as a critical or debug
    // message, a longer variant and other warnings are all kept.
    const MessageCase cases[] = {
        {QtWarningMsg, "This plugin does not support propagateSizeHints()", true},
        {QtWarningMsg, "This plugin does not support raise()", true},
        {QtWarningMsg, "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'",
         true},
        {QtWarningMsg, "This plugin does not support setParent()", false},
        {QtWarningMsg, "This plugin does not support raise() on this window", false},
        {QtWarningMsg, "QStandardPaths: wrong permissions on runtime directory /run/user/0", false},
        {QtWarningMsg, "qt.qpa.fonts: Unable to open default EUDC font", false},
        {QtCriticalMsg, "This plugin does not support raise()", false},
        {QtDebugMsg, "This plugin does not support propagateSizeHints()", false},
    };
    for (const MessageCase& c : cases)
        EXPECT_EQ(IsHarmlessQtMessage(c.type, QString::fromUtf8(c.text)), c.dropped) << c.text;
}

}  // namespace
}  // namespace dravensil
