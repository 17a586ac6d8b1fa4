// The real window during a live pass, as its own process, for the test that kills it:
//   savrel3-live-window-driver PORT
// connects to a modem's KISS port on 127.0.0.1:PORT through the window's own File > Connect to
// Modem... and prints "beacons N" on standard output each time beacons arrived, until killed.
// A driver rather than an option of the product: users start a pass from the menu.

#include "ui/livecontroller.h"
#include "ui/mainwindow.h"
#include "ui/userdialogs.h"

#include <QAction>
#include <QApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Answers "Connect to Modem..." with the port; every other question is cancelled.
class DriverDialogs : public UserDialogs {
public:
    explicit DriverDialogs(ModemChoice modem)
        : m_modem(std::move(modem)) {}
    std::optional<QStringList> chooseFiles() override { return std::nullopt; }
    std::optional<QString> chooseChartFile(const QString&) override { return std::nullopt; }
    void showMessage(const QString& text, const QString&, MessageIcon) override {
        QTextStream(stderr) << text << '\n';
    }
    std::optional<ModemChoice> chooseModem(const ModemChoice&) override { return m_modem; }
    std::optional<QString> chooseLogToFollow() override { return std::nullopt; }
    std::optional<QString> chooseRecording(const QString&) override { return std::nullopt; }

private:
    ModemChoice m_modem;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const int port = args.size() == 2 ? args.at(1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) {
        QTextStream(stderr) << "usage: savrel3-live-window-driver PORT\n";
        return 2;
    }
    ModemChoice modem;
    modem.host = QStringLiteral("127.0.0.1");
    modem.port = port;

    MainWindow window(QCoreApplication::applicationDirPath());
    window.setDialogs(std::make_unique<DriverDialogs>(modem));
    window.show();
    QObject::connect(&window.live(), &LiveController::beaconsArrived, &window, [](int, int last) {
        std::printf("beacons %d\n", last);
        std::fflush(stdout);
    });
    QAction* connectModem = window.findChild<QAction*>(QStringLiteral("MenuFileConnect"));
    if (!connectModem)
        return 2;
    connectModem->trigger();
    return QApplication::exec();
}
