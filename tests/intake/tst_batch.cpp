// "Open Kissfile" without its dialog: batch order, cancel, unreadable files, and a second batch
// started while the first lets events run.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "intake/batchloader.h"
#include "namefixtures.h"
#include "session/telemetrysession.h"
#include "testmain.h"
#include "text/pathtext.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace fixture;

namespace {
// Answers the dialog from a queue: a list of paths, or nothing for "cancelled".
class QueuedChooser : public FileChooser {
public:
    // One queued reply to the dialog; when cancelled is true, chooseFiles returns nullopt and
    // paths is never read.
    struct Answer {
        bool cancelled;
        QStringList paths;
    };
    // Each chooseFiles call takes exactly one answer from the front, so each OpenKissFiles call,
    // nested ones included, uses the answer its own open() queued just before it.
    std::deque<Answer> answers;
    // A cancelled answer is popped like any other, so it cannot answer a later call as well; an
    // empty queue also reads as a cancel but pops nothing.
    std::optional<QStringList> chooseFiles() override {
        if (answers.empty() || answers.front().cancelled) {
            if (!answers.empty())
                answers.pop_front();
            return std::nullopt;
        }
        // The list is moved out before pop_front destroys the front element.
        QStringList paths = std::move(answers.front().paths);
        answers.pop_front();
        return paths;
    }
};

// Beacons whose battery voltage field counts up from `first` millivolts.
QByteArray log(int first, int count) {
    // The stamp frame comes first, so every beacon of the file is given that reception time.
    QByteArray out = stampFrame("2019-02-13 12:34:56");
    for (int i = 0; i < count; ++i) {
        QByteArray b = beaconWith();
        // The voltage is stored big-endian in bytes 25 and 26: 7002 is 0x1B5A, so b[25] gets 0x1B
        // and b[26] gets 0x5A.
        b[25] = static_cast<char>((first + i) >> 8);
        b[26] = static_cast<char>((first + i) & 0xFF);
        out += kissFrame(b);
    }
    return out;
}

// session, observer, dir and file() used below come from ObservedSession; each test builds its own
// Fixture, so nothing carries over between tests.
struct Fixture : ObservedSession {
    QueuedChooser chooser;
    // 1, 2 and 3 beacons: 7001; 7002, 7003; 7004 .. 7006 mV
    QString a = file(QStringLiteral("a.kss"), log(7001, 1));
    QString b = file(QStringLiteral("b.kss"), log(7002, 2));
    QString c = file(QStringLiteral("C.kss"), log(7004, 3));

    // nullopt is queued as a cancelled answer with an empty list; any other value, an empty list
    // included, is a real choice.
    BatchResult open(std::optional<QStringList> answer) {
        chooser.answers.push_back({!answer, answer.value_or(QStringList())});
        return OpenKissFiles(session, chooser);
    }
    // Battery voltages of the records, in millivolts.
    QList<int> records() const {
        QList<int> out;
        for (int k = 1; k <= session.recordCount(); ++k)
            out << qRound(session.value(k, 0) * 1000);
        return out;
    }
    // The files read to their end, in order (each file's status text precedes its reading).
    QStringList filesLoaded() const {
        QStringList out;
        QString current;
        for (const QString& e : observer.events) {
            if (e.startsWith(u"status "))
                current = e.mid(7);
            else if (e == u"loaded")
                out << QFileInfo(current).fileName();
        }
        return out;
    }
};
} // namespace

class BatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin down the sort: case is ignored first and only breaks ties, with upper case
    // first ("A,a,B,b"); digits compare as characters, so '1' puts X10 before x2; and the whole
    // path is compared, so a folder name decides before the file name does.
    void sortBatchList_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("expected");
        auto list = [](const char* text) {
            // SkipEmptyParts keeps a trailing comma from adding an empty path.
            return QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
        };
        QTest::newRow("b before a") << list("b.kss,a.kss") << list("a.kss,b.kss");
        QTest::newRow("case ignored")
            << list("/l/C.kss,/l/b.kss,/l/a.kss") << list("/l/a.kss,/l/b.kss,/l/C.kss");
        QTest::newRow("case-only differences stay apart") << list("b,B,a,A") << list("A,a,B,b");
        QTest::newRow("character by character") << list("x2.kss,X10.kss") << list("X10.kss,x2.kss");
        QTest::newRow("folders first") << list("/z/a.kss,/A/z.kss") << list("/A/z.kss,/z/a.kss");
        QTest::newRow("one path") << list("/logs/x.kss") << list("/logs/x.kss");
    }
    // The sort works in place on the list it is given.
    void sortBatchList() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        ::sortBatchList(paths);
        QCOMPARE(paths, expected);
    }

    // The dialog hands over C, b, a; the batch is stored and read as a, b, C, and the records of
    // all three files are appended in that order.
    void readsInNameOrder() {
        Fixture f;
        const BatchResult r = f.open(QStringList{f.c, f.b, f.a});
        QCOMPARE(r.filesRead, 3);
        QVERIFY(!r.cancelled && !r.superseded && r.unreadable.isEmpty());
        QCOMPARE(f.session.batchList(), (QStringList{f.a, f.b, f.c}));
        QCOMPARE(f.records(), (QList<int>{7001, 7002, 7003, 7004, 7005, 7006}));
        // A batch sends one "started" event, then for each file its status text, a chance for
        // events to run, the busy pointer, the default pointer and "loaded".
        QStringList expected{QStringLiteral("started")};
        for (const QString& path : {f.a, f.b, f.c})
            expected << QStringLiteral("status ") + path << QStringLiteral("events")
                     << QStringLiteral("busy") << QStringLiteral("default")
                     << QStringLiteral("loaded");
        QCOMPARE(f.observer.events, expected);
        // The input path and the status text end at the last file read in name order, C.kss.
        QCOMPARE(f.session.inputPath(), f.c);
        QCOMPARE(f.session.lastStatus(), f.c);
    }

    // The second batch clears the records but not the raw-packet log: a and b add 1 + 2 lines and
    // C adds 3, so 6 in all.
    void newBatchReplacesRecords() {
        Fixture f;
        f.open(QStringList{f.a, f.b});
        f.open(QStringList{f.c});
        QCOMPARE(f.records(), (QList<int>{7004, 7005, 7006}));
        QCOMPARE(f.session.rawLogLineCount(), std::size_t{6});
    }

    // Cancelling the dialog reads the previous batch list again from the start, so the records are
    // rebuilt rather than doubled; events are cleared first, so the events checked come only from
    // the second call.
    void cancelReReadsPreviousBatch() {
        Fixture f;
        f.open(QStringList{f.b, f.a});
        f.observer.events.clear();
        const BatchResult r = f.open(std::nullopt);
        QVERIFY(r.cancelled);
        QCOMPARE(r.filesRead, 2);
        QCOMPARE(f.session.batchList(), (QStringList{f.a, f.b}));
        QCOMPARE(f.records(), (QList<int>{7001, 7002, 7003}));
        QCOMPARE(f.observer.events.first(), QStringLiteral("started"));
        QCOMPARE(f.filesLoaded(), (QStringList{QStringLiteral("a.kss"), QStringLiteral("b.kss")}));
        // 3 lines from the first reading plus 3 from the second give 6.
        QCOMPARE(f.session.rawLogLineCount(), std::size_t{6}); // appended again, never cleared
    }

    // With no earlier batch to read again, a cancel reads nothing and sends only "started".
    void cancelledFirstDialogReadsNothing() {
        Fixture f;
        const BatchResult r = f.open(std::nullopt);
        QVERIFY(r.cancelled);
        QCOMPARE(r.filesRead, 0);
        QCOMPARE(f.session.recordCount(), 0);
        QCOMPARE(f.session.rawLogLineCount(), std::size_t{0});
        QCOMPARE(f.session.inputPath(), QString());
        QCOMPARE(f.observer.events, QStringList{QStringLiteral("started")});
    }

    // Unlike a cancel, an empty selection replaces the batch list with an empty one, so the
    // earlier records go as well.
    void emptySelectionEmptiesTheBatch() {
        Fixture f;
        f.open(QStringList{f.a});
        const BatchResult r = f.open(QStringList{});
        QCOMPARE(r.filesRead, 0);
        QVERIFY(f.session.batchList().isEmpty());
        QCOMPARE(f.session.recordCount(), 0);
    }

    // A missing path and a folder are skipped, while the readable files around them are still read
    // in name order.
    void unreadableFileIsSkipped() {
        Fixture f;
        const QString missing = f.dir.filePath(QStringLiteral("missing.kss"));
        const QString folder = f.dir.filePath(QStringLiteral("folder.kss"));
        QVERIFY(QDir().mkdir(folder));
        const BatchResult r = f.open(QStringList{missing, f.b, folder, f.a});
        QCOMPARE(r.filesRead, 2);
        QCOMPARE(r.unreadable.size(), 2);
        QCOMPARE(f.records(), (QList<int>{7001, 7002, 7003}));
        QCOMPARE(f.filesLoaded(), (QStringList{QStringLiteral("a.kss"), QStringLiteral("b.kss")}));
        const QString status = f.session.lastStatus();
        QVERIFY2(status.contains(missing) && status.contains(folder), qPrintable(status));
        QVERIFY2(!status.contains(f.a) && !status.contains(f.b), qPrintable(status));
        // In name order the batch is a.kss, b.kss, folder.kss, missing.kss, so the input path is
        // set to missing.kss even though it could not be read.
        QCOMPARE(f.session.inputPath(), missing); // the last file of the batch, in name order
    }

    // Each file is read as what its first non-blank line shows, whatever its name; b.kss (two
    // beacons, a KISS log) follows it in the batch and is read in any case.
    void fileKinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<int>>("records");
        QTest::addColumn<QString>("report"); // "" or the file's part of the status text
        QTest::addColumn<bool>("unreadable");
        // The export lists the 6002 beacon before the 6001 one, yet the records come out as 6001,
        // then 6002.
        const fixture::SatnogsFile export2 =
            fixture::SatnogsFile()
                .beacon("2019-02-13 12:00:10", fixture::Beacon().raw16(0, 6002))
                .beacon("2019-02-13 12:00:00", fixture::Beacon().raw16(0, 6001));
        // a.* sorts before b.kss, so the rows' own file is read first and its records come before
        // b's 7002, 7003.
        const QList<int> both{6001, 6002, 7002, 7003};
        QTest::newRow("SatNOGS export named .csv")
            << QStringLiteral("a.csv") << export2.bytes() << both << QString() << false;
        QTest::newRow("SatNOGS export named .kss, LF, after blank lines")
            << QStringLiteral("a.kss") << "\n \t\n" + export2.bytes("\n") << both << QString()
            << false;
        QTest::newRow("SatNOGS export with lines skipped")
            << QStringLiteral("a.txt")
            << fixture::SatnogsFile(export2)
                   .line("2019-02-13 12:00:20|0")
                   .line("2019-02-13 12:00:30|1")
                   .bytes()
            << both << QStringLiteral("2 lines skipped, first line 3: odd number of hex digits")
            << false;
        // That day does not exist in that year, so the file's only line is skipped and the file is
        // reported as unreadable, leaving only b's records.
        QTest::newRow("SatNOGS export without a valid line")
            << QStringLiteral("a.csv") << QByteArray("2019-02-29 12:00:00|00\r\n")
            << QList<int>{7002, 7003}
            << QStringLiteral("no valid SatNOGS frame line (1 line skipped, first line 1: no "
                              "such date or time)")
            << true;
        QTest::newRow("KISS log named .csv") << QStringLiteral("a.csv")
                                             << fixture::KissLog()
                                                    .timeStamp("2019-02-13 11:00:00")
                                                    .beacon(fixture::Beacon().raw16(0, 6001))
                                                    .bytes()
                                             << QList<int>{6001, 7002, 7003} << QString() << false;
        // A table of the kind this program writes is refused with its own reason instead of being
        // read as a log.
        QTest::newRow("a CSV table this program wrote")
            << QStringLiteral("a.csv")
            << QByteArray("time;Battery Voltage;Battery Current;\r\n2019-02-13 12:00:00;7;\r\n")
            << QList<int>{7002, 7003}
            << QStringLiteral("a CSV table written by this program, not a log") << true;
        // An empty file counts as read and adds neither records nor a report.
        QTest::newRow("empty file") << QStringLiteral("a.kss") << QByteArray()
                                    << QList<int>{7002, 7003} << QString() << false;
        // The first non-blank line, "hello", matches neither kind; the file still counts as read
        // and adds no records and no report.
        QTest::newRow("text that is neither")
            << QStringLiteral("a.txt") << QByteArray("hello\r\n2019-02-13 12:00:00|00\r\n")
            << QList<int>{7002, 7003} << QString() << false;
    }
    void fileKinds() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QList<int>, records);
        QFETCH(QString, report);
        QFETCH(bool, unreadable);
        Fixture f;
        const QString path = f.file(name, content);
        // b.kss is passed first, but name order reads the row's file first.
        const BatchResult r = f.open(QStringList{f.b, path});
        QCOMPARE(f.records(), records);
        QCOMPARE(r.filesRead, unreadable ? 1 : 2);
        // The report names the file with native separators, followed by ": " and the reason.
        const QString part = QDir::toNativeSeparators(path) + QStringLiteral(": ") + report;
        QCOMPARE(r.unreadable, unreadable ? QStringList{part} : QStringList());
        QCOMPARE(r.skippedLines,
                 !unreadable && !report.isEmpty() ? QStringList{part} : QStringList());
        // With no report the status is the last file read, b.kss; an unreadable file gets "could
        // not read " before its part; skipped lines get their part alone.
        const QString status = report.isEmpty() ? f.b
                               : unreadable     ? QStringLiteral("could not read ") + part
                                                : part;
        QCOMPARE(f.session.lastStatus(), status);
    }

    // Names the shell passes that are not UTF-8 (bytes FF FE, a Latin-1 name) read like any
    // other: each its own file, never the one whose name Qt would make of them (U+FFFD).
    void namesThatAreNotUtf8_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<int>>("records"); // after b.kss's 7002, 7003
        QTest::addColumn<QString>("unreadable"); // "" or the reason
        // The bytes FF FE are not valid UTF-8.
        QTest::newRow("KISS log, bytes FF FE")
            << QByteArray("x\xFF\xFE.kss") << log(6001, 2) << QList<int>{6001, 6002} << QString();
        QTest::newRow("SatNOGS export, Latin-1 name")
            << QByteArray("pass-\xE9t\xE9.csv")
            << fixture::SatnogsFile()
                   .beacon("2019-02-13 12:00:00", fixture::Beacon().raw16(0, 6003))
                   .bytes()
            << QList<int>{6003} << QString();
        // This row's file is never written, so the reason comes from the system's error for a
        // missing file.
        QTest::newRow("missing") << QByteArray("gone-\xFF.kss") << QByteArray() << QList<int>{}
                                 << QStringLiteral("No such file or directory");
    }
    void namesThatAreNotUtf8() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, content);
        QFETCH(QList<int>, records);
        QFETCH(QString, unreadable);
        Fixture f;
        fixture::RawNamesFolder dir;
        if (unreadable.isEmpty())
            QVERIFY(fixture::writeRawFile(dir.bytes() + name, content));
        // Decoys: names in which each invalid byte is replaced by EF BF BD, the UTF-8 form of
        // U+FFFD. They hold 5001 to 5003 mV, so any 5001 record shows that the decoy was opened
        // instead.
        QVERIFY(fixture::writeRawFile(dir.bytes() + "x\xEF\xBF\xBD\xEF\xBF\xBD.kss", log(5001, 3)));
        QVERIFY(fixture::writeRawFile(dir.bytes() + "gone-\xEF\xBF\xBD.kss", log(5001, 3)));
        QVERIFY(fixture::writeRawFile(dir.bytes() + "b.kss", log(7002, 2)));
        // The raw name bytes are turned into the QString the program receives for them.
        const QString path = pathFromNative(QByteArray(dir.bytes() + name));
        const QString b = dir.filePath(QStringLiteral("b.kss"));

        const BatchResult r = f.open(QStringList{path, b});
        // 'b' sorts before 'g', 'p' and 'x', so b comes first in every row.
        QCOMPARE(f.session.batchList(), (QStringList{b, path})); // in name order
        QCOMPARE(f.records(), QList<int>({7002, 7003}) + records);
        QCOMPARE(r.filesRead, unreadable.isEmpty() ? 2 : 1);
        const QString part = QDir::toNativeSeparators(path) + QStringLiteral(": ") + unreadable;
        QCOMPARE(r.unreadable, unreadable.isEmpty() ? QStringList() : QStringList{part});
        QCOMPARE(f.session.lastStatus(),
                 unreadable.isEmpty() ? path : QStringLiteral("could not read ") + part);
        // The input path is the last file in name order, whether or not it could be read.
        QCOMPARE(f.session.inputPath(), path);
    }

    // One status text for the whole batch: unreadable files first, then skipped lines.
    void unreadableAndSkippedInOneStatus() {
        // The batch in name order is a.kss, folder.kss, pass.csv: the folder is reported first,
        // then pass.csv's skipped line, and a.kss, read without trouble, is not named.
        Fixture f;
        const QString folder = f.dir.filePath(QStringLiteral("folder.kss"));
        QVERIFY(QDir().mkdir(folder));
        const QString skipped =
            f.file(QStringLiteral("pass.csv"), fixture::SatnogsFile()
                                                   .beacon("2019-02-13 12:00:00", fixture::Beacon())
                                                   .line("2019-02-13 12:00:00|\"\"")
                                                   .bytes());
        const BatchResult r = f.open(QStringList{skipped, folder, f.a});
        QCOMPARE(r.filesRead, 2);
        QCOMPARE(f.session.lastStatus(),
                 QStringLiteral("could not read ") + QDir::toNativeSeparators(folder) +
                     QStringLiteral(": is a folder; ") + QDir::toNativeSeparators(skipped) +
                     QStringLiteral(": 1 line skipped, first line 2: empty frame"));
    }

    // While the first batch lets events run before file `atFile` (1-based), the user starts a
    // second "Open Kissfile" that chooses `second` (or cancels). The second batch is read; the
    // first one stops and reads nothing outside its own list.
    void secondBatchFromLetEventsRun_data() {
        // Traces: at file 2 the first batch has loaded a.kss before the second batch reads C.kss.
        // A cancel at file 2 re-reads the stored list a, b, C after the first batch's a.kss; the
        // records are cleared at the second batch's start, so 7001 appears once.
        QTest::addColumn<int>("atFile");
        QTest::addColumn<QString>("second"); // "a,C"-style names; "cancel" for a cancelled dialog
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QList<int>>("records");
        // Unlike the sort rows, empty parts are kept here.
        auto names = [](const char* text) { return QString::fromLatin1(text).split(u','); };
        QTest::newRow("before the first file")
            << 1 << QStringLiteral("C") << names("C.kss") << QList<int>{7004, 7005, 7006};
        QTest::newRow("before the second file")
            << 2 << QStringLiteral("C") << names("a.kss,C.kss") << QList<int>{7004, 7005, 7006};
        QTest::newRow("shorter list before the last file")
            << 3 << QStringLiteral("a") << names("a.kss,b.kss,a.kss") << QList<int>{7001};
        QTest::newRow("cancelled second dialog")
            << 2 << QStringLiteral("cancel") << names("a.kss,a.kss,b.kss,C.kss")
            << QList<int>{7001, 7002, 7003, 7004, 7005, 7006};
    }
    void secondBatchFromLetEventsRun() {
        QFETCH(int, atFile);
        QFETCH(QString, second);
        QFETCH(QStringList, loaded);
        QFETCH(QList<int>, records);
        Fixture f;
        std::optional<QStringList> answer;
        // "C" and "c" both map to the upper-case file name; any other name just gets ".kss"
        // appended.
        if (second != u"cancel") {
            answer.emplace();
            for (const QString& name : second.split(u','))
                answer->append(f.dir.filePath(name.toLower() == u"c"
                                                  ? QStringLiteral("C.kss")
                                                  : name + QStringLiteral(".kss")));
        }
        // calls counts chances to run events; the k-th comes just before file k is read.
        int calls = 0;
        BatchResult nested;
        // On each early call the hook sets itself again, so it stays installed whether or not the
        // observer keeps it after a call; on call atFile it starts the nested batch and does not
        // re-arm, so only one nested batch starts.
        std::function<void()> hook = [&] {
            if (++calls < atFile) {
                f.observer.onLetEventsRun = hook;
                return;
            }
            nested = f.open(answer);
        };
        f.observer.onLetEventsRun = hook;
        const BatchResult outer = f.open(QStringList{f.a, f.b, f.c});
        // Only the outer batch stops; the nested batch runs to its end.
        QVERIFY(outer.superseded);
        QVERIFY(!nested.superseded);
        QCOMPARE(f.filesLoaded(), loaded);
        QCOMPARE(f.records(), records);
    }
};

SAVREL3_TEST_MAIN(BatchTest)
#include "tst_batch.moc"
