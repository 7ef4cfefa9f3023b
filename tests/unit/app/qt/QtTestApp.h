#pragma once
// One QApplication for the whole test program, on the offscreen platform.
#include <QApplication>
#include <cstdlib>

namespace dravensil {

inline QApplication& qtTestApp() {
    static int argc = 1;
    static char name[] = "unit_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

}  // namespace dravensil
