// savrel3-decode against bad input and bad output places, as an unattended job meets them.
// Every row runs the real program with -q and checks:
// - the exit status;
// - standard error: nothing on success, exactly one line naming the problem on failure;
// - on success the output holds the whole table (or report), the same bytes the exporters
//   write in this process for the same files, and an older file there has been replaced;
// - on failure an older output file is left exactly as it was, a missing one stays missing,
//   and no half-written or temporary file is left in the output folder.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "loggenerator.h"
#include "output/csvexport.h"
#include "output/tlmreport.h"
#include "programfixtures.h"
#include "testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using fixture::Run;
using fixture::writeFile;

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);
const QByteArray olderOutput("an older table that must survive a failed run\n");

enum class Input {
    Missing,       // a name that does not exist
    Folder,        // a folder given as a log
    Unreadable,    // a file without read permission
    Empty,         // a file of 0 bytes
    RandomBytes,   // 1 MB of random bytes
    HugeFrame,     // one FEND, then 50 MB without another FEND
    ManyBeacons,   // 200,000 generated beacons
    SmallLog,      // a few generated beacons
    CsvNamedInput, // a few generated beacons in a file named like its own table ("log.csv")
};

enum class Output {
    Named,            // --csv=<folder>/out.csv (or --tlm=...), an older file there
    Beside,           // --csv alone: the name rule beside the input
    UnwritableFolder, // a folder the program cannot create files in
    DeviceFull,       // /dev/full
    InputItself,      // --csv=<the input file>
};

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Regular files only: a device such as /dev/full reads without end.
QByteArray readFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        return "<no file>";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entries of a folder with the contents of its small files, to see that a failed run
// left nothing behind.
QMap<QString, QByteArray> folderState(const QString& folder) {
    QMap<QString, QByteArray> state;
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        state.insert(entry.fileName(), entry.isFile() && entry.size() < (1 << 20)
                                           ? readFile(entry.filePath())
                                           : QByteArray::number(entry.size()));
    return state;
}

} // namespace

class TestDecodeMatrix : public QObject {
    Q_OBJECT

private:
    std::optional<QTemporaryDir> m_dir;
    QStringList m_lockedFolders; // given back their permissions after each row

    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Makes the input of a row; returns its path.
    QString makeInput(Input input) {
        switch (input) {
        case Input::Missing:
            return path(QStringLiteral("missing.kss"));
        case Input::Folder: {
            const QString folder = path(QStringLiteral("folder.kss"));
            QDir().mkpath(folder);
            return folder;
        }
        case Input::Unreadable: {
            const QString file = path(QStringLiteral("locked.kss"));
            writeLog(file, 3);
            QFile::setPermissions(file, QFileDevice::WriteOwner);
            return file;
        }
        case Input::Empty: {
            const QString file = path(QStringLiteral("empty.kss"));
            writeFile(file, {});
            return file;
        }
        case Input::RandomBytes: {
            QByteArray bytes(1 << 20, Qt::Uninitialized);
            QRandomGenerator random(7);
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            const QString file = path(QStringLiteral("random.kss"));
            writeFile(file, bytes);
            return file;
        }
        case Input::HugeFrame: {
            QByteArray bytes(50 << 20, Qt::Uninitialized);
            QRandomGenerator random(11);
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            bytes.replace('\xC0', 'A');
            bytes[0] = '\xC0';
            const QString file = path(QStringLiteral("huge.kss"));
            writeFile(file, bytes);
            return file;
        }
        case Input::ManyBeacons: {
            const QString file = path(QStringLiteral("many.kss"));
            writeLog(file, 200000);
            return file;
        }
        case Input::SmallLog: {
            const QString folder = path(QStringLiteral("Pass 3 – Göttingen äöü"));
            QDir().mkpath(folder);
            const QString file = folder + QStringLiteral("/Überflug Nr 3.kss");
            writeLog(file, 5);
            return file;
        }
        case Input::CsvNamedInput: {
            const QString file = path(QStringLiteral("log.csv"));
            writeLog(file, 5);
            return file;
        }
        }
        return {};
    }

    static void writeLog(const QString& file, std::uint64_t beacons) {
        loggen::LogOptions options;
        options.beacons = beacons;
        options.passes = beacons > 100 ? 40 : 1;
        const std::vector<std::uint8_t> bytes = loggen::generateLog(options);
        QVERIFY(writeFile(file, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size()))));
    }

    // Where the row writes; an older file is put there when the place allows one.
    QString makeOutput(Output output, const QString& input, const QString& option) {
        const QString extension =
            option == QLatin1String("--tlm") ? QStringLiteral(".tlm") : QStringLiteral(".csv");
        switch (output) {
        case Output::Named: {
            const QString file = path(QStringLiteral("out") + extension);
            writeFile(file, olderOutput);
            return file;
        }
        case Output::Beside: {
            const QString file = input.left(input.lastIndexOf(QLatin1Char('.'))) + extension;
            if (file != input)
                writeFile(file, olderOutput);
            return file;
        }
        case Output::UnwritableFolder: {
            if (runningAsRoot()) {
                // Root may write into any folder, but nobody can create a file below a file.
                const QString plain = path(QStringLiteral("plain-file"));
                writeFile(plain, "not a folder\n");
                return plain + QStringLiteral("/out") + extension;
            }
            const QString folder = path(QStringLiteral("read-only"));
            QDir().mkpath(folder);
            const QString file = folder + QStringLiteral("/out") + extension;
            writeFile(file, olderOutput);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            m_lockedFolders << folder;
            return file;
        }
        case Output::DeviceFull:
            return QStringLiteral("/dev/full");
        case Output::InputItself:
            return input;
        }
        return {};
    }

    Run run(const QStringList& args) {
        fixture::RunSetup setup;
        setup.workingDirectory = m_dir->path();
        setup.timeoutMs = 10 * 60 * 1000;
        return fixture::runProgram(decoder, args, setup);
    }

    // What the exporters write for the same file in this process.
    static QByteArray expected(const QString& input, const QString& option) {
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {input});
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const Result<> r = option == QLatin1String("--tlm") ? writeTlm(session, 1, buffer)
                                                            : writeCsv(session, buffer);
        return r.ok() ? buffer.data() : QByteArray("<could not be made>");
    }

private Q_SLOTS:
    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() {
        for (const QString& folder : std::as_const(m_lockedFolders))
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
        m_lockedFolders.clear();
        m_dir.reset();
    }

    void badInput_data() {
        QTest::addColumn<Input>("input");
        QTest::addColumn<QString>("option"); // --csv or --tlm
        QTest::addColumn<Output>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // in the one line on standard error, if any
        const QString csv = QStringLiteral("--csv");
        const QString tlm = QStringLiteral("--tlm");
        auto s = [](const char* text) { return QString::fromUtf8(text); };

        QTest::newRow("missing file")
            << Input::Missing << csv << Output::Named << 2 << s("missing.kss: No such file");
        QTest::newRow("directory")
            << Input::Folder << csv << Output::Named << 2 << s("folder.kss: is a folder");
        QTest::newRow("unreadable file")
            << Input::Unreadable << csv << Output::Named << 2 << s("locked.kss: Permission denied");
        QTest::newRow("empty file") << Input::Empty << csv << Output::Named << 0 << QString();
        QTest::newRow("random bytes")
            << Input::RandomBytes << csv << Output::Named << 0 << QString();
        QTest::newRow("50 MB frame without FEND")
            << Input::HugeFrame << csv << Output::Named << 0
            << s("huge.kss: 1 frame longer than 64 KiB dropped");
        QTest::newRow("200,000 beacons")
            << Input::ManyBeacons << csv << Output::Named << 0 << QString();
        QTest::newRow("blanks and non-ASCII letters, table beside")
            << Input::SmallLog << csv << Output::Beside << 0 << QString();
        QTest::newRow("blanks and non-ASCII letters, report beside")
            << Input::SmallLog << tlm << Output::Beside << 0 << QString();
        QTest::newRow("table into an unwritable folder")
            << Input::SmallLog << csv << Output::UnwritableFolder << 3 << s("could not be written");
        QTest::newRow("report into an unwritable folder")
            << Input::SmallLog << tlm << Output::UnwritableFolder << 3 << s("could not be written");
        QTest::newRow("table to /dev/full") << Input::SmallLog << csv << Output::DeviceFull << 3
                                            << s("/dev/full could not be written: No space left");
        QTest::newRow("report to /dev/full") << Input::SmallLog << tlm << Output::DeviceFull << 3
                                             << s("/dev/full could not be written: No space left");
        QTest::newRow("output named as the input")
            << Input::SmallLog << csv << Output::InputItself << 1 << s("is an input file");
        QTest::newRow("output name derived as the input")
            << Input::CsvNamedInput << csv << Output::Beside << 1
            << s("is an input file; it is not overwritten");
    }

    void badInput() {
        QFETCH(Input, input);
        QFETCH(QString, option);
        QFETCH(Output, output);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        if (input == Input::Unreadable && runningAsRoot())
            QSKIP("running as root: chmod 000 does not keep root from reading a file, so no "
                  "unreadable file can be made");
        if (output == Output::DeviceFull && !QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("this system has no /dev/full");

        const QString in = makeInput(input);
        const QString out = makeOutput(output, in, option);
        // The folder the output goes to, or, when that is a file, the folder holding it.
        QString outFolder = QFileInfo(out).absolutePath();
        if (!QFileInfo(outFolder).isDir())
            outFolder = QFileInfo(outFolder).absolutePath();
        const bool outExisted = QFileInfo(out).isFile();
        const QByteArray outBefore = outExisted ? readFile(out) : QByteArray();
        const auto folderBefore =
            output == Output::DeviceFull ? QMap<QString, QByteArray>() : folderState(outFolder);
        const QByteArray inBefore = QFileInfo(in).isFile() ? readFile(in) : QByteArray();

        const QString target = output == Output::Beside ? option : option + QLatin1Char('=') + out;
        const Run r = run({QStringLiteral("-q"), target, in});

        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, QByteArray()); // nothing goes to standard output with --csv=PATH
        if (QFileInfo(in).isFile() && input != Input::Unreadable)
            QVERIFY(readFile(in) == inBefore); // an input is never written
        if (exitCode == 0) {
            // Quiet, but what was dropped is said: one line.
            if (message.isEmpty())
                QVERIFY2(r.err.isEmpty(), r.err.constData());
            else
                QVERIFY2(r.err.count('\n') == 1 && QString::fromLocal8Bit(r.err).contains(message),
                         r.err.constData());
            QVERIFY(QFileInfo(out).isFile());
            const QByteArray written = readFile(out);
            const QByteArray wanted = expected(in, option);
            QCOMPARE(written.size(), wanted.size());
            QVERIFY(written == wanted);
            if (input == Input::ManyBeacons)
                QCOMPARE(written.count("\r\n"), 200001);
            return;
        }
        const QString err = QString::fromLocal8Bit(r.err);
        QVERIFY2(err.count(QLatin1Char('\n')) == 1 && err.endsWith(QLatin1Char('\n')),
                 qPrintable(err));
        QVERIFY2(err.startsWith(QStringLiteral("savrel3-decode: ")), qPrintable(err));
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("has been written")), qPrintable(err));
        QCOMPARE(QFileInfo(out).isFile(), outExisted);
        if (outExisted)
            QVERIFY(readFile(out) == outBefore);
        if (output != Output::DeviceFull)
            QCOMPARE(folderState(outFolder), folderBefore);
    }

    // Whatever one frame holds, the decoder's memory stays bounded: a 512 MiB file that is one
    // FEND and then no other (sparse: it takes no disk) once peaked at twice its size. Measured
    // against the same run on an empty log, so what the program, Qt and a sanitizer take
    // anyway does not count.
    void memoryOfAnEndlessFrame() {
        QTemporaryDir dir;
        const QString endless = dir.filePath(QStringLiteral("endless.kss"));
        const QString empty = dir.filePath(QStringLiteral("empty.kss"));
        {
            QFile file(endless);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("\xC0", 1) == 1);
            QVERIFY(file.resize(qint64{512} << 20));
            QFile none(empty);
            QVERIFY(none.open(QIODevice::WriteOnly));
        }
        const long baseline = peakKiB(empty);
        const long peak = peakKiB(endless);
        QVERIFY(baseline > 0 && peak > 0);
        // One read block and one frame's worth of bytes beyond what an empty log takes.
        QVERIFY2(peak - baseline < 32 * 1024,
                 qPrintable(QStringLiteral("%1 KiB against %2 KiB").arg(peak).arg(baseline)));
    }

private:
    // The peak resident memory of savrel3-decode --summary on `log`, in KiB; -1 on failure.
    static long peakKiB(const QString& log) {
        const QByteArray program = QFile::encodeName(decoder);
        const QByteArray file = QFile::encodeName(log);
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execl(program.constData(), program.constData(), "-q", "--summary", file.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        return usage.ru_maxrss;
    }
};

SAVREL3_TEST_MAIN(TestDecodeMatrix)
#include "tst_decodematrix.moc"
