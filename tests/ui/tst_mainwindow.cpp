// The main window driven through its real widgets: start-up state, batches through a replaced
// file dialog, the navigator, parameter selection, drops, files named on the command line, the
// About box, commands chosen while a batch is loading.

#include "namefixtures.h"
#include "programinfo.h"
#include "testmain.h"
#include "windowharness.h"

#include "output/outputnames.h"
#include "text/pathtext.h"
#include "ui/aboutbox.h"
#include "ui/mainwindow.h"
#include "ui/trendchart.h"
#include "ui/userdialogs.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <tuple>

namespace {

const QColor windowGrey(240, 240, 240);
const QColor selectedYellow(255, 255, 192);

// Removes every ampersand, so menu texts compare without their mnemonic marks; none of the
// expected texts below contains an ampersand of its own.
QString stripMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

} // namespace

// Qt Test runs each private slot as a test and calls init before and cleanup after each one; a
// slot ending in _data supplies rows for the slot of the same name, which then runs once per row.
class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // m_dir belongs to the test object and lives for the whole run, so tests share one log folder
    // and reuse names such as a.kss; only the program folder is made anew for each test.
    void init() {
        QVERIFY(m_dir.isValid());
        // A fresh program folder keeps the conf.ini written by settingsFileHidesSnapshotButton
        // away from every later test, so each window starts from its defaults.
        m_program = std::make_unique<QTemporaryDir>();
        QVERIFY(m_program->isValid());
    }
    // Destroying the QTemporaryDir removes the program folder together with anything the window
    // wrote into it.
    void cleanup() { m_program.reset(); }

    void startUpState();
    void controlsFitTheirTexts();
    void settingsFileHidesSnapshotButton();
    void batchOfLogsInNameOrder();
    void navigatorShowsRecordWithoutRedrawingChart_data();
    void navigatorShowsRecordWithoutRedrawingChart();
    void draggingTheThumbShowsNothingUntilReleased();
    void chartClickMovesNavigator();
    void newBatchKeepsPositionWithinCount_data();
    void newBatchKeepsPositionWithinCount();
    void batchWithoutBeaconsLeavesValueBoxesEmpty();
    void choosingParameter_data();
    void choosingParameter();
    void statusChoiceClearsBeaconChoice();
    void barToggleRedrawsSameParameter();
    void cancelReadsBatchAgain();
    void cancelWithoutBatchReadsNothing();
    void aboutBox();
    void dropOfTwoFilesLoadsBatch();
    void filesGivenAsArguments_data();
    void filesGivenAsArguments();
    void dropOfOtherToolsFiles();
    void fileNotNamedInUtf8_data();
    void fileNotNamedInUtf8();
    void openDialogFilters_data();
    void openDialogFilters();
    void dragOfOtherThingsIsRefused_data();
    void dragOfOtherThingsIsRefused();
    void commandWhileBatchLoads_data();
    void commandWhileBatchLoads();
    void exitClosesAllWindows();
    void csvCommandWritesBesideInput();
    void tlmCommandReportsShownRecord_data();
    void tlmCommandReportsShownRecord();
    void exportsWithoutInputFile_data();
    void exportsWithoutInputFile();

private:
    // Handed to every Harness as the window's program folder; startUpState expects the session's
    // default image folder to be this path.
    QString programDir() const { return m_program->path(); }
    // Shared log folder, created once with the test object; its validity is rechecked in init.
    QTemporaryDir m_dir;
    // Held by pointer so init can replace it for each test; it is valid only between init and
    // cleanup.
    std::unique_ptr<QTemporaryDir> m_program;
};

// Checks the window before any file is read: a fixed size, no maximize button, every selector
// unchecked, every value box empty, grey and read-only, and the navigator pinned at 1.
void TestMainWindow::startUpState() {
    Harness h(programDir());
    MainWindow& w = h.window;
    QCOMPARE(w.objectName(), QStringLiteral("Form1"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Savrel-3 Telemetry Beacon Decoder (QX7ZZ)   "));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.palette().color(QPalette::Window), windowGrey);

    // Rows 0 to 15 sit in the Beacon group Frame2 and show a unit. Rows from 16 up sit in the
    // Status group Frame3, whose unit labels exist but stay blank.
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Parameter& row = ParameterTable::row(i);
        QCOMPARE(h.selector(i)->text(), row.captionText());
        QVERIFY(!h.selector(i)->isChecked());
        QCOMPARE(h.selector(i)->parentWidget()->objectName(),
                 i < 16 ? QStringLiteral("Frame2") : QStringLiteral("Frame3"));
        QVERIFY(h.valueBox(i)->isReadOnly());
        QVERIFY(h.valueBox(i)->text().isEmpty());
        QCOMPARE(h.boxColour(i), windowGrey);
        auto* unit = w.findChild<QLabel*>(QStringLiteral("Label2_%1").arg(i));
        // Row 19 has no unit label at all. Its box is wider than row 18's instead, which leaves
        // room for the date and time text that choosingParameter expects in it.
        if (i == 19) {
            QVERIFY(!unit);
            QVERIFY(h.valueBox(19)->width() > h.valueBox(18)->width());
        } else {
            QVERIFY(unit);
            QCOMPARE(unit->text(), i < 16 ? row.unitText() : QString());
        }
    }
    QCOMPARE(h.child<QGroupBox>(QStringLiteral("Frame2"))->title(), QStringLiteral("Beacon"));
    QCOMPARE(h.child<QGroupBox>(QStringLiteral("Frame3"))->title(), QStringLiteral("Status"));
    QCOMPARE(h.child<QLabel>(QStringLiteral("Label5"))->text(), QStringLiteral("RX Time:"));
    // Parameter 0 already counts as selected before any batch, even though no selector is checked
    // yet.
    QCOMPARE(w.selectedParameter(), 0);
    QCOMPARE(w.session().recordCount(), 0);
    // With no settings file, the image folder defaults to the program folder in native separators
    // with a trailing separator.
    QCOMPARE(w.session().imageFolder(), QDir::toNativeSeparators(programDir()) + QDir::separator());

    QVERIFY(h.chartCaption().isEmpty());
    QCOMPARE(w.chart().objectName(), QStringLiteral("MSChart1"));
    QCOMPARE(w.chart().parentWidget()->objectName(), QStringLiteral("Frame1"));
    QCOMPARE(w.chart().drawCount(), 0);
    QVERIFY(h.child<QCheckBox>(QStringLiteral("Check1"))->isChecked());
    QCOMPARE(h.child<QPushButton>(QStringLiteral("Command1"))->text(), QStringLiteral("S"));
    QVERIFY(h.child<QPushButton>(QStringLiteral("Command1"))->isVisible());
    QVERIFY(h.child<QLineEdit>(QStringLiteral("Text4"))->isReadOnly());
    QVERIFY(h.counter().isEmpty());
    QScrollBar* nav = h.navigator();
    QCOMPARE(nav->minimum(), 1);
    QCOMPARE(nav->maximum(), 1);
    QCOMPARE(nav->value(), 1);
    // Tracking off is what lets draggingTheThumbShowsNothingUntilReleased expect no change of
    // record while the thumb is held.
    QVERIFY(!nav->hasTracking());

    // Menus: texts, names, shortcuts; "Info" acts itself, without a submenu.
    const struct {
        const char* name;
        const char* text;
        QKeySequence shortcut;
    } entries[] = {
        {"MenuFileOpen", "Open Kissfile", QKeySequence(QStringLiteral("Ctrl+O"))},
        {"MenuFileExit", "Exit", QKeySequence(QStringLiteral("Ctrl+Q"))},
        {"WriteCSVFile", "Write CSV File", {}},
        {"WriteTLMFile", "Write TLM File", {}},
        {"MnuInfo", "Info", {}},
    };
    // Each entry's text must contain a mnemonic ampersand and must match once it is stripped; an
    // empty QKeySequence means the action has no shortcut.
    for (const auto& e : entries) {
        QCOMPARE(stripMnemonic(h.action(e.name)->text()), QString::fromLatin1(e.text));
        QVERIFY(h.action(e.name)->text().contains(QLatin1Char('&')));
        QCOMPARE(h.action(e.name)->shortcut(), e.shortcut);
    }
    QStringList topLevel;
    // Order counts: the top-level menus must appear exactly in this sequence.
    for (QAction* a : w.menuBar()->actions())
        topLevel.append(stripMnemonic(a->text()));
    QCOMPARE(topLevel, (QStringList{QStringLiteral("File"), QStringLiteral("TLM File"),
                                    QStringLiteral("Alarms"), QStringLiteral("Tools"),
                                    QStringLiteral("Info")}));
    QStringList fileMenu;
    // Separators are written as "-", so the comparison checks their positions as well as the entry
    // texts.
    for (QAction* a : h.child<QMenu>(QStringLiteral("MnuFile"))->actions())
        fileMenu.append(a->isSeparator() ? QStringLiteral("-") : stripMnemonic(a->text()));
    QCOMPARE(fileMenu,
             (QStringList{QStringLiteral("Open Kissfile"), QStringLiteral("Open Recent"),
                          QStringLiteral("Stop Loading"), QStringLiteral("-"),
                          QStringLiteral("Connect to Modem..."), QStringLiteral("Follow Log..."),
                          QStringLiteral("Record Live Session..."), QStringLiteral("Stop Live"),
                          QStringLiteral("-"), QStringLiteral("Exit")}));
    QVERIFY(!h.action("MenuFileStopLoading")->isEnabled());
    QVERIFY(!h.action("MenuFileStopLive")->isEnabled());
    // Only the number of entries under MnuSettings is checked, not their texts.
    QCOMPARE(h.child<QMenu>(QStringLiteral("MnuSettings"))->actions().size(), 2);
    // Info sits on the menu bar as a plain action, so triggering it acts at once and it carries no
    // submenu.
    QVERIFY(!h.action("MnuInfo")->menu());
}

void TestMainWindow::controlsFitTheirTexts() {
    // Nothing is cut off or overlaps, whatever the platform font: every control shows its
    // text whole inside its parent, and siblings do not overlap (except the bar toggle, which
    // sits on the chart on purpose).
    Harness h(programDir());
    // Loading 3 records and choosing row 19 fills the boxes, including the long date text in box
    // 19, so the widths are measured against real texts rather than empty ones.
    h.open(QStringList{writeLog(m_dir, QStringLiteral("fit.kss"), 3, 100)});
    h.clickSelector(19);
    QVERIFY(!h.valueBox(19)->text().isEmpty());

    // The window's own controls: those in the client area, the groups and the chart frame.
    const QStringList hosts{h.window.centralWidget()->objectName(), QStringLiteral("Frame1"),
                            QStringLiteral("Frame2"), QStringLiteral("Frame3")};
    QList<QWidget*> all;
    // Only visible, direct children of the client area and the three frames are collected; widgets
    // nested deeper, such as those inside the chart, are not measured.
    for (QWidget* w : h.window.centralWidget()->findChildren<QWidget*>()) {
        if (!w->isHidden() && hosts.contains(w->parentWidget()->objectName()))
            all.append(w);
    }
    // Each row gives at least a selector and a box, and most rows a unit label as well, so this
    // guards against a host filter that silently matched almost nothing.
    QVERIFY(all.size() > 3 * ParameterTable::count);
    for (QWidget* w : all) {
        const QRect parentRect = w->parentWidget()->rect();
        QVERIFY2(parentRect.contains(w->geometry()), qPrintable(w->objectName()));
        // Push buttons ask for a minimum width of the style; their text is what must fit.
        if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) {
            // Radio buttons and check boxes include their indicator in sizeHint, so comparing the
            // whole hint covers both the mark and the text.
            QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
            QVERIFY2(w->sizeHint().height() <= w->height(), qPrintable(w->objectName()));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 6 <= button->width(),
                     qPrintable(w->objectName()));
        }
        if (auto* label = qobject_cast<QLabel*>(w))
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(w->objectName()));
        if (auto* box = qobject_cast<QLineEdit*>(w)) {
            // A box must fit its current text plus 8 pixels in width and the font height plus 2 in
            // height; with row 19 chosen, this covers the date text in box 19.
            QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) + 8 <= box->width(),
                     qPrintable(w->objectName() + QLatin1Char(' ') + box->text()));
            QVERIFY2(box->fontMetrics().height() + 2 <= box->height(), qPrintable(w->objectName()));
        }
        // Only siblings are compared, because widgets under different parents have geometries in
        // different coordinate systems. The pairwise loop reports each overlap from both sides.
        for (QWidget* other : all) {
            if (other == w || other->parentWidget() != w->parentWidget())
                continue;
            if (w->objectName() == QLatin1String("Check1") ||
                other->objectName() == QLatin1String("Check1"))
                continue;
            QVERIFY2(!w->geometry().intersects(other->geometry()),
                     qPrintable(w->objectName() + QLatin1String(" / ") + other->objectName()));
        }
    }
    // The bar toggle stays visible above the plot.
    auto* toggle = h.child<QCheckBox>(QStringLiteral("Check1"));
    // A later child is painted over its earlier siblings, so being last under its parent keeps the
    // toggle drawn above the plot it overlaps.
    QCOMPARE(toggle->parentWidget()->children().last(), toggle);
}

// conf.ini must exist before the Harness is built, since this test expects the window to take its
// settings at construction. SCREENSHOT=NO hides Command1, and IMAGE_PATH replaces the default
// image folder.
void TestMainWindow::settingsFileHidesSnapshotButton() {
    QFile ini(QDir(programDir()).filePath(QStringLiteral("conf.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    const QString shots = QDir(programDir()).filePath(QStringLiteral("shots")) + QLatin1Char('/');
    ini.write(QByteArray("SCREENSHOT=NO\nIMAGE_PATH=") + shots.toUtf8() + QByteArray("\n"));
    ini.close();

    Harness h(programDir());
    QVERIFY(h.child<QPushButton>(QStringLiteral("Command1"))->isHidden());
    // The session keeps the folder in native separators, so it is converted back before it is
    // compared with the slash-separated path written into the file.
    QCOMPARE(QDir::fromNativeSeparators(h.window.session().imageFolder()), shots);
}

// b is passed before a, yet the batch comes back as a.kss then B.kss. Plain code-point order would
// put the capital B before a, so the sort is expected to ignore case.
void TestMainWindow::batchOfLogsInNameOrder() {
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    const QString b = writeLog(m_dir, QStringLiteral("B.kss"), 7, 200);
    h.open(QStringList{b, a});

    TelemetrySession& s = h.window.session();
    QCOMPARE(h.dialogs->asked, 1);
    QCOMPARE(s.batchList(), (QStringList{a, b}));
    // The input path is the last file of the batch, b, and Text4 shows the same path.
    QCOMPARE(s.inputPath(), b);
    // 5 records from a plus 7 from b make the 12 of one continuous batch.
    QCOMPARE(s.recordCount(), 12);
    QCOMPARE(h.child<QLineEdit>(QStringLiteral("Text4"))->text(), b);
    // No busy cursor may be left over once loading has ended.
    QVERIFY(!QApplication::overrideCursor());

    // Loading a batch selects parameter 3, the 5V current, checks its selector alone, and draws it
    // as bars.
    QCOMPARE(h.window.selectedParameter(), 3);
    QVERIFY(h.selector(3)->isChecked());
    QCOMPARE(h.chosenSelectors(), 1);
    for (int i = 0; i < ParameterTable::count; ++i)
        QCOMPARE(h.boxColour(i), i == 3 ? selectedYellow : QColor(Qt::white));
    QCOMPARE(h.chartCaption(), QStringLiteral("5V Current (mA)"));
    QCOMPARE(h.counter(), QStringLiteral("#1 / 12"));
    QCOMPARE(h.window.chart().parameter(), 3);
    QVERIFY(h.window.chart().isBarChart());
    QCOMPARE(h.window.shownRecord(), 1);

    // Record 1 is the first beacon of a.kss.
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("101"));
    QCOMPARE(h.valueBox(0)->text(), QStringLiteral("7.35"));
    QCOMPARE(h.valueBox(20)->text(), QStringLiteral("True"));
    QCOMPARE(h.valueBox(21)->text(), QStringLiteral("False"));
    // Every box must equal the session's displayText for record 1, so the window adds no
    // formatting of its own.
    for (int i = 0; i < ParameterTable::count; ++i)
        QCOMPARE(h.valueBox(i)->text(), s.displayText(1, i));
    QCOMPARE(h.child<QLabel>(QStringLiteral("Label1"))->text(), QStringLiteral("APRS  -> TEST  "));
    // The expected OBC time is built with the session's own formatter from resetSeconds + 1, not
    // spelled out as text.
    QCOMPARE(h.child<QLabel>(QStringLiteral("Label4"))->text(),
             QStringLiteral("OBC Time: ") + s.dateTimeText().fromUnixTime(resetSeconds + 1.0));
    QCOMPARE(h.child<QLabel>(QStringLiteral("Label6"))->text(),
             QStringLiteral("2019-02-13 12:01:01"));
}

// Each row lists keys sent to the navigator of a 12-record log and the record it must land on.
// Page Down from 1 lands on 11, a page step of 10, and moves past either end stay clamped at 1 or
// 12.
void TestMainWindow::navigatorShowsRecordWithoutRedrawingChart_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("position");
    QTest::newRow("four steps right")
        << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << 5;
    QTest::newRow("end") << QList<int>{Qt::Key_End} << 12;
    QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << 11;
    QTest::newRow("end, then left") << QList<int>{Qt::Key_End, Qt::Key_Left} << 11;
    QTest::newRow("end, then home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 1;
    QTest::newRow("left at the start") << QList<int>{Qt::Key_Left} << 1;
    QTest::newRow("right beyond the end") << QList<int>{Qt::Key_End, Qt::Key_Right} << 12;
}

// Keys only move the navigator: the shown record and its values change, while the chart's draw
// count must stay the same.
void TestMainWindow::navigatorShowsRecordWithoutRedrawingChart() {
    QFETCH(QList<int>, keys);
    QFETCH(int, position);
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("n.kss"), 12, 100)});
    // The draw count is read after loading, so only redraws caused by the keys would show up in
    // the comparison.
    const int draws = h.window.chart().drawCount();

    for (const int key : keys)
        QTest::keyClick(h.navigator(), static_cast<Qt::Key>(key));

    QCOMPARE(h.navigator()->value(), position);
    QCOMPARE(h.counter(), QStringLiteral("#%1 / 12").arg(position));
    // With base 100, record 5 shows 105, as 100 + position.
    QCOMPARE(h.valueBox(3)->text(), QString::number(100 + position));
    QCOMPARE(h.window.shownRecord(), position);
    QCOMPARE(h.window.chart().drawCount(), draws);
}

// setSliderDown(true) simulates holding the thumb. With tracking off, moving the slider position
// does not change the value, so record 1 and 101 stay until the release commits 7 and shows 107.
void TestMainWindow::draggingTheThumbShowsNothingUntilReleased() {
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("d.kss"), 12, 100)});
    QScrollBar* nav = h.navigator();
    nav->setSliderDown(true);
    nav->setSliderPosition(7);
    QCOMPARE(h.counter(), QStringLiteral("#1 / 12"));
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("101"));
    nav->setSliderDown(false);
    QCOMPARE(h.counter(), QStringLiteral("#7 / 12"));
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("107"));
}

// Emits the chart's recordClicked signal as a click on record 9 would; the const_cast is needed
// because chart() returns a const reference. The navigator and the boxes follow, but the chart is
// not redrawn.
void TestMainWindow::chartClickMovesNavigator() {
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("c.kss"), 12, 100)});
    const int draws = h.window.chart().drawCount();
    Q_EMIT const_cast<TrendChart&>(h.window.chart()).recordClicked(9);
    QCOMPARE(h.counter(), QStringLiteral("#9 / 12"));
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("109"));
    QCOMPARE(h.window.chart().drawCount(), draws);
}

// Position 8 of a 12-record batch carries over to the next batch when it still fits, and is
// clamped to the new count otherwise: with 12 records it stays 8, with 5 records it becomes 5.
void TestMainWindow::newBatchKeepsPositionWithinCount_data() {
    QTest::addColumn<int>("newCount");
    QTest::addColumn<int>("position");
    QTest::newRow("as large") << 12 << 8;
    QTest::newRow("smaller than the position") << 5 << 5;
}

void TestMainWindow::newBatchKeepsPositionWithinCount() {
    QFETCH(int, newCount);
    QFETCH(int, position);
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("first.kss"), 12, 100)});
    h.navigator()->setValue(8);
    QCOMPARE(h.counter(), QStringLiteral("#8 / 12"));

    // The second log has base 300, so the box reads 300 + position, for example 305 once position
    // 8 is clamped to 5.
    h.open(QStringList{writeLog(m_dir, QStringLiteral("second.kss"), newCount, 300)});
    QCOMPARE(h.navigator()->maximum(), newCount);
    QCOMPARE(h.counter(), QStringLiteral("#%1 / %2").arg(position).arg(newCount));
    QCOMPARE(h.valueBox(3)->text(), QString::number(300 + position));
}

// A log with a time stamp but no beacon is opened after a full batch that was showing record 4, so
// anything left over from the first batch would show up here.
void TestMainWindow::batchWithoutBeaconsLeavesValueBoxesEmpty() {
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("full.kss"), 12, 100)});
    h.navigator()->setValue(4);

    fixture::KissLog empty;
    empty.timeStamp("2019-02-13 13:00:00");
    const QString path = m_dir.filePath(QStringLiteral("empty.kss"));
    QVERIFY(empty.writeTo(path));
    h.open(QStringList{path});

    QCOMPARE(h.window.session().recordCount(), 0);
    for (int i = 0; i < ParameterTable::count; ++i)
        QVERIFY2(h.valueBox(i)->text().isEmpty(), qPrintable(QString::number(i)));
    QVERIFY(h.child<QLabel>(QStringLiteral("Label1"))->text().isEmpty());
    // 0 means that no record is shown, since records count from 1.
    QCOMPARE(h.window.shownRecord(), 0);
    // The previous batch's count went with it when this batch started; no record to count.
    QCOMPARE(h.counter(), QString());

    // Nothing to step through: the navigator stays at 1.
    QTest::keyClick(h.navigator(), Qt::Key_Right);
    QTest::keyClick(h.navigator(), Qt::Key_End);
    // With no records, the navigator's range stays 1 to 1, so neither Right nor End can move it.
    QCOMPARE(h.navigator()->value(), 1);
    QVERIFY(h.valueBox(3)->text().isEmpty());
    // Choosing a parameter shows nothing either.
    h.clickSelector(7);
    QVERIFY(h.valueBox(7)->text().isEmpty());
}

// The rows cover both groups, a parameter without a unit, and row 19, whose box holds a date.
void TestMainWindow::choosingParameter_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Mute, no unit") << 20 << QStringLiteral("Mute");
    QTest::newRow("last Reset Time") << 19 << QStringLiteral("last Reset Time");
    QTest::newRow("Battery Voltage") << 0 << QStringLiteral("Battery Voltage (V)");
    QTest::newRow("RX RSSI, fifth row") << 13 << QStringLiteral("RX RSSI (dBm)");
    QTest::newRow("Number of Resets") << 18 << QStringLiteral("Number of Resets");
}

// Record 6 is shown first, so the test can confirm that a new choice keeps the shown record, moves
// the yellow colour from box 3 to the new box, and redraws exactly once.
void TestMainWindow::choosingParameter() {
    QFETCH(int, index);
    QFETCH(QString, caption);
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("p.kss"), 12, 100)});
    h.navigator()->setValue(6);
    const int draws = h.window.chart().drawCount();

    h.clickSelector(index);

    QCOMPARE(h.window.selectedParameter(), index);
    QCOMPARE(h.chartCaption(), caption);
    QVERIFY(h.selector(index)->isChecked());
    QVERIFY(!h.selector(3)->isChecked());
    QCOMPARE(h.boxColour(index), selectedYellow);
    QCOMPARE(h.boxColour(3), QColor(Qt::white));
    QCOMPARE(h.window.chart().parameter(), index);
    QCOMPARE(h.window.chart().drawCount(), draws + 1);
    QCOMPARE(h.counter(), QStringLiteral("#6 / 12"));
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("106"));
    // Comparing with the formatter alone would always agree with itself, so the text must also
    // contain the fixed year and time of day.
    if (index == 19) {
        const QString text = h.valueBox(19)->text();
        QCOMPARE(text, h.window.session().dateTimeText().fromUnixTime(resetSeconds));
        QVERIFY2(text.contains(QLatin1String("2019")) && text.contains(QLatin1String("14:52:48")),
                 qPrintable(text));
    }
}

// Runs with no batch loaded. All selectors act as one exclusive set across the two groups, so
// choosing 22 unchecks 5 and choosing 1 unchecks 22. The box that loses the choice turns white,
// not back to grey.
void TestMainWindow::statusChoiceClearsBeaconChoice() {
    Harness h(programDir());
    h.clickSelector(5);
    QVERIFY(h.selector(5)->isChecked());
    h.clickSelector(22);
    QVERIFY(h.selector(22)->isChecked());
    QVERIFY(!h.selector(5)->isChecked());
    QCOMPARE(h.chosenSelectors(), 1);
    QCOMPARE(h.boxColour(5), QColor(Qt::white));
    QCOMPARE(h.boxColour(22), selectedYellow);
    h.clickSelector(1);
    QVERIFY(!h.selector(22)->isChecked());
    QCOMPARE(h.chosenSelectors(), 1);
}

// Unchecking the bar toggle redraws the same parameter once as a non-bar chart and leaves the
// selection at 14.
void TestMainWindow::barToggleRedrawsSameParameter() {
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("t.kss"), 12, 100)});
    h.clickSelector(14);
    const int draws = h.window.chart().drawCount();
    auto* toggle = h.child<QCheckBox>(QStringLiteral("Check1"));
    // The click lands 4 pixels in from the left edge, at mid-height, where the check box's
    // indicator is drawn.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(4, toggle->height() / 2));
    QVERIFY(!toggle->isChecked());
    QCOMPARE(h.window.chart().drawCount(), draws + 1);
    QVERIFY(!h.window.chart().isBarChart());
    QCOMPARE(h.window.chart().parameter(), 14);
    QCOMPARE(h.window.selectedParameter(), 14);
}

// A cancelled dialog still counts as asked, so the count reaches 2. The test expects the same two
// files to be read again, with record 3 and its value 103 kept.
void TestMainWindow::cancelReadsBatchAgain() {
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 7, 200);
    h.open(QStringList{a, b});
    h.navigator()->setValue(3);

    h.open(std::nullopt);
    QCOMPARE(h.dialogs->asked, 2);
    QCOMPARE(h.window.session().batchList(), (QStringList{a, b}));
    QCOMPARE(h.window.session().recordCount(), 12);
    QCOMPARE(h.counter(), QStringLiteral("#3 / 12"));
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("103"));
}

// Cancelling before any batch exists reads nothing, leaves the chart undrawn and every box empty.
void TestMainWindow::cancelWithoutBatchReadsNothing() {
    Harness h(programDir());
    h.open(std::nullopt);
    QCOMPARE(h.window.session().recordCount(), 0);
    QVERIFY(h.window.session().batchList().isEmpty());
    QVERIFY(h.counter().isEmpty());
    QVERIFY(h.chartCaption().isEmpty());
    QCOMPARE(h.window.chart().drawCount(), 0);
    for (int i = 0; i < ParameterTable::count; ++i)
        QVERIFY(h.valueBox(i)->text().isEmpty());
}

// The Info box is a modeless child of the window, found by its object name, and the main window
// stays enabled while it is open.
void TestMainWindow::aboutBox() {
    Harness h(programDir());
    h.action("MnuInfo")->trigger();
    auto* info = h.window.findChild<QDialog*>(QStringLiteral("Info"));
    QVERIFY(info);
    QVERIFY(info->isVisible());
    QVERIFY(!info->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(h.window.isEnabled());
    QCOMPARE(info->windowTitle(), QStringLiteral("Info"));
    QCOMPARE(info->minimumSize(), info->maximumSize());
    QVERIFY(!(info->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QCOMPARE(info->palette().color(QPalette::Window), QColor(Qt::white));

    // An absent label yields "<missing>", so a failed lookup shows up as a readable mismatch
    // instead of a null dereference.
    auto text = [&](const char* name) {
        auto* label = info->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    };
    QCOMPARE(text("Title"), QStringLiteral("Savrel-3 Telemetry Decoder"));
    QCOMPARE(text("Version"), QStringLiteral("Version ") + QString::fromUtf8(programVersion) +
                                  QStringLiteral("    (13 Feb 2019)"));
    const QString disclaimer = text("Disclaimer");
    // Comparing the disclaimer with its own upper-case form requires the whole text to be in
    // capitals.
    QCOMPARE(disclaimer, disclaimer.toUpper());
    QVERIFY(disclaimer.contains(QLatin1String("\"AS IS\"")));
    QVERIFY(disclaimer.contains(QLatin1String("WITHOUT WARRANTY")));
    auto* disclaimerLabel = info->findChild<QLabel*>(QStringLiteral("Disclaimer"));
    // heightForWidth gives the height that wrapped text needs at the label's width; a shorter
    // label would clip the last lines.
    QVERIFY(disclaimerLabel->height() >= disclaimerLabel->heightForWidth(disclaimerLabel->width()));
    QVERIFY(
        info->rect().contains(disclaimerLabel->mapTo(info, disclaimerLabel->rect().bottomRight())));

    // The picture is drawn, on the right.
    auto* picture = info->findChild<SatellitePicture*>();
    QVERIFY(picture);
    QVERIFY(picture->geometry().left() > info->width() / 2);
    const QImage image = picture->grab().toImage();
    // Sampling every fourth pixel and requiring more than 20 distinct colours separates a drawn
    // picture from a blank or flat fill.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 20);

    // Asked again, the same box comes to the front.
    h.action("MnuInfo")->trigger();
    QCOMPARE(h.window.findChildren<AboutBox*>().size(), 1);
}

// A drop never shows the dialog, so asked stays 0. Loading finishes after the drop returns, which
// is why the counter is polled with QTRY_COMPARE before the other checks run.
void TestMainWindow::dropOfTwoFilesLoadsBatch() {
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 7, 200);
    QMimeData mime;
    // The URLs are given as b then a, and the batch still comes out in name order.
    mime.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});

    const DragAndDrop taken = h.drop(mime);
    QVERIFY(taken.entered);
    QVERIFY(taken.dropped);

    QTRY_COMPARE(h.counter(), QStringLiteral("#1 / 12"));
    QCOMPARE(h.dialogs->asked, 0);
    QCOMPARE(h.window.session().batchList(), (QStringList{a, b}));
    QCOMPARE(h.chartCaption(), QStringLiteral("5V Current (mA)"));
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("101"));
}

void TestMainWindow::filesGivenAsArguments_data() {
    QTest::addColumn<QStringList>("arguments"); // names in m_dir, as given
    QTest::addColumn<bool>("relative");         // given from m_dir as the working folder
    QTest::addColumn<QStringList>("batch");     // the batch, in its order
    QTest::addColumn<int>("records");
    QTest::newRow("two files, in name order")
        << QStringList{QStringLiteral("b.kss"), QStringLiteral("a.kss")} << false
        << QStringList{QStringLiteral("a.kss"), QStringLiteral("b.kss")} << 12;
    // A name that does not exist stays in the batch, sorted after a and b, and adds no records, so
    // the count remains 5 + 7 = 12.
    QTest::newRow("a missing one among them")
        << QStringList{QStringLiteral("b.kss"), QStringLiteral("gone.kss"), QStringLiteral("a.kss")}
        << false
        << QStringList{QStringLiteral("a.kss"), QStringLiteral("b.kss"), QStringLiteral("gone.kss")}
        << 12;
    // The relative names resolve against m_dir, and "./b.kss" must end up as the same path as a
    // plain b.kss.
    QTest::newRow("relative names, a missing one among them")
        << QStringList{QStringLiteral("gone.kss"), QStringLiteral("./b.kss"),
                       QStringLiteral("a.kss")}
        << true
        << QStringList{QStringLiteral("a.kss"), QStringLiteral("b.kss"), QStringLiteral("gone.kss")}
        << 12;
}

void TestMainWindow::filesGivenAsArguments() {
    // Files named on the command line load exactly as the same files chosen in the dialog: the
    // same batch in the same order, the same status line for a file that cannot be read.
    QFETCH(QStringList, arguments);
    QFETCH(bool, relative);
    QFETCH(QStringList, batch);
    QFETCH(int, records);
    writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    writeLog(m_dir, QStringLiteral("b.kss"), 7, 200);
    // Turns names into native absolute paths; cleanPath drops the "./" of "./b.kss", so both
    // routes can be compared as plain strings.
    auto full = [this](const QStringList& names) {
        QStringList paths;
        for (const QString& name : names)
            paths.append(QDir::toNativeSeparators(QDir::cleanPath(m_dir.filePath(name))));
        return paths;
    };

    // The same names are chosen through the dialog, which gives the reference batch and status
    // line for the argument route.
    Harness chosen(programDir());
    chosen.open(full(arguments));

    Harness given(programDir());
    // The working folder is process-wide, so it is restored right after the arguments are read and
    // before any check that could end the test early.
    const QString workingFolder = QDir::currentPath();
    if (relative)
        QVERIFY(QDir::setCurrent(m_dir.path()));
    given.openArguments(relative ? arguments : full(arguments));
    QVERIFY(QDir::setCurrent(workingFolder));

    TelemetrySession& s = given.window.session();
    QCOMPARE(given.dialogs->asked, 0);
    QCOMPARE(s.batchList(), full(batch));
    QCOMPARE(s.batchList(), chosen.window.session().batchList());
    QCOMPARE(s.recordCount(), records);
    QCOMPARE(given.statusLine(), chosen.statusLine());
    // If a file is absent, the status line starts with "could not read", its full path and a
    // colon. Otherwise it shows the last path of the batch.
    if (batch.contains(QStringLiteral("gone.kss")))
        QVERIFY2(given.statusLine().startsWith(QStringLiteral("could not read ") +
                                               full({QStringLiteral("gone.kss")}).constFirst() +
                                               QStringLiteral(": ")),
                 qPrintable(given.statusLine()));
    else
        QCOMPARE(given.statusLine(), full(batch).constLast());
    // A file that cannot be read is reported only in the status line, never through a message box.
    QVERIFY(given.dialogs->messages.isEmpty());
    QCOMPARE(given.counter(), QStringLiteral("#1 / %1").arg(records));
    QCOMPARE(given.chartCaption(), QStringLiteral("5V Current (mA)"));
    QCOMPARE(given.valueBox(3)->text(), QStringLiteral("101"));
}

// A SatNOGS export named without a dot and a gr-satellites file, dropped together: both read,
// the export's skipped line told in the status line.
void TestMainWindow::dropOfOtherToolsFiles() {
    Harness h(programDir());
    fixture::SatnogsFile satnogs;
    satnogs.beacon("2019-02-13 13:00:10", fixture::Beacon().raw16(3, 302))
        .line("2019-02-13 13:00:05|ABC")
        .beacon("2019-02-13 13:00:00", fixture::Beacon().raw16(3, 301), true);
    const QString exportPath = m_dir.filePath(QStringLiteral("satnogs-frames"));
    QVERIFY(satnogs.writeTo(exportPath));
    fixture::KissLog gr;
    gr.millisecondStamp(1550061296789).beacon(fixture::Beacon().raw16(3, 201));
    const QString grPath = m_dir.filePath(QStringLiteral("gr.kiss"));
    QVERIFY(gr.writeTo(grPath));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(exportPath), QUrl::fromLocalFile(grPath)});
    const DragAndDrop taken = h.drop(mime);
    QVERIFY(taken.entered);
    QVERIFY(taken.dropped);

    // 1 record from gr.kiss plus the export's 2 readable beacons give 3.
    QTRY_COMPARE(h.counter(), QStringLiteral("#1 / 3"));
    const TelemetrySession& session = h.window.session();
    QCOMPARE(session.rxTime(1), QStringLiteral("2019-02-13 12:34:56")); // gr.kiss first by name
    // Record 2 is the beacon stamped 13:00:00 and record 3 carries 302, so the export's beacons
    // are ordered by time, not by their position in the file.
    QCOMPARE(session.rxTime(2), QStringLiteral("2019-02-13 13:00:00"));
    QCOMPARE(session.value(3, 3), 302.0);
    // The status line names the export by its native path and adds the skipped-line report.
    QCOMPARE(h.child<QLineEdit>(QStringLiteral("Text4"))->text(),
             QDir::toNativeSeparators(exportPath) +
                 QStringLiteral(": 1 line skipped, first line 2: odd number of hex digits"));
}

// A log whose name is not UTF-8 (bytes FF FE) opens from the command line, by a relative name
// too, and from a drop, and never the file whose name Qt would make of it (U+FFFD). The status
// line and File > Open Recent show its bytes as "\xFF", and the table is written beside it
// under its bytes.
void TestMainWindow::fileNotNamedInUtf8_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("command line") << QStringLiteral("argument");
    QTest::newRow("command line, relative name") << QStringLiteral("relative");
    QTest::newRow("dropped") << QStringLiteral("drop");
}

void TestMainWindow::fileNotNamedInUtf8() {
    QFETCH(QString, how);
    fixture::RawNamesFolder dir;
    const QByteArray name("x\xFF\xFE.kss");
    const QByteArray lossy("x\xEF\xBF\xBD\xEF\xBF\xBD.kss");
    // The raw name gets 5 records with base 100 and the other name gets 7 with base 200, so
    // opening the wrong file would show "#1 / 7" and 201.
    for (const auto& [made, count, base] : {std::tuple{name, 5, 100}, std::tuple{lossy, 7, 200}}) {
        const QString log = writeLog(m_dir, QStringLiteral("made.kss"), count, base);
        // The files are renamed with the C library on raw bytes, since a QString path cannot hold
        // the FF FE name exactly.
        QVERIFY(::rename(QFile::encodeName(log).constData(),
                         QByteArray(dir.bytes() + made).constData()) == 0);
    }
    // pathFromNative gives the QString form of the raw name that the session is expected to list
    // in its batch.
    const QString path = pathFromNative(QByteArray(dir.bytes() + name));

    Harness h(programDir());
    if (how == QLatin1String("drop")) {
        QMimeData mime;
        // The URL is percent-encoded from the raw bytes with slashes kept, so FF and FE travel as
        // bytes and are never turned into text first.
        mime.setUrls({QUrl::fromEncoded(
            "file://" + QByteArray(dir.bytes() + name).toPercentEncoding(QByteArray("/")))});
        const DragAndDrop taken = h.drop(mime);
        QVERIFY(taken.entered);
        QVERIFY(taken.dropped);
    } else if (how == QLatin1String("relative")) {
        const QString workingFolder = QDir::currentPath();
        // For the relative route, the working folder becomes the raw-names folder, so only the
        // bare name is passed.
        QVERIFY(QDir::setCurrent(dir.path()));
        h.openArguments({pathFromNative(name)});
        QVERIFY(QDir::setCurrent(workingFolder));
    } else {
        h.openArguments({path});
    }

    // 5 records and 101 prove the file under the raw name was read, and not the one with 7
    // records.
    QTRY_COMPARE(h.counter(), QStringLiteral("#1 / 5"));
    QCOMPARE(h.window.session().batchList(), QStringList{path});
    QCOMPARE(h.valueBox(3)->text(), QStringLiteral("101"));
    // The status line writes the undecodable bytes as the escape text \xFF\xFE.
    QCOMPARE(h.statusLine(), dir.path() + QStringLiteral("/x\\xFF\\xFE.kss"));
    const QList<QAction*> recent = h.child<QMenu>(QStringLiteral("MenuFileRecent"))->actions();
    QVERIFY(!recent.isEmpty());
    // Entries of the recent-files menu start with a numbered mnemonic, here "&1", followed by the
    // escaped name and a separator.
    QVERIFY2(recent.first()->text().startsWith(QStringLiteral("&1 x\\xFF\\xFE.kss - ")),
             qPrintable(recent.first()->text()));

    // The CSV is written beside the input under the same raw bytes, with only the extension
    // changed.
    h.action("WriteCSVFile")->trigger();
    QCOMPARE(h.statusLine(), dir.path() + QStringLiteral("/x\\xFF\\xFE.csv has been written"));
    QVERIFY(fixture::readRawFile(dir.bytes() + "x\xFF\xFE.csv").startsWith("time;"));
    // The folder must then hold exactly these three entries, listed here in byte order, so no CSV
    // was made under a converted name.
    QCOMPARE(fixture::rawEntries(dir.bytes()),
             (std::vector<QByteArray>{lossy, "x\xFF\xFE.csv", name}));
}

// Which filters of the open-file dialog show a file of this name.
void TestMainWindow::openDialogFilters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("shownBy"); // filter labels
    const QString all = QStringLiteral("All Files");
    QTest::newRow("recorder log") << QStringLiteral("20190213.kss")
                                  << QStringList{QStringLiteral("Log Files"),
                                                 QStringLiteral("gr-satellites KISS"), all};
    QTest::newRow("SatNOGS export") << QStringLiteral("savrel3-frames.csv")
                                    << QStringList{QStringLiteral("SatNOGS Frames"), all};
    QTest::newRow("text") << QStringLiteral("pass.txt")
                          << QStringList{QStringLiteral("Text Files"),
                                         QStringLiteral("SatNOGS Frames"), all};
    QTest::newRow("gr-satellites")
        << QStringLiteral("pass.kiss") << QStringList{QStringLiteral("gr-satellites KISS"), all};
    // A name without a dot matches only All Files, so that filter needs a pattern that also
    // matches names without an extension.
    QTest::newRow("no dot in the name") << QStringLiteral("20190213") << QStringList{all};
}

void TestMainWindow::openDialogFilters() {
    QFETCH(QString, name);
    QFETCH(QStringList, shownBy);
    QStringList shown;
    // Each filter has the form "Label (pattern pattern ...)". The text between the first "(" and
    // the closing ")" is split on spaces and matched with QDir::match.
    for (const QString& filter : openFileFilters()) {
        const qsizetype open = filter.indexOf(u'(');
        // open > 0 requires a label before the parenthesis, and the trailing ")" must close the
        // pattern list.
        QVERIFY2(open > 0 && filter.endsWith(u')'), qPrintable(filter));
        const QStringList patterns =
            filter.mid(open + 1, filter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
        if (QDir::match(patterns, name))
            shown << filter.left(open).trimmed();
    }
    // The labels must come back in the order the filters are listed, not just as the same set.
    QCOMPARE(shown, shownBy);
}

void TestMainWindow::dragOfOtherThingsIsRefused_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a web address") << QStringLiteral("web");
    QTest::newRow("a file and a folder") << QStringLiteral("mixed");
    QTest::newRow("text") << QStringLiteral("text");
}

// Each drag must be turned away as it enters, so no drop takes place. processEvents then lets any
// queued load run before the check that nothing was read.
void TestMainWindow::dragOfOtherThingsIsRefused() {
    QFETCH(QString, what);
    Harness h(programDir());
    const QString file = writeLog(m_dir, QStringLiteral("f.kss"), 2, 100);
    QMimeData mime;
    if (what == QLatin1String("folder"))
        mime.setUrls({QUrl::fromLocalFile(m_dir.path())});
    else if (what == QLatin1String("web"))
        mime.setUrls({QUrl(QStringLiteral("https://example.org/a.kss"))});
    else if (what == QLatin1String("mixed"))
        mime.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(m_dir.path())});
    else
        mime.setText(file);

    const DragAndDrop taken = h.drop(mime);
    QVERIFY(!taken.entered);
    QCoreApplication::processEvents();
    QCOMPARE(h.window.session().recordCount(), 0);
    QVERIFY(h.window.session().batchList().isEmpty());
}

void TestMainWindow::commandWhileBatchLoads_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("shown"); // 5V Current of the record shown
    QTest::addColumn<QString>("counter");
    // a (5), b (7), c (3) are chosen; while a is about to be read, the user ...
    QTest::newRow("opens x") << QStringLiteral("open") << 4 << QStringLiteral("901")
                             << QStringLiteral("#1 / 4");
    QTest::newRow("opens and cancels")
        << QStringLiteral("cancel") << 15 << QStringLiteral("101") << QStringLiteral("#1 / 15");
    QTest::newRow("drops x") << QStringLiteral("drop") << 4 << QStringLiteral("901")
                             << QStringLiteral("#1 / 4");
    QTest::newRow("exits") << QStringLiteral("exit") << 0 << QString() << QString();
}

void TestMainWindow::commandWhileBatchLoads() {
    QFETCH(QString, command);
    QFETCH(int, records);
    QFETCH(QString, shown);
    QFETCH(QString, counter);
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 7, 200);
    const QString c = writeLog(m_dir, QStringLiteral("c.kss"), 3, 300);
    const QString x = writeLog(m_dir, QStringLiteral("x.kss"), 4, 900);

    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(x)});
    // The command is queued while the dialog is open, so it runs when the batch lets pending
    // events run before its first file.
    h.dialogs->whileOpen = [&] {
        // singleShot with h.window as its context posts the command to the event loop; Qt drops it
        // if the window is destroyed first.
        QTimer::singleShot(0, &h.window, [&] {
            if (command == QLatin1String("open")) {
                h.open(QStringList{x});
            } else if (command == QLatin1String("cancel")) {
                h.open(std::nullopt);
            } else if (command == QLatin1String("drop")) {
                h.drop(*mime);
            } else {
                h.action("MenuFileExit")->trigger();
            }
        });
    };
    // c, b and a are passed in reverse order, and name order turns them into a, b, c, so a is the
    // file about to be read when the command runs.
    h.open(QStringList{c, b, a});
    // QTRY_COMPARE waits for the expected count. The extra processEvents and the repeated check
    // then confirm that no late load changes the count afterwards.
    QTRY_COMPARE(h.window.session().recordCount(), records);
    QCoreApplication::processEvents();

    QCOMPARE(h.window.session().recordCount(), records);
    QCOMPARE(h.valueBox(3)->text(), shown);
    QCOMPARE(h.counter(), counter);
    // The busy cursor must be restored even when the batch was interrupted.
    QVERIFY(!QApplication::overrideCursor());
    if (command == QLatin1String("exit"))
        QVERIFY(!h.window.isVisible());
}

// After Exit the main window is hidden at once, but the Info box may close later, so it is polled
// until it is either destroyed or hidden.
void TestMainWindow::exitClosesAllWindows() {
    Harness h(programDir());
    h.action("MnuInfo")->trigger();
    auto* info = h.window.findChild<QDialog*>(QStringLiteral("Info"));
    QVERIFY(info && info->isVisible());
    h.action("MenuFileExit")->trigger();
    QVERIFY(!h.window.isVisible());
    QTRY_VERIFY(!h.window.findChild<QDialog*>(QStringLiteral("Info")) ||
                !h.window.findChild<QDialog*>(QStringLiteral("Info"))->isVisible());
}

void TestMainWindow::csvCommandWritesBesideInput() {
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 7, 200);
    h.open(QStringList{a, b});
    h.action("WriteCSVFile")->trigger();

    // The CSV name is derived from b, the last file of the batch and thus the input path.
    const QString csv = deriveOutputName(b, QStringLiteral(".csv")).value;
    QFile file(csv);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(csv));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 1 + 12 + 1); // header, one line per record, the final line end
    QCOMPARE(h.child<QLineEdit>(QStringLiteral("Text4"))->text(),
             csv + QStringLiteral(" has been written"));
}

// Record 5 is the last of a.kss, 100 + 5 = 105, and record 12 is the seventh of b.kss, 200 + 7 =
// 207.
void TestMainWindow::tlmCommandReportsShownRecord_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("line");
    QTest::newRow("record 5, from a.kss") << 5 << QStringLiteral(": 105 mA");
    QTest::newRow("record 12, from b.kss") << 12 << QStringLiteral(": 207 mA");
}

// The TLM report takes the record shown by the navigator, so moving it changes which 5V current
// value is written.
void TestMainWindow::tlmCommandReportsShownRecord() {
    QFETCH(int, position);
    QFETCH(QString, line);
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 5, 100);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 7, 200);
    h.open(QStringList{a, b});
    h.navigator()->setValue(position);
    h.action("WriteTLMFile")->trigger();

    // Like the CSV, the report is named after b, the last file of the batch.
    const QString tlm = deriveOutputName(b, QStringLiteral(".tlm")).value;
    QFile file(tlm);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(tlm));
    const QString report = QString::fromUtf8(file.readAll());
    QVERIFY2(report.contains(QStringLiteral("5V Current")) && report.contains(line),
             qPrintable(report.left(800)));
    QCOMPARE(h.child<QLineEdit>(QStringLiteral("Text4"))->text(),
             tlm + QStringLiteral(" has been written"));
}

void TestMainWindow::exportsWithoutInputFile_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("CSV") << QStringLiteral("WriteCSVFile");
    QTest::newRow("TLM") << QStringLiteral("WriteTLMFile");
}

// With no file ever opened, either export command writes nothing and reports "no input file" in
// Text4.
void TestMainWindow::exportsWithoutInputFile() {
    QFETCH(QString, action);
    Harness h(programDir());
    // The action is looked up by its object name, as the data rows give it.
    h.child<QAction>(action)->trigger();
    QCOMPARE(h.child<QLineEdit>(QStringLiteral("Text4"))->text(), QStringLiteral("no input file"));
}

SAVREL3_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
