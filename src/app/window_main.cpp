// savrel3-decoder: the window program.
#include "programinfo.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("savrel3-decoder"));
    QApplication::setApplicationVersion(QString::fromUtf8(programVersion));
    // The installed menu entry's name without ".desktop": desktops match the window to it. The
    // icon comes from the icon theme, where the package puts it; from a build there is none.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.savrel3.Decoder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.savrel3.Decoder")));
    MainWindow window(QCoreApplication::applicationDirPath());
    window.show();
    return QApplication::exec();
}
