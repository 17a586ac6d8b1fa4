// Renders the main window with log files loaded and saves it as a PNG, for the README's
// screenshot:  savrel3-render-window OUT.png FILE.kss...
// Runs on any platform plugin (offscreen included); the picture is the window's own grab.

#include "ui/mainwindow.h"
#include "ui/userdialogs.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>

int main(int argc, char** argv) {
    // The picture shows the program as installed, not as the user running this has set it up
    // (their conf.ini), and the run adds nothing to their recent files.
    const QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: savrel3-render-window OUT.png FILE.kss...\n";
        return 2;
    }
    const QString out = args.takeFirst();

    MainWindow window(QCoreApplication::applicationDirPath());
    window.show();
    window.openDroppedFiles(args);
    if (window.session().recordCount() == 0) {
        QTextStream(stderr) << "no beacons in " << args.join(QStringLiteral(", ")) << '\n';
        return 1;
    }
    QCoreApplication::processEvents();
    if (!window.grab().save(out)) {
        QTextStream(stderr) << "cannot write " << out << '\n';
        return 1;
    }
    return 0;
}
