// savrel3-decode and the file names it is given: the one rule for an output that is an input
// (the same path, a symbolic or a hard link, a name derived beside the last file), and names
// the shell passes that are not valid UTF-8, which read and are written like any other.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "namefixtures.h"
#include "programfixtures.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixture::readFile;
using fixture::Run;
using fixture::writeFile;

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);

// Device and inode: a hard link that was replaced by a new file would show another inode.
QString identity(const QString& path) {
    struct stat s {};
    if (::lstat(QFile::encodeName(path).constData(), &s) != 0)
        return QStringLiteral("<missing>");
    return QStringLiteral("%1:%2").arg(s.st_dev).arg(s.st_ino);
}

} // namespace

class TestDecodePaths : public QObject {
    Q_OBJECT

private:
    std::optional<fixture::RawNamesFolder> m_dir; // removes names Qt cannot name as well

    QString path(const QString& name) const { return m_dir->filePath(name); }

    static QByteArray log(int beacons, std::uint16_t voltage) {
        fixture::KissLog log;
        log.timeStamp("2019-02-13 12:00:00");
        for (int k = 0; k < beacons; ++k)
            log.beacon(fixture::Beacon().raw16(0, voltage));
        return log.bytes();
    }

    // Runs the decoder in the test's folder; with `shell`, the arguments are a shell command
    // line after the program, so that printf can make bytes no QString holds.
    Run run(const QStringList& args, const QString& shell = {}) {
        fixture::RunSetup setup;
        setup.workingDirectory = m_dir->path();
        setup.shell = shell;
        return fixture::runProgram(decoder, args, setup);
    }

private Q_SLOTS:
    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    void outputThatIsAnInputIsRefused_data();
    void outputThatIsAnInputIsRefused();
    void outputBesideAnInputIsWritten();
    void nameThatIsNotUtf8_data();
    void nameThatIsNotUtf8();
};

void TestDecodePaths::outputThatIsAnInputIsRefused_data() {
    // Every row has the logs x.kss, y.kss, y.csv, z.csv, zlinked.kss and zhard.kss, and
    // links to x.kss; a derived name is made from the last file in name order. `output` is
    // the name the refusal names ("@" the test's folder).
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");
    auto s = [](const char* text) { return QString::fromUtf8(text); };
    QTest::newRow("table: same path")
        << QStringList{s("--csv=y.kss"), s("x.kss"), s("y.kss")} << s("y.kss");
    QTest::newRow("table: same file through ..")
        << QStringList{s("--csv=sub/../x.kss"), s("x.kss"), s("y.kss")} << s("sub/../x.kss");
    QTest::newRow("table: symbolic link")
        << QStringList{s("--csv=symlink.csv"), s("x.kss"), s("y.kss")} << s("symlink.csv");
    QTest::newRow("table: hard link")
        << QStringList{s("--csv=hardlink.csv"), s("x.kss"), s("y.kss")} << s("hardlink.csv");
    QTest::newRow("report: hard link")
        << QStringList{s("--tlm=hardlink.csv"), s("x.kss"), s("y.kss")} << s("hardlink.csv");
    QTest::newRow("report: symbolic link, table to stdout")
        << QStringList{s("--csv=-"), s("--tlm=symlink.csv"), s("x.kss"), s("y.kss")}
        << s("symlink.csv");
    QTest::newRow("derived: the last file itself")
        << QStringList{s("--csv"), s("x.kss"), s("z.csv")} << s("@/z.csv");
    QTest::newRow("derived: another file of the batch")
        << QStringList{s("--csv"), s("y.kss"), s("y.csv")} << s("@/y.csv");
    QTest::newRow("derived: a symbolic link to an input")
        << QStringList{s("--csv"), s("x.kss"), s("zlinked.kss")} << s("@/zlinked.csv");
    QTest::newRow("derived: a hard link of an input")
        << QStringList{s("--tlm"), s("x.kss"), s("zhard.kss")} << s("@/zhard.tlm");
}

void TestDecodePaths::outputThatIsAnInputIsRefused() {
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    QDir dir(m_dir->path());
    QVERIFY(dir.mkdir(QStringLiteral("sub")));
    // The logs, and names that reach them.
    for (const char* name : {"x.kss", "y.kss", "y.csv", "z.csv", "zlinked.kss", "zhard.kss"})
        QVERIFY(writeFile(path(QString::fromLatin1(name)), log(2, 7350)));
    const auto link = [this](const char* target, const char* name) {
        return QFile::link(path(QString::fromLatin1(target)), path(QString::fromLatin1(name)));
    };
    const auto hardLink = [this](const char* target, const char* name) {
        return ::link(QFile::encodeName(path(QString::fromLatin1(target))).constData(),
                      QFile::encodeName(path(QString::fromLatin1(name))).constData()) == 0;
    };
    QVERIFY(link("x.kss", "symlink.csv"));
    QVERIFY(hardLink("x.kss", "hardlink.csv"));
    QVERIFY(link("x.kss", "zlinked.csv"));
    QVERIFY(hardLink("x.kss", "zhard.tlm"));
    QMap<QString, QString> before;
    for (const QString& name : dir.entryList(QDir::Files | QDir::System))
        before.insert(name, identity(path(name)) + QLatin1Char(' ') +
                                QString::fromLatin1(readFile(path(name)).toHex()));

    const Run r = run(args);

    // One status, one line, one message, whichever way the output reached the input.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    output.replace(QStringLiteral("@"), m_dir->path());
    QCOMPARE(QString::fromLocal8Bit(r.err),
             QStringLiteral("savrel3-decode: ") + output +
                 QStringLiteral(" is an input file; it is not overwritten; try "
                                "'savrel3-decode --help'\n"));
    // Nothing read, nothing written: every file as it was, links included.
    QMap<QString, QString> after;
    for (const QString& name : dir.entryList(QDir::Files | QDir::System))
        after.insert(name, identity(path(name)) + QLatin1Char(' ') +
                               QString::fromLatin1(readFile(path(name)).toHex()));
    QCOMPARE(after, before);
}

void TestDecodePaths::outputBesideAnInputIsWritten() {
    // The check compares files, not names: a table beside the log under another name is new.
    QVERIFY(writeFile(path(QStringLiteral("x.kss")), log(2, 7350)));
    QVERIFY(writeFile(path(QStringLiteral("x.csv.kss")), log(1, 7350)));
    const Run r = run({QStringLiteral("-q"), QStringLiteral("--csv"), QStringLiteral("x.kss")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QVERIFY(readFile(path(QStringLiteral("x.csv"))).startsWith("time;"));
}

void TestDecodePaths::nameThatIsNotUtf8_data() {
    // A shell command line after the program, run in the test's folder; "\377\376" are the
    // bytes FF FE, "\351" is Latin-1 "é". The folder holds x\377\376.kss and pass-\351t\351.kss
    // (3 beacons of 7 V each), the names Qt would make of them with U+FFFD for each such byte
    // (5 beacons of 6.5 V: never to be read or written) and good.kss (1 beacon of 7.35 V).
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("outRows");        // beacons in the table on standard output
    QTest::addColumn<QByteArray>("written"); // the file written, by its bytes ("" none)
    QTest::addColumn<int>("writtenRows");
    QTest::addColumn<QStringList>("messages"); // lines standard error holds, "@" the folder
    QTest::newRow("log named FF FE, table to standard output")
        << QStringLiteral("-q \"$(printf 'x\\377\\376.kss')\" good.kss") << 0 << 4 << QByteArray()
        << 0 << QStringList();
    QTest::newRow("derived table beside it, progress shows the bytes")
        << QStringLiteral("--csv \"$(printf 'x\\377\\376.kss')\"") << 0 << 0
        << QByteArray("x\xFF\xFE.csv") << 3
        << QStringList{QStringLiteral("@/x\\xFF\\xFE.kss: 3 beacons"),
                       QStringLiteral("3 beacons from 1 files"),
                       QStringLiteral("@/x\\xFF\\xFE.csv has been written")};
    QTest::newRow("Latin-1 log name, derived report beside it")
        << QStringLiteral("-q --tlm \"$(printf 'pass-\\351t\\351.kss')\"") << 0 << 0
        << QByteArray("pass-\xE9t\xE9.tlm") << 0 << QStringList();
    QTest::newRow("--csv=PATH not UTF-8")
        << QStringLiteral("\"$(printf '%s\\377.csv' --csv=t)\" good.kss") << 0 << 0
        << QByteArray("t\xFF.csv") << 1
        << QStringList{QStringLiteral("t\\xFF.csv has been written")};
    QTest::newRow("missing log not UTF-8")
        << QStringLiteral("\"$(printf 'x\\377.kss')\" good.kss") << 2 << 1 << QByteArray() << 0
        << QStringList{QStringLiteral(
               "savrel3-decode: could not read @/x\\xFF.kss: No such file or directory")};
}

void TestDecodePaths::nameThatIsNotUtf8() {
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(int, outRows);
    QFETCH(QByteArray, written);
    QFETCH(int, writtenRows);
    QFETCH(QStringList, messages);
    const QByteArray dir = m_dir->bytes();
    std::vector<QByteArray> files{"x\xFF\xFE.kss",
                                  "pass-\xE9t\xE9.kss",
                                  "x\xEF\xBF\xBD\xEF\xBF\xBD.kss",
                                  "pass-\xEF\xBF\xBDt\xEF\xBF\xBD.kss",
                                  "x\xEF\xBF\xBD.kss",
                                  "good.kss"};
    for (const QByteArray& name : files)
        QVERIFY(fixture::writeRawFile(dir + name, name == "good.kss"              ? log(1, 7350)
                                                  : name.contains("\xEF\xBF\xBD") ? log(5, 6500)
                                                                                  : log(3, 7000)));

    const Run r = run({}, arguments);
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(r.exitCode == exitCode, qPrintable(err));
    for (QString line : messages)
        QVERIFY2(err.contains(line.replace(QStringLiteral("@"), m_dir->path()) + u'\n'),
                 qPrintable(err));
    if (messages.isEmpty())
        QCOMPARE(err, QString());
    QCOMPARE(r.out.count("\r\n"), outRows == 0 ? 0 : outRows + 1); // and the header
    if (!written.isEmpty()) {
        const QByteArray bytes = fixture::readRawFile(dir + written);
        if (written.endsWith(".csv"))
            QCOMPARE(bytes.count("\r\n"), writtenRows + 1);
        else
            QVERIFY2(bytes.contains("Battery Voltage     : 7 V"), bytes.constData());
        files.push_back(written);
    }
    // Every beacon read is one of the file named, none of the names Qt would make of it; and
    // nothing is written under another name (the names counted by their bytes).
    QVERIFY(!r.out.contains(";6.5;"));
    if (!written.isEmpty())
        QVERIFY(!fixture::readRawFile(dir + written).contains("6.5"));
    std::sort(files.begin(), files.end());
    QCOMPARE(fixture::rawEntries(dir), files);
}

SAVREL3_TEST_MAIN(TestDecodePaths)
#include "tst_decodepaths.moc"
