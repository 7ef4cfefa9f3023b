// dravensil-window-shot: a Qt generic plugin that grabs the real driver's status window into a
// PNG, for the README's picture (scripts/run-demo.sh --picture). Loaded into the driver by
//   QT_PLUGIN_PATH=<build>/plugins QT_QPA_GENERIC_PLUGINS=dravensil-window-shot:<FILE.png>
// it waits for <FILE.png>.request to appear and for the driver's window to be shown, then
// renders the window into <FILE.png> (written beside it and renamed into place, so a reader
// never sees half a file) and removes the request. The driver itself is unchanged; the plugin
// is not installed.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGenericPlugin>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kPollMs = 100;

class WindowShot final : public QObject {
public:
    explicit WindowShot(QString target) : target_(std::move(target)) {
        connect(&timer_, &QTimer::timeout, this, &WindowShot::poll);
        timer_.start(kPollMs);
    }

private:
    void poll() {
        const QString request = target_ + QStringLiteral(".request");
        if (!QFile::exists(request))
            return;
        QWidget* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible())
                window = widget;
        if (window == nullptr)
            return;
        const QString part = target_ + QStringLiteral(".part");
        QFile::remove(part);
        if (window->grab().save(part, "PNG")) {
            QFile::remove(target_);
            QFile::rename(part, target_);
        }
        QFile::remove(request);
    }

    QString target_;
    QTimer timer_;
};

}  // namespace

class WindowShotPlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window-shot.json")

public:
    QObject* create(const QString& /*key*/, const QString& spec) override {
        return new WindowShot(spec);
    }
};

#include "WindowShotPlugin.moc"
