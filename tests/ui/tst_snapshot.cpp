// The "S" command: the bitmap's name and content, the converter's arguments, the buttons, and
// what is reported when something is missing.
#include "output/snapshotfile.h"
#include "session/telemetrysession.h"
#include "testmain.h"
#include "ui/windowsnapshot.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One call to SessionObserver::userMessage, kept whole so a test can check its text, title and
// icon separately.
struct Message {
    QString text;
    QString title;
    MessageIcon icon;
};

// Appends every status and user message in the order the session reports them, so a test can
// compare the whole sequence, not just the last entry.
class RecordingObserver : public SessionObserver {
public:
    void statusReported(const QString& text) override { statuses << text; }
    void userMessage(const QString& text, const QString& title, MessageIcon icon) override {
        messages.push_back({text, title, icon});
    }
    QStringList statuses;
    std::vector<Message> messages;
};

// verifyBitmap compares exact pixel colours, so both colours must come back unchanged from the
// saved bitmap and must differ from each other and from the buttons' look.
const QColor background(10, 200, 30);
const QColor markerColour(230, 20, 20);

// Without autoFillBackground the palette's Window colour is not painted: the child would show its
// parent through it, and the pixel checks would fail.
QWidget* filledWidget(QWidget* parent, const QColor& colour) {
    auto* widget = new QWidget(parent);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return widget;
}

// A stand-in for the main window: a menu bar over a client area with the bar toggle "B", the
// "S" button and a coloured marker at a known place.
struct TestWindow {
    // The "File" menu gives the menu bar a height, so the client area does not start at the
    // window's corner. The marker's centre is (49, 34), inside the 300x200 area, and "B" and "S"
    // lie fully inside it too.
    TestWindow() {
        window.menuBar()->addMenu(QStringLiteral("File"));
        central = filledWidget(&window, background);
        central->setFixedSize(300, 200);
        window.setCentralWidget(central);
        marker = filledWidget(central, markerColour);
        marker->setGeometry(40, 30, 20, 10);
        check = new QCheckBox(QStringLiteral("B"), central);
        check->setObjectName(QStringLiteral("Check1"));
        check->setGeometry(250, 10, 40, 20);
        button = new QPushButton(QStringLiteral("S"), central);
        button->setObjectName(QStringLiteral("Command1"));
        button->setGeometry(10, 160, 40, 25);
        window.show();
    }
    // Device pixels, not logical ones: at a ratio of 2, the 300x200 area becomes 600x400.
    QSize clientPixels() const { return central->size() * central->devicePixelRatio(); }

    QMainWindow window;
    QWidget* central = nullptr;
    QWidget* marker = nullptr;
    QCheckBox* check = nullptr;
    QPushButton* button = nullptr;
};

// Puts `folder` alone on the search path for as long as it lives.
class SearchPath {
public:
    // The old PATH is restored by the destructor. Copying is deleted so that only one restore can
    // run.
    explicit SearchPath(const QString& folder)
        : m_saved(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(folder));
    }
    ~SearchPath() { qputenv("PATH", m_saved); }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    QByteArray m_saved;
};

// A converter that writes each argument it gets on a line of `record`, and nothing else.
bool writeStandInConverter(const QString& folder, const QString& record) {
    // The file has no extension, so lookup through PATH finds it by the bare name. The result is
    // false if the file cannot be created or made executable.
    QFile script(QDir(folder).filePath(QStringLiteral("nconvert")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    const QByteArray target = QFile::encodeName(record);
    // Shell built-ins only: the search path holds nothing else while it runs.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + target + "'\n");
    script.close();
    // The owner-execute bit is needed for a PATH lookup to start the script.
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestSnapshot : public QObject {
    Q_OBJECT

private:
    // Checks that the file is a bitmap of the client area without "B" and "S" in it.
    static void verifyBitmap(const QString& path, const TestWindow& w);

private Q_SLOTS:
    void names_data();
    void names();
    void startsConverterWithArgumentList();
    void withoutConverter();
    void refusesBeforeAnyFile();
    void unwritableFolder_data();
    void unwritableFolder();
};

// QImageReader detects the format from the file's content, so the check proves a real BMP, not
// just a .bmp name. The button and check centres must read as background, which shows both were
// hidden while the picture was taken.
void TestSnapshot::verifyBitmap(const QString& path, const TestWindow& w) {
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("bmp"));
    const QImage picture = reader.read();
    QVERIFY2(!picture.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(picture.size(), w.clientPixels());
    const qreal ratio = w.central->devicePixelRatio();
    // Maps a logical point to the picture's pixels: at a ratio of 2, the marker centre (49, 34) is
    // read at (98, 68).
    const auto pixelAt = [&](QPoint p) {
        return picture.pixelColor((QPointF(p) * ratio).toPoint());
    };
    // Drawn from the client area's corner, not the menu bar's.
    QCOMPARE(pixelAt({0, 0}), background);
    QCOMPARE(pixelAt(w.marker->geometry().center()), markerColour);
    QCOMPARE(pixelAt(w.button->geometry().center()), background);
    QCOMPARE(pixelAt(w.check->geometry().center()), background);
}

// An empty error column means the names are expected to be derived. A '|' in an expected path
// marks where the native separator goes, because QDir::separator differs by platform.
void TestSnapshot::names_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("bitmap");
    QTest::addColumn<QString>("png");
    QTest::addColumn<QString>("error");

    QTest::newRow("usual log") << "/logs/20190213.kss"
                               << "/APP/"
                               << "/APP/20190213.bmp"
                               << "/APP/20190213.png" << QString();
    // The extension is matched without regard to case.
    QTest::newRow("upper-case extension replaced too") << "/logs/x.KSS"
                                                       << "/APP/"
                                                       << "/APP/x.bmp"
                                                       << "/APP/x.png" << QString();
    QTest::newRow("kss in folder and stem kept") << "/logs/kss.kss"
                                                 << "/ksstool/"
                                                 << "/ksstool/kss.bmp"
                                                 << "/ksstool/kss.png" << QString();
    QTest::newRow("only the last extension") << "/logs/a.b.kss"
                                             << "/APP/"
                                             << "/APP/a.b.bmp"
                                             << "/APP/a.b.png" << QString();
    QTest::newRow("no extension, dotted folders") << "/logs.d/noext"
                                                  << "/a.b/"
                                                  << "/a.b/noext.bmp"
                                                  << "/a.b/noext.png" << QString();
    // A folder without a trailing separator still gets one before the file name, e.g. "/APP" and
    // "x.kss" give "/APP", the separator, then "x.bmp".
    QTest::newRow("folder without separator") << "/logs/x.kss"
                                              << "/APP"
                                              << "/APP|x.bmp"
                                              << "/APP|x.png" << QString();
    // A null input stands for no file begun yet; no names are produced.
    QTest::newRow("before any file")
        << QString() << "/APP/" << QString() << QString() << "no input file";
    // The derived name equals the input path itself, so the call refuses and names that path in
    // its error.
    QTest::newRow("bitmap would be the log")
        << "/APP/x.bmp"
        << "/APP/"
        << "/APP/x.bmp"
        << "/APP/x.png"
        << "/APP/x.bmp is an input file; it is not overwritten";
    QTest::newRow("PNG would be the log") << "/APP/x.png"
                                          << "/APP/"
                                          << "/APP/x.bmp"
                                          << "/APP/x.png"
                                          << "/APP/x.png is an input file; it is not overwritten";
}

void TestSnapshot::names() {
    QFETCH(QString, input);
    QFETCH(QString, folder);
    QFETCH(QString, bitmap);
    QFETCH(QString, png);
    QFETCH(QString, error);

    // The error is compared on every row, including the empty one for success. The names are only
    // looked at when the result is ok.
    const Result<SnapshotNames> names = deriveSnapshotNames(input, folder);
    QCOMPARE(names.error, error);
    if (names.ok()) {
        // replace changes the fetched copy in place and returns it, so the expected path holds the
        // native separator.
        QCOMPARE(names.value.bitmap, bitmap.replace(QLatin1Char('|'), QDir::separator()));
        QCOMPARE(names.value.png, png.replace(QLatin1Char('|'), QDir::separator()));
    }
}

void TestSnapshot::startsConverterWithArgumentList() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("arguments.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    QVERIFY(writeStandInConverter(dir.filePath(QStringLiteral("bin")), record));
    const SearchPath path(dir.filePath(QStringLiteral("bin")));

    // Blanks and shell characters in folder and file name.
    const QString folder = dir.filePath(QStringLiteral("my shots; $(touch x) 'q' & |"));
    QVERIFY(QDir().mkpath(folder));
    TelemetrySession session;
    RecordingObserver observer;
    session.setObserver(&observer);
    session.beginFile(QStringLiteral("/logs/pass 1 `id` \"a\".kss"));
    session.setImageFolder(folder + QLatin1Char('/'));
    const QString bitmap = folder + QStringLiteral("/pass 1 `id` \"a\".bmp");
    const QString png = folder + QStringLiteral("/pass 1 `id` \"a\".png");

    TestWindow w;
    // The list names the widgets to hide while capturing; both must be visible again afterwards.
    SaveWindowSnapshot(w.window, session, {w.check, w.button});

    // The bitmap is reported first, and the PNG's conversion after it, with no message box shown.
    QCOMPARE(observer.statuses, QStringList({bitmap + QStringLiteral(" saved"),
                                             png + QStringLiteral(" converted and saved")}));
    QVERIFY(observer.messages.empty());
    QVERIFY(w.check->isVisible());
    QVERIFY(w.button->isVisible());
    verifyBitmap(bitmap, w);

    // The converter runs on its own; its record is complete once it reads as the whole list.
    const auto recorded = [&record] {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // Only the bitmap path is passed; the PNG path is not among the arguments.
    QTRY_COMPARE(recorded(), QStringList({QStringLiteral("-out"), QStringLiteral("png"),
                                          QStringLiteral("-colors"), QStringLiteral("256"),
                                          QStringLiteral("-quiet"), QStringLiteral("-D"), bitmap}));
}

// PATH holds only an empty folder, so no converter can be found. The bitmap must still be written,
// and the missing tool is reported as one message.
void TestSnapshot::withoutConverter() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("empty")));
    const SearchPath path(dir.filePath(QStringLiteral("empty")));

    // The image folder is the log's own folder: the log stays as it was.
    const QString log = dir.filePath(QStringLiteral("x.KSS"));
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    // The length is given explicitly because the literal contains a NUL byte, which would
    // otherwise end it early.
    logFile.write(QByteArray("\xC0\x00log\xC0", 6));
    logFile.close();
    TelemetrySession session;
    RecordingObserver observer;
    session.setObserver(&observer);
    session.beginFile(log);
    // The image folder is the log's own folder. The bitmap "x.bmp" differs from the log "x.KSS"
    // only in its extension, so the log must survive byte for byte.
    session.setImageFolder(dir.path() + QLatin1Char('/'));
    const QString bitmap = dir.filePath(QStringLiteral("x.bmp"));

    TestWindow w;
    SaveWindowSnapshot(w.window, session, {w.check, w.button});

    QCOMPARE(observer.statuses, QStringList{bitmap + QStringLiteral(" saved")});
    QCOMPARE(session.lastStatus(), bitmap + QStringLiteral(" saved"));
    // The unsigned literal matches the size_t that size() returns, so QCOMPARE sees the same
    // types.
    QCOMPARE(observer.messages.size(), 1u);
    QCOMPARE(observer.messages[0].text, QStringLiteral("nconvert.exe not found"));
    QCOMPARE(observer.messages[0].title, QStringLiteral("Error"));
    QVERIFY(observer.messages[0].icon == MessageIcon::Information);
    QVERIFY(w.check->isVisible());
    QVERIFY(w.button->isVisible());
    verifyBitmap(bitmap, w);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QCOMPARE(logFile.readAll(), QByteArray("\xC0\x00log\xC0", 6));

    // The picture follows the client area when the window changes size.
    w.central->setFixedSize(420, 260);
    // QTRY_COMPARE waits until the layout has applied the new fixed size. The second save
    // overwrites the same bitmap, which verifyBitmap then checks against 420x260.
    QTRY_COMPARE(w.window.centralWidget()->size(), QSize(420, 260));
    SaveWindowSnapshot(w.window, session, {w.check, w.button});
    verifyBitmap(bitmap, w);
}

// beginFile is never called, so the only outcome is the "no input file" status: no message, no
// file in the folder, and the widgets restored.
void TestSnapshot::refusesBeforeAnyFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TelemetrySession session;
    RecordingObserver observer;
    session.setObserver(&observer);
    session.setImageFolder(dir.path() + QLatin1Char('/'));

    TestWindow w;
    SaveWindowSnapshot(w.window, session, {w.check, w.button});

    QCOMPARE(observer.statuses, QStringList{QStringLiteral("no input file")});
    QVERIFY(observer.messages.empty());
    QVERIFY(QDir(dir.path()).isEmpty());
    QVERIFY(w.check->isVisible());
    QVERIFY(w.button->isVisible());
}

// Each folder is unusable whatever the user's rights: a path through a regular file cannot be
// created, and /proc does not accept new files.
void TestSnapshot::unwritableFolder_data() {
    // Permissions do not stop root, so these folders cannot exist at all.
    QTest::addColumn<QString>("folder");
    // The '@' is replaced by the temporary folder's path in the test itself.
    QTest::newRow("folder under a regular file") << QStringLiteral("@/file/shots/");
    QTest::newRow("proc") << QStringLiteral("/proc/");
}

void TestSnapshot::unwritableFolder() {
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A converter on the path that must not be started.
    const QString record = dir.filePath(QStringLiteral("arguments.txt"));
    // A converter is put on PATH so that any start of it would leave a record.
    QVERIFY(writeStandInConverter(dir.path(), record));
    const SearchPath path(dir.path());

    TelemetrySession session;
    RecordingObserver observer;
    session.setObserver(&observer);
    session.beginFile(QStringLiteral("/logs/20190213.kss"));
    // replace edits folder in place, so the bitmap path below is built from the real folder.
    session.setImageFolder(folder.replace(QLatin1Char('@'), dir.path()));
    const QString bitmap = folder + QStringLiteral("20190213.bmp");

    TestWindow w;
    SaveWindowSnapshot(w.window, session, {w.check, w.button});

    // Exactly one status "<bitmap> not saved: " followed by a reason that is not empty; no message
    // box, and no bitmap left behind.
    QCOMPARE(observer.statuses.size(), 1);
    const QString prefix = bitmap + QStringLiteral(" not saved: ");
    QVERIFY2(observer.statuses[0].startsWith(prefix), qPrintable(observer.statuses[0]));
    QVERIFY2(observer.statuses[0].size() > prefix.size(), "the reason is missing");
    QVERIFY(observer.messages.empty());
    QVERIFY(!QFile::exists(bitmap));
    QVERIFY(w.check->isVisible());
    QVERIFY(w.button->isVisible());
}

SAVREL3_TEST_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
