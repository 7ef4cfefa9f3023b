#pragma once
// Qt's own messages: the few that Qt prints on every start on the offscreen platform and that
// mean nothing for the driver are dropped; every other message goes where it went before.
#include <QString>
#include <QtGlobal>

namespace dravensil {

// Whether the message is one of the known harmless ones: the offscreen platform's "This plugin
// does not support propagateSizeHints()" and "... raise()", and the notice that
// XDG_RUNTIME_DIR is not set.
bool IsHarmlessQtMessage(QtMsgType type, const QString& message);

// Installs the filter in front of the message handler in place (call before the application
// object is made, so that its own start-up messages pass through it too).
void InstallQtMessageFilter();

}  // namespace dravensil
