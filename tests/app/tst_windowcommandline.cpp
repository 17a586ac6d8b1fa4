// savrel3-decoder's own command line, run as a user runs it: help and the version without a
// display, usage errors before any window opens, and a manual page that matches the help.

#include "programfixtures.h"
#include "programinfo.h"
#include "testmain.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

namespace {

using fixture::optionsIn;
using fixture::Run;

const QString program = QStringLiteral(SAVREL3_DECODER_BINARY);

// display: "none" (neither X nor a Qt platform: only what needs no window can work) or
// "offscreen". With `shell`, the arguments are a shell command line after the program, so that
// printf can make bytes no QString holds.
Run run(const QStringList& args, const QString& display, const QString& shell = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (display == QLatin1String("offscreen"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    fixture::RunSetup setup;
    setup.environment = env;
    setup.shell = shell;
    setup.timeoutMs = 30000;
    return fixture::runProgram(program, args, setup);
}

const QByteArray usage("Usage: savrel3-decoder [OPTION]... [FILE]...\n");

} // namespace

class TestWindowCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("outStart");
        QTest::addColumn<QByteArray>("errLine"); // the line standard error ends with

        QTest::newRow("--version, no display")
            << QStringList{QStringLiteral("--version")} << QStringLiteral("none") << 0
            << QByteArray("savrel3-decoder ") +
                   QByteArray(programVersion.data(),
                              static_cast<qsizetype>(programVersion.size())) +
                   '\n'
            << QByteArray();
        QTest::newRow("--help, no display") << QStringList{QStringLiteral("--help")}
                                            << QStringLiteral("none") << 0 << usage << QByteArray();
        QTest::newRow("-h after files")
            << QStringList{QStringLiteral("a.kss"), QStringLiteral("-h")} << QStringLiteral("none")
            << 0 << usage << QByteArray();
        QTest::newRow("--help after a toolkit option")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                           QStringLiteral("--help")}
            << QStringLiteral("none") << 0 << usage << QByteArray();
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("a.kss"), QStringLiteral("--csv")}
            << QStringLiteral("offscreen") << 1 << QByteArray()
            << QByteArray("savrel3-decoder: unknown option --csv; try 'savrel3-decoder --help'\n");
        QTest::newRow("unknown option after a toolkit option")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                           QStringLiteral("--bars")}
            << QStringLiteral("offscreen") << 1 << QByteArray()
            << QByteArray("savrel3-decoder: unknown option --bars; try 'savrel3-decoder --help'\n");
        QTest::newRow("standard input")
            << QStringList{QStringLiteral("-")} << QStringLiteral("offscreen") << 1 << QByteArray()
            << QByteArray("savrel3-decoder: standard input is not "
                          "read; name the log files; try "
                          "'savrel3-decoder --help'\n");
        QTest::newRow("empty name")
            << QStringList{QStringLiteral("a.kss"), QString()} << QStringLiteral("offscreen") << 1
            << QByteArray()
            << QByteArray("savrel3-decoder: an empty file name was given; try "
                          "'savrel3-decoder --help'\n");
    }

    void answers() {
        QFETCH(QStringList, args);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, outStart);
        QFETCH(QByteArray, errLine);
        const Run r = run(args, display);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.startsWith(outStart), r.out.constData());
        if (outStart.isEmpty())
            QVERIFY2(r.out.isEmpty(), r.out.constData());
        if (errLine.isEmpty())
            QVERIFY2(r.err.isEmpty(), r.err.constData());
        else
            QVERIFY2(r.err.endsWith(errLine), r.err.constData());
    }

    // argv reaches the program as its bytes: an argument that is not UTF-8 ("\377" is the byte
    // FF) is named with them, readably, in the usage error.
    void argumentBytesAreKept() {
        const Run r = run({}, QStringLiteral("offscreen"),
                          QStringLiteral("a.kss \"$(printf '%s\\377\\376' --bad)\""));
        QCOMPARE(r.exitCode, 1);
        const QByteArray line("savrel3-decoder: unknown option --bad\\xFF\\xFE; try "
                              "'savrel3-decoder --help'\n");
        QVERIFY2(r.err.endsWith(line), r.err.constData());
    }

    // The installed manual page names exactly the options --help names.
    void manualPageHasTheOptionsOfHelp() {
        const Run help = run({QStringLiteral("--help")}, QStringLiteral("none"));
        QCOMPARE(help.exitCode, 0);
        QFile file(QStringLiteral(SAVREL3_DECODER_MANUAL_PAGE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString page = QString::fromUtf8(file.readAll());
        // roff writes a minus as "\-" and switches fonts with "\fB", "\fI", "\fR".
        page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        page.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        QCOMPARE(optionsIn(page), optionsIn(QString::fromUtf8(help.out)));
        QCOMPARE(optionsIn(page), (QStringList{QStringLiteral("--help"),
                                               QStringLiteral("--version"), QStringLiteral("-h")}));
    }
};

SAVREL3_TEST_MAIN(TestWindowCommandLine)
#include "tst_windowcommandline.moc"
