// savrel3-decoder: the window program.
#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("savrel3-decoder"));
    MainWindow window(QCoreApplication::applicationDirPath());
    window.show();
    return QApplication::exec();
}
