// The window as screen readers, desktop test tools and keyboard users meet it: every control's
// role, name and description through Qt's accessibility interfaces, the value boxes reading
// exactly what they show, reports announced, the tab order along the grid and a focus that can
// be seen on every stop.

#include "testmain.h"
#include "windowharness.h"

#include "ui/aboutbox.h"
#include "ui/trendchart.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>

#include <map>

Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// Every interface below `root` in the accessibility tree, by the object name of its widget.
void collect(QAccessibleInterface* root, std::map<QString, QAccessibleInterface*>& found) {
    for (int c = 0; c < root->childCount(); ++c) {
        QAccessibleInterface* child = root->child(c);
        if (!child)
            continue;
        if (child->object() && !child->object()->objectName().isEmpty())
            found.emplace(child->object()->objectName(), child);
        collect(child, found);
    }
}

std::map<QString, QAccessibleInterface*> accessibleTree(QWidget* window) {
    std::map<QString, QAccessibleInterface*> found;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (root)
        collect(root, found);
    return found;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_program = std::make_unique<QTemporaryDir>();
        QVERIFY(m_program->isValid());
    }
    void cleanup() { m_program.reset(); }

    void controlsHaveRolesAndNames_data();
    void controlsHaveRolesAndNames();
    void everyVisibleControlIsNamed();
    void valueBoxesReadWhatTheyShow();
    void reportsAreAnnounced();
    void tabOrderFollowsTheGrid();
    void arrowKeysChooseParameter();
    void aboutBoxTexts();

private:
    // A window with a batch of 12 beacons loaded and record 1 shown.
    std::unique_ptr<Harness> loadedWindow() {
        auto h = std::make_unique<Harness>(m_program->path());
        h->open(QStringList{writeLog(m_dir, QStringLiteral("a.kss"), 12, 100)});
        return h;
    }
    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_program;
};

void TestAccessibility::controlsHaveRolesAndNames_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    // "*" as description: the label's text, which the test of the values checks.
    const auto row = [](const char* tag, const char* object, QAccessible::Role role,
                        const char* name, const char* description = "") {
        QTest::newRow(tag) << QString::fromUtf8(object) << role << QString::fromUtf8(name)
                           << QString::fromUtf8(description);
    };
    using A = QAccessible;
    row("first selector", "Option1_0", A::RadioButton, "Battery Voltage");
    row("chosen selector", "Option1_3", A::RadioButton, "5V Current");
    row("status selector", "Option1_27", A::RadioButton, "CAM State");
    row("value in volts", "Text1_0", A::EditableText, "Battery Voltage value", "V");
    row("value in mA", "Text1_3", A::EditableText, "5V Current value", "mA");
    row("value in dBm", "Text1_13", A::EditableText, "RX RSSI value", "dBm");
    row("date-time value", "Text1_19", A::EditableText, "last Reset Time value");
    row("flag value", "Text1_20", A::EditableText, "Mute value");
    row("path", "Label1", A::StaticText, "Call-sign path", "*");
    row("clock", "Label4", A::StaticText, "On-board clock", "*");
    row("reception time", "Label6", A::StaticText, "Reception time", "*");
    row("status line", "Text4", A::EditableText, "Status");
    row("counter", "Text2", A::EditableText, "Record counter");
    row("navigator", "HScroll1", A::ScrollBar, "Record navigator", "Record 1 of 12");
    row("chart", "MSChart1", A::Chart, "Trend chart", "5V Current (mA)");
    row("chart frame", "Frame1", A::Grouping, "5V Current (mA)");
    row("bar toggle", "Check1", A::CheckBox, "Bar chart");
    row("snapshot", "Command1", A::Button, "Save window snapshot");
    row("beacon group", "Frame2", A::Grouping, "Beacon");
    row("status group", "Frame3", A::Grouping, "Status");
}

void TestAccessibility::controlsHaveRolesAndNames() {
    QFETCH(QString, object);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    const auto h = loadedWindow();
    const auto tree = accessibleTree(&h->window);
    const auto found = tree.find(object);
    QVERIFY2(found != tree.end(),
             qPrintable(object + QStringLiteral(" is not in the accessibility tree")));
    QAccessibleInterface* iface = found->second;
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (description != QLatin1String("*"))
        QCOMPARE(iface->text(QAccessible::Description), description);
    // Test tools find the control by its name as well as by its role.
    QCOMPARE(iface->object()->objectName(), object);
}

// Nothing a listener can reach is anonymous: each visible widget in the tree has a name, apart
// from the bare container of the window's contents.
void TestAccessibility::everyVisibleControlIsNamed() {
    const auto h = loadedWindow();
    int checked = 0;
    for (const auto& [object, iface] : accessibleTree(&h->window)) {
        const auto* widget = qobject_cast<QWidget*>(iface->object());
        if (!widget || !widget->isVisibleTo(&h->window) || object == QLatin1String("client"))
            continue;
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(),
                 qPrintable(object + QStringLiteral(" has no name")));
        ++checked;
    }
    // 28 selectors and value boxes, the units, labels, frames and the bottom row.
    QVERIFY(checked > 2 * ParameterTable::count + 20);
}

void TestAccessibility::valueBoxesReadWhatTheyShow() {
    const auto h = loadedWindow();
    const TelemetrySession& session = h->window.session();
    for (const int n : {1, 7, 12}) {
        h->navigator()->setValue(n);
        const auto tree = accessibleTree(&h->window);
        for (int i = 0; i < ParameterTable::count; ++i) {
            QAccessibleInterface* box = tree.at(QStringLiteral("Text1_%1").arg(i));
            QCOMPARE(box->text(QAccessible::Value), h->valueBox(i)->text());
            QCOMPARE(box->text(QAccessible::Value), session.displayText(n, i));
            // The selector names the same caption the value box is named after.
            QCOMPARE(box->text(QAccessible::Name),
                     tree.at(QStringLiteral("Option1_%1").arg(i))->text(QAccessible::Name) +
                         QStringLiteral(" value"));
        }
        QCOMPARE(tree.at(QStringLiteral("Label1"))->text(QAccessible::Description),
                 session.record(n).path);
        QCOMPARE(tree.at(QStringLiteral("Label4"))->text(QAccessible::Description),
                 session.dateTimeText().fromUnixTime(session.record(n).obcSeconds));
        QCOMPARE(tree.at(QStringLiteral("Label6"))->text(QAccessible::Description),
                 session.rxTime(n));
        QCOMPARE(tree.at(QStringLiteral("Text2"))->text(QAccessible::Value),
                 QStringLiteral("#%1 / 12").arg(n));
        QCOMPARE(tree.at(QStringLiteral("HScroll1"))->text(QAccessible::Description),
                 QStringLiteral("Record %1 of 12").arg(n));
    }
}

// Each report on the status line is news to a screen reader, also one that repeats the report
// before it: the line edit tells of a change of its text, so every report changes it.
void TestAccessibility::reportsAreAnnounced() {
    const auto h = loadedWindow();
    auto* status = h->child<QLineEdit>(QStringLiteral("Text4"));
    QSignalSpy changes(status, &QLineEdit::textChanged);

    for (const char* command : {"WriteCSVFile", "WriteCSVFile", "WriteTLMFile", "WriteTLMFile"}) {
        const qsizetype before = changes.size();
        h->action(command)->trigger();
        QVERIFY2(changes.size() > before, command);
        QCOMPARE(changes.last().at(0).toString(), status->text());
    }
    QVERIFY(status->text().endsWith(QLatin1String(".tlm has been written")));
}

// Tab walks the grid row by row, "Beacon" before "Status", then the navigator, "B" and "S",
// and back to the start; every stop looks different with the focus than without it.
void TestAccessibility::tabOrderFollowsTheGrid() {
    {
        // Before any selector had the focus (a window clicked into before it was activated), the
        // selectors are one stop already.
        MainWindow fresh(m_program->path());
        for (int i = 1; i < ParameterTable::count; ++i)
            QVERIFY(!(
                fresh.findChild<QRadioButton*>(QStringLiteral("Option1_%1").arg(i))->focusPolicy() &
                Qt::TabFocus));
    }
    const auto h = loadedWindow();
    h->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h->window));

    // The selectors are one exclusive group: one stop, where the focus last was among them.
    QStringList expected{QStringLiteral("Option1_0")};
    for (const int i : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 12,
                        14, 15, 16, 18, 19, 17, 20, 21, 22, 23, 24, 25, 26, 27})
        expected << QStringLiteral("Text1_%1").arg(i);
    expected << QStringLiteral("HScroll1") << QStringLiteral("Check1")
             << QStringLiteral("Command1");

    // How each stop looks while the focus is elsewhere (the last stop: while it is on the first).
    // The focus comes by keyboard, as styles draw some focus marks only then.
    auto widget = [&](const QString& name) { return h->child<QWidget>(name); };
    std::map<QString, QImage> unfocused;
    widget(expected.first())->setFocus(Qt::TabFocusReason);
    QTest::keyClick(widget(expected.first()), Qt::Key_Backtab);
    for (const QString& name : expected.mid(0, expected.size() - 1))
        unfocused[name] = widget(name)->grab().toImage();
    widget(expected.first())->setFocus(Qt::TabFocusReason);
    unfocused[expected.last()] = widget(expected.last())->grab().toImage();

    for (const QString& name : expected) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), name);
        QVERIFY2(focused->grab().toImage() != unfocused[name],
                 qPrintable(name + QStringLiteral(" shows no focus")));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget()->objectName(), expected.first());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), expected.last());
}

// Within the selectors the arrow keys move the choice through the grid, across both frames, as
// clicking would: the value box turns yellow and the chart shows the parameter.
void TestAccessibility::arrowKeysChooseParameter() {
    const auto h = loadedWindow();
    h->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h->window));
    h->selector(0)->setFocus(Qt::TabFocusReason);

    const std::vector<std::pair<Qt::Key, int>> moves{
        {Qt::Key_Down, 3},   {Qt::Key_Right, 4}, {Qt::Key_Down, 7},  {Qt::Key_Down, 10},
        {Qt::Key_Down, 12},  {Qt::Key_Left, 13}, {Qt::Key_Down, 14}, {Qt::Key_Down, 16},
        {Qt::Key_Right, 18}, {Qt::Key_Up, 15},
    };
    for (const auto& [key, chosen] : moves) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QCOMPARE(QApplication::focusWidget(), h->selector(chosen));
        QVERIFY(h->selector(chosen)->isChecked());
        QCOMPARE(h->window.selectedParameter(), chosen);
        QCOMPARE(h->window.chart().parameter(), chosen);
    }
    // The group's stop is now where the choice is: Tab goes on to its value box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), h->valueBox(15));
}

void TestAccessibility::aboutBoxTexts() {
    Harness h(m_program->path());
    h.action("MnuInfo")->trigger();
    auto* about = h.window.findChild<AboutBox*>(QStringLiteral("Info"));
    QVERIFY(about);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(about);
    QCOMPARE(box->role(), QAccessible::Dialog);
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Info"));
    QCOMPARE(box->text(QAccessible::Description),
             QStringLiteral("About Savrel-3 Telemetry Decoder"));

    std::map<QString, QAccessibleInterface*> tree;
    collect(box, tree);
    QCOMPARE(tree.at(QStringLiteral("Title"))->text(QAccessible::Name), AboutBox::titleText());
    QCOMPARE(tree.at(QStringLiteral("Version"))->text(QAccessible::Name), AboutBox::versionText());
    QCOMPARE(tree.at(QStringLiteral("Disclaimer"))->text(QAccessible::Name),
             AboutBox::disclaimerText());
    QAccessibleInterface* picture = tree.at(QStringLiteral("Image1"));
    QCOMPARE(picture->role(), QAccessible::Graphic);
    QCOMPARE(picture->text(QAccessible::Name),
             QStringLiteral("Picture of a small satellite above the Earth"));
    QCOMPARE(picture->childCount(), 0);
}

SAVREL3_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
