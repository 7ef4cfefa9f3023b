/*
 * Sits in front of Qt's message handler. Warnings that IsHarmlessQtMessage recognises are dropped.
 * Every other message goes to the handler that was installed before, or, when there was none, is
 * formatted by Qt and printed to standard error.
 */
#include "app/qt/QtMessageFilter.h"

#include <cstdio>

namespace dravensil {
namespace {

// Set once by InstallQtMessageFilter to what qInstallMessageHandler returned.
QtMessageHandler previousHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsHarmlessQtMessage(type, message))
        return;
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

bool IsHarmlessQtMessage(QtMsgType type, const QString& message) {
    // Only warnings can be dropped; other types always pass.
    if (type != QtWarningMsg)
        return false;
    return message == QLatin1String("This plugin does not support propagateSizeHints()") ||
           message == QLatin1String("This plugin does not support raise()") ||
           message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, "));
}

void InstallQtMessageFilter() {
    previousHandler = qInstallMessageHandler(filterMessage);
}

}  // namespace dravensil
