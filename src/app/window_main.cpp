// savrel3-decoder: the window program. Log files named on the command line (a file manager
// names the ones opened with the program) load as one batch once the window is up.
#include "programinfo.h"
#include "programio.h"
#include "text/pathtext.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QString>
#include <QStringList>

namespace {

const char* const helpText =
    "Usage: savrel3-decoder [OPTION]... [FILE]...\n"
    "Opens the Savrel-3 Telemetry Decoder window. The KISS log FILEs are read as one batch in\n"
    "ascending name order, as if chosen with File > Open Kissfile; a file that cannot be read\n"
    "is named in the status line and the others are still read. Without FILEs the window\n"
    "starts empty.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "To decode logs without a window, use savrel3-decode.\n";

// What the command line asks for.
struct WindowArguments {
    QStringList files;
    bool help = false;
    bool version = false;
    QString error; // the first usage error, when not empty
};

// Reads the whole list and keeps the first error, instead of stopping at it: before
// QApplication has taken out its own options (-platform, -style, ...), they look like unknown
// ones, and a --help after them must still be seen.
WindowArguments parseWindowArguments(const QStringList& args) {
    WindowArguments parsed;
    auto fail = [&parsed](const QString& error) {
        if (parsed.error.isEmpty())
            parsed.error = error;
    };
    bool optionsEnded = false;
    for (const QString& arg : args) {
        if (optionsEnded || !arg.startsWith(u'-')) {
            if (arg.isEmpty())
                fail(QStringLiteral("an empty file name was given"));
            else
                parsed.files.append(arg);
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            parsed.help = true;
        } else if (arg == QLatin1String("--version")) {
            parsed.version = true;
        } else if (arg == QLatin1String("-")) {
            fail(QStringLiteral("standard input is not read; name the log files"));
        } else {
            fail(QStringLiteral("unknown option ") + arg);
        }
    }
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
    setProgramName(QStringLiteral("savrel3-decoder"));
    // argv as the program carries file names (pathFromNative): a name that is not valid UTF-8
    // keeps its bytes and opens. QCoreApplication::arguments() would have replaced them.
    // Help and the version need no display, so they are answered before QApplication looks
    // for one.
    const WindowArguments early = parseWindowArguments(argumentsFromNative(argc, argv));
    if (early.help || early.version) {
        const QString text = early.help ? QString::fromLatin1(helpText)
                                        : programName() + QLatin1Char(' ') +
                                              QString::fromUtf8(programVersion) + QLatin1Char('\n');
        return StandardOutput().writeText(text).ok() ? exitOk : exitUnwritten;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(programName());
    QApplication::setApplicationVersion(QString::fromUtf8(programVersion));
    // QApplication has taken its own options (-platform, -style, ...) out of argc and argv.
    const WindowArguments parsed = parseWindowArguments(argumentsFromNative(argc, argv));
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    // The installed menu entry's name without ".desktop": desktops match the window to it. The
    // icon comes from the icon theme, where the package puts it; from a build there is none.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.savrel3.Decoder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.savrel3.Decoder")));
    MainWindow window(QCoreApplication::applicationDirPath());
    window.show();
    // The batch lets events run between its files, so the window is painted and names each
    // file in its status line as it is read.
    if (!parsed.files.isEmpty())
        QMetaObject::invokeMethod(
            &window, [&window, files = parsed.files] { window.openFiles(files); },
            Qt::QueuedConnection);
    return QApplication::exec();
}
