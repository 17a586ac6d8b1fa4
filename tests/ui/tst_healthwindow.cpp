// The window judging what it shows, tried as a user would: the value boxes' states (colour and
// what a screen reader hears), Next and Previous Alarm from the menu and F8, the Alarm List and
// its double-click, the chart's limit lines and marks, limits loaded from the menu or read again
// when limits.ini changes, and a live pass's counts and stale link.

#include "windowharness.h"

#include "testmain.h"
#include "ui/healthview.h"
#include "ui/trendchart.h"
#include "ui/uidesign.h"

#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <qcustomplot.h>

namespace {

constexpr int batteryVoltage = 0;
constexpr int mute = 20;

// Battery Voltage with every numeric limit, Mute a yellow flag held for two beacons.
const QByteArray limitsText = "[Battery Voltage]\n"
                              "red_low = 6.6\n"
                              "yellow_low = 7.0\n"
                              "yellow_high = 8.3\n"
                              "red_high = 8.4\n"
                              "[Mute]\n"
                              "expected = False\n"
                              "severity = yellow\n"
                              "persistence = 2\n";

// Records 1..6: 7.4, 6.9 (yellow low), 6.5 (red low), 8.5 (red high), 7.4, 7.4; Mute set in 2
// and 3 (yellow from 3, ok again from 5). Alarms (changes away from ok) at 2, 3 and 4.
QString writeHealthLog(const QTemporaryDir& dir) {
    fixture::KissLog log;
    const std::uint16_t volts[] = {7400, 6900, 6500, 8500, 7400, 7400};
    const std::uint8_t flags[] = {0, 0x80, 0x80, 0, 0, 0};
    for (int k = 0; k < 6; ++k)
        log.timeStamp(QStringLiteral("2019-02-13 12:00:%1")
                          .arg(k * 10, 2, 10, QLatin1Char('0'))
                          .toLatin1())
            .beacon(fixture::Beacon().raw16(0, volts[k]).flags(flags[k]));
    const QString path = dir.filePath(QStringLiteral("pass.kss"));
    if (!log.writeTo(path))
        qFatal("cannot write a fixture log");
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestHealthWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir; // the program's folder: its limits.ini
    QString m_log;

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A window with the batch loaded, showing record k.
    void openAt(Harness& h, int k) {
        h.open(QStringList{m_log});
        QCOMPARE(h.window.session().recordCount(), 6);
        h.navigator()->setValue(k);
        QCOMPARE(h.window.shownRecord(), k);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_log = writeHealthLog(m_dir);
    }

    void init() { writeFile(path("limits.ini"), limitsText); }

    void valueBoxShowsItsState_data() {
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("parameter");
        QTest::addColumn<QString>("description"); // what a screen reader hears
        QTest::addColumn<QColor>("colour");       // invalid: the box's usual text colour
        QTest::addColumn<bool>("bold");
        QTest::newRow("ok") << 1 << batteryVoltage << QStringLiteral("V") << QColor() << false;
        QTest::newRow("yellow low")
            << 2 << batteryVoltage << QStringLiteral("yellow low, below 7 V") << design::stateAmber
            << true;
        QTest::newRow("red low") << 3 << batteryVoltage << QStringLiteral("red low, below 6.6 V")
                                 << design::stateRed << true;
        QTest::newRow("red high") << 4 << batteryVoltage << QStringLiteral("red high, above 8.4 V")
                                  << design::stateRed << true;
        // Persistence 2: the first set Mute is still ok, the second is yellow.
        QTest::newRow("flag not yet") << 2 << mute << QString() << QColor() << false;
        QTest::newRow("flag held")
            << 3 << mute << QStringLiteral("yellow, expected False") << design::stateAmber << true;
        QTest::newRow("not judged") << 3 << 1 << QStringLiteral("mA") << QColor() << false;
    }
    void valueBoxShowsItsState() {
        QFETCH(int, record);
        QFETCH(int, parameter);
        QFETCH(QString, description);
        QFETCH(QColor, colour);
        QFETCH(bool, bold);
        Harness h(m_dir.path());
        openAt(h, record);
        QLineEdit* box = h.valueBox(parameter);
        QCOMPARE(box->accessibleDescription(), description);
        const QColor text = box->palette().color(QPalette::Text);
        if (colour.isValid())
            QCOMPARE(text, colour);
        else
            QVERIFY(text != design::stateRed && text != design::stateAmber);
        QCOMPARE(box->font().bold(), bold);
    }

    // Next and Previous Alarm from the menu and their keys, from record 1 and back.
    void nextAndPreviousAlarm() {
        Harness h(m_dir.path());
        openAt(h, 1);
        QCOMPARE(h.action("MenuAlarmsNext")->shortcut(), QKeySequence(Qt::Key_F8));
        QCOMPARE(h.action("MenuAlarmsPrevious")->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F8));
        h.action("MenuAlarmsNext")->trigger();
        QCOMPARE(h.window.shownRecord(), 2);
        QTest::keyClick(&h.window, Qt::Key_F8);
        QCOMPARE(h.window.shownRecord(), 3);
        QTest::keyClick(&h.window, Qt::Key_F8);
        QCOMPARE(h.window.shownRecord(), 4);
        QCOMPARE(h.counter(), QStringLiteral("#4 / 6"));
        // Record 5 only returns to ok: no alarm after 4.
        QTest::keyClick(&h.window, Qt::Key_F8);
        QCOMPARE(h.window.shownRecord(), 4);
        QCOMPARE(h.statusLine(), QStringLiteral("no alarm after this record"));
        h.navigator()->setValue(6);
        QTest::keyClick(&h.window, Qt::Key_F8, Qt::ShiftModifier);
        QCOMPARE(h.window.shownRecord(), 4);
        h.action("MenuAlarmsPrevious")->trigger();
        QCOMPARE(h.window.shownRecord(), 3);
        h.action("MenuAlarmsPrevious")->trigger();
        h.action("MenuAlarmsPrevious")->trigger();
        QCOMPARE(h.window.shownRecord(), 2);
        QCOMPARE(h.statusLine(), QStringLiteral("no alarm before this record"));
    }

    // The harness's log: Battery Voltage 7.35 (ok) throughout, Mute set in every record, so
    // its one alarm is where persistence 2 is met, at record 2, and nothing after.
    void heldFlagIsTheOnlyAlarm() {
        Harness h(m_dir.path());
        h.open(QStringList{writeLog(m_dir, QStringLiteral("flagged.kss"), 3, 100)});
        QCOMPARE(h.window.shownRecord(), 1);
        QCOMPARE(h.valueBox(batteryVoltage)->accessibleDescription(), QStringLiteral("V"));
        QCOMPARE(h.valueBox(mute)->accessibleDescription(), QString());
        QTest::keyClick(&h.window, Qt::Key_F8);
        QCOMPARE(h.window.shownRecord(), 2);
        QCOMPARE(h.valueBox(mute)->accessibleDescription(),
                 QStringLiteral("yellow, expected False"));
        QTest::keyClick(&h.window, Qt::Key_F8);
        QCOMPARE(h.window.shownRecord(), 2);
        QCOMPARE(h.statusLine(), QStringLiteral("no alarm after this record"));
    }

    // The list holds the alarm table's rows; a double-click shows that record.
    void alarmList() {
        Harness h(m_dir.path());
        openAt(h, 1);
        h.action("MenuAlarmsList")->trigger();
        auto* list = h.window.findChild<QDialog*>(QStringLiteral("AlarmList"));
        QVERIFY(list);
        QVERIFY(QTest::qWaitForWindowExposed(list));
        auto* table = list->findChild<QTableView*>(QStringLiteral("AlarmListTable"));
        QVERIFY(table);
        QAbstractItemModel* model = table->model();
        QCOMPARE(model->rowCount(), 6);
        const char* const expected[6][5] = {
            {"2019-02-13 12:00:10", "2", "Battery Voltage", "6.9", "yellow low"},
            {"2019-02-13 12:00:20", "3", "Battery Voltage", "6.5", "red low"},
            {"2019-02-13 12:00:20", "3", "Mute", "True", "yellow"},
            {"2019-02-13 12:00:30", "4", "Battery Voltage", "8.5", "red high"},
            {"2019-02-13 12:00:40", "5", "Battery Voltage", "7.4", "ok"},
            {"2019-02-13 12:00:40", "5", "Mute", "False", "ok"},
        };
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 5; ++column)
                QCOMPARE(model->index(row, column).data().toString(),
                         QString::fromLatin1(expected[row][column]));
        const QRect cell = table->visualRect(model->index(3, 2));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(h.window.shownRecord(), 4);
    }

    // The chart of the chosen parameter: its limits as lines, the values out of them marked.
    void chartDrawsLimits() {
        Harness h(m_dir.path());
        openAt(h, 1);
        h.clickSelector(batteryVoltage);
        QCOMPARE(h.window.chart().parameter(), batteryVoltage);
        h.window.chart().plot()->replot();
        QCOMPARE(h.window.chart().limitLines(), (QList<double>{6.6, 7.0, 8.3, 8.4}));
        QList<double> marked;
        for (const QPointF& p : h.window.chart().markedPoints())
            marked << p.x();
        QCOMPARE(marked, (QList<double>{2, 3, 4}));
        h.clickSelector(1); // not judged: no lines, no marks
        h.window.chart().plot()->replot();
        QVERIFY(h.window.chart().limitLines().isEmpty());
        QVERIFY(h.window.chart().markedPoints().isEmpty());
    }

    // A changed limits.ini is read again; a loaded file replaces it; a bad one is refused
    // with its line, and the limits before stay.
    void limitsReadAgainAndLoaded() {
        Harness h(m_dir.path());
        openAt(h, 2);
        QCOMPARE(h.valueBox(batteryVoltage)->accessibleDescription(),
                 QStringLiteral("yellow low, below 7 V"));
        writeFile(path("limits.ini"), "[Battery Voltage]\nred_low = 7.0\n");
        QTRY_COMPARE(h.valueBox(batteryVoltage)->accessibleDescription(),
                     QStringLiteral("red low, below 7 V"));

        writeFile(path("bad.ini"), "[Battery Voltage]\nred_low = 6.6\nyellow_low = 6.0\n");
        h.dialogs->limitsFile = path("bad.ini");
        h.action("MenuAlarmsLoadLimits")->trigger();
        QVERIFY2(h.statusLine().contains(QStringLiteral("bad.ini:3: ")),
                 qPrintable(h.statusLine()));
        QCOMPARE(h.valueBox(batteryVoltage)->accessibleDescription(),
                 QStringLiteral("red low, below 7 V"));

        writeFile(path("other.ini"), "[Battery Voltage]\nyellow_low = 6.95\n");
        h.dialogs->limitsFile = path("other.ini");
        h.action("MenuAlarmsLoadLimits")->trigger();
        QCOMPARE(h.valueBox(batteryVoltage)->accessibleDescription(),
                 QStringLiteral("yellow low, below 6.95 V"));
        QCOMPARE(h.valueBox(mute)->accessibleDescription(), QString());
    }

    // A live pass: the newest beacon's yellow and red counts in the status line, then the
    // stale link there and in the list.
    void livePassCountsAndStaleLink() {
        writeFile(path("limits.ini"), limitsText + "[live]\nstale_after = 0.3\n");
        Harness h(m_dir.path());
        h.action("MenuAlarmsList")->trigger();
        h.dialogs->followedLog = m_log;
        h.action("MenuFileFollow")->trigger();
        QTRY_COMPARE(h.window.session().recordCount(), 6);
        // Newest beacon (6): Battery ok, Mute ok.
        QTRY_VERIFY2(h.statusLine().contains(QStringLiteral("; 0 yellow, 0 red")),
                     qPrintable(h.statusLine()));
        QTRY_VERIFY2(h.statusLine().contains(QStringLiteral("no beacon for 0.3 s")),
                     qPrintable(h.statusLine()));
        auto* link = h.window.findChild<QLabel*>(QStringLiteral("AlarmListLink"));
        QVERIFY(link);
        QCOMPARE(link->text(), QStringLiteral("no beacon for 0.3 s"));
        auto* table = h.window.findChild<QTableView*>(QStringLiteral("AlarmListTable"));
        QCOMPARE(table->model()->rowCount(), 6);
        h.action("MenuFileStopLive")->trigger();
    }
};

SAVREL3_TEST_MAIN(TestHealthWindow)
#include "tst_healthwindow.moc"
