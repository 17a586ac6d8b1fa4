#include "mainwindow.h"

#include "config/settings.h"
#include "intake/batchloader.h"
#include "output/csvexport.h"
#include "output/tlmreport.h"
#include "ui/aboutbox.h"
#include "ui/accessibility.h"
#include "ui/trendchart.h"
#include "ui/userdialogs.h"
#include "ui/windowsnapshot.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStylePainter>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

namespace {

const QColor windowGrey(240, 240, 240);
const QColor selectedYellow(255, 255, 192);
const QColor captionGrey(128, 128, 128);
const QColor pathBlue(0, 0, 192);

QFont uiFont(double pointSize, bool bold = false) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Where each parameter sits in its group: row and column of the grid (twips below).
struct Cell {
    int row;
    int column;
};
constexpr std::array<Cell, ParameterTable::count> cells{{
    {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, // 0..9
    {3, 1}, {3, 2}, {4, 1}, {4, 0}, {5, 0}, {5, 1},                                 // 10..15
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2},         // 16..24
    {3, 0}, {3, 1}, {3, 2},                                                         // 25..27
}};
constexpr std::array<int, 3> columnLeft{120, 3480, 6840};
constexpr std::array<int, 6> rowTop{240, 480, 720, 960, 1200, 1440};
constexpr int selectorWidth = 1815, selectorHeight = 255;
constexpr int valueOffset = 1920, valueWidth = 735, wideValueWidth = 1215, valueHeight = 285;
constexpr int unitOffset = 2760, unitWidth = 375, unitHeight = 255;
constexpr int wideValueIndex = 19; // the date-time, without a unit label
constexpr int clientWidth = 10275, clientHeight = 8865;
constexpr int firstParameterShown = 3; // "5V Current", chosen when a file has been loaded

std::size_t at(int i) {
    return static_cast<std::size_t>(i);
}

// The navigator steps to the next record with Right and Down and back with Left and Up, like
// a list of records (a plain scroll bar turns the arrow keys around).
class RecordNavigator : public QScrollBar {
public:
    explicit RecordNavigator(QWidget* parent)
        : QScrollBar(Qt::Horizontal, parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int forward = isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
            triggerAction(event->key() == forward ? SliderSingleStepAdd : SliderSingleStepSub);
            return;
        case Qt::Key_Down:
            triggerAction(SliderSingleStepAdd);
            return;
        case Qt::Key_Up:
            triggerAction(SliderSingleStepSub);
            return;
        default:
            QScrollBar::keyPressEvent(event);
        }
    }

    // Scroll bars draw no focus of their own in most styles; a keyboard user must see where
    // the arrow keys go.
    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// Width a read-only line edit needs to show `text` whole.
int lineEditWidth(const QLineEdit* box, const QString& text) {
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    return QFontMetrics(box->font()).horizontalAdvance(text) + 2 * frame + 2 * 2 + 2;
}

int lineEditHeight(const QLineEdit* box) {
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    return QFontMetrics(box->font()).height() + 2 * frame + 2;
}

int textWidth(const QWidget* w, const QString& text) {
    return QFontMetrics(w->font()).horizontalAdvance(text) + 2;
}

} // namespace

MainWindow::MainWindow(const QString& programDirectory, QWidget* parent)
    : QMainWindow(parent)
    , m_dialogs(std::make_unique<PlatformDialogs>(this)) {
    m_session.setObserver(this);
    InstallAccessibleRoles();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Savrel-3 Telemetry Beacon Decoder (QX7ZZ)   "));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setColour(this, QPalette::Window, windowGrey);
    setAcceptDrops(true);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setAutoFillBackground(true);
    setCentralWidget(m_client);

    createMenus();
    createPanel(m_client);
    createChartFrame(m_client);
    createBottomRow(m_client);
    setTabOrderByGrid();

    // Start-up, in the program's order: reset (captions and units into the panel), default
    // snapshot folder, settings file.
    m_session.ResetTelemetry();
    writeCaptionsAndUnits();
    m_session.imagePath = QDir::toNativeSeparators(programDirectory) + QDir::separator();
    applySettings(programDirectory);

    m_scale = fitScale();
    placeControls();
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow() {
    m_session.setObserver(nullptr);
}

void MainWindow::setDialogs(std::unique_ptr<UserDialogs> dialogs) {
    if (dialogs)
        m_dialogs = std::move(dialogs);
}

// --- Construction ---------------------------------------------------------------------------

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    QAction* open =
        file->addAction(QStringLiteral("&Open Kissfile"), this, &MainWindow::openKissFiles);
    open->setObjectName(QStringLiteral("MenuFileOpen"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* exit = file->addAction(QStringLiteral("E&xit"), this, &MainWindow::exitProgram);
    exit->setObjectName(QStringLiteral("MenuFileExit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* tlm = menuBar()->addMenu(QStringLiteral("&TLM File"));
    tlm->setObjectName(QStringLiteral("MnuSettings"));
    QAction* csv =
        tlm->addAction(QStringLiteral("Write &CSV File"), this, &MainWindow::writeCsvFile);
    csv->setObjectName(QStringLiteral("WriteCSVFile"));
    QAction* report =
        tlm->addAction(QStringLiteral("Write T&LM File"), this, &MainWindow::writeTlmFile);
    report->setObjectName(QStringLiteral("WriteTLMFile"));

    // A top-level entry without a submenu: it acts when clicked.
    QAction* info = menuBar()->addAction(QStringLiteral("&Info"), this, &MainWindow::showInfo);
    info->setObjectName(QStringLiteral("MnuInfo"));
}

void MainWindow::createPanel(QWidget* client) {
    const QFont normal = uiFont(8.25);
    const QColor text = palette().color(QPalette::WindowText);

    auto makeGroup = [&](const char* name, const QString& caption) {
        auto* group = new QGroupBox(caption, client);
        group->setObjectName(QString::fromLatin1(name));
        group->setFont(uiFont(8.25, true));
        setColour(group, QPalette::WindowText, captionGrey);
        return group;
    };
    m_beaconGroup = makeGroup("Frame2", QStringLiteral("Beacon"));
    m_statusGroup = makeGroup("Frame3", QStringLiteral("Status"));

    // One selection group across both frames.
    m_selectorGroup = new QButtonGroup(this);
    m_selectorGroup->setExclusive(true);
    for (int i = 0; i < ParameterTable::count; ++i) {
        QGroupBox* group = i < ParameterTable::firstStatusIndex ? m_beaconGroup : m_statusGroup;
        auto* selector = new QRadioButton(QStringLiteral("Option1"), group);
        selector->setObjectName(QStringLiteral("Option1_%1").arg(i));
        selector->setFont(normal);
        setColour(selector, QPalette::WindowText, text);
        m_selectorGroup->addButton(selector, i);
        m_selectors[at(i)] = selector;

        auto* value = new QLineEdit(group);
        value->setObjectName(QStringLiteral("Text1_%1").arg(i));
        value->setFont(normal);
        value->setReadOnly(true);
        setColour(value, QPalette::Base, windowGrey);
        m_values[at(i)] = value;

        if (i != wideValueIndex) {
            auto* unit = new QLabel(group);
            unit->setObjectName(QStringLiteral("Label2_%1").arg(i));
            unit->setFont(normal);
            setColour(unit, QPalette::WindowText, text);
            m_units[at(i)] = unit;
        }
    }
    connect(m_selectorGroup, &QButtonGroup::idClicked, this, &MainWindow::SelectParameter);

    auto makeLabel = [&](const char* name, bool bold) {
        auto* label = new QLabel(client);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(uiFont(8.25, bold));
        return label;
    };
    m_pathLabel = makeLabel("Label1", true);
    setColour(m_pathLabel, QPalette::WindowText, pathBlue);
    m_pathLabel->setAccessibleName(QStringLiteral("Call-sign path"));
    m_obcLabel = makeLabel("Label4", false);
    m_obcLabel->setAccessibleName(QStringLiteral("On-board clock"));
    m_rxCaption = makeLabel("Label5", false);
    m_rxCaption->setText(QStringLiteral("RX Time:"));
    m_rxTimeLabel = makeLabel("Label6", true);
    m_rxTimeLabel->setAccessibleName(QStringLiteral("Reception time"));
}

void MainWindow::createChartFrame(QWidget* client) {
    m_chartFrame = new QGroupBox(client);
    m_chartFrame->setObjectName(QStringLiteral("Frame1"));
    m_chartFrame->setFont(uiFont(9.75, true));

    m_chart = new TrendChart(m_session, m_chartFrame);
    m_chart->setFont(uiFont(8.25));
    m_chart->setAccessibleName(QStringLiteral("Trend chart"));
    connect(m_chart, &TrendChart::recordClicked, this, [this](int k) { m_navigator->setValue(k); });

    // The toggle sits in the chart's bottom right corner, above the plot.
    m_barToggle = new QCheckBox(QStringLiteral("B"), m_chartFrame);
    m_barToggle->setObjectName(QStringLiteral("Check1"));
    m_barToggle->setFont(uiFont(8.25));
    m_barToggle->setChecked(true);
    m_barToggle->setAccessibleName(QStringLiteral("Bar chart"));
    m_barToggle->setAutoFillBackground(true);
    m_barToggle->raise();
    connect(m_barToggle, &QCheckBox::toggled, this,
            [this](bool bars) { m_chart->DrawTrend(m_session.selectedParameter, bars); });
}

void MainWindow::createBottomRow(QWidget* client) {
    const QFont normal = uiFont(8.25);

    m_snapshotButton = new QPushButton(QStringLiteral("S"), client);
    m_snapshotButton->setObjectName(QStringLiteral("Command1"));
    m_snapshotButton->setFont(normal);
    m_snapshotButton->setAccessibleName(QStringLiteral("Save window snapshot"));
    connect(m_snapshotButton, &QPushButton::clicked, this, &MainWindow::saveSnapshot);

    m_statusLine = new QLineEdit(client);
    m_statusLine->setObjectName(QStringLiteral("Text4"));
    m_statusLine->setFont(normal);
    m_statusLine->setReadOnly(true);
    m_statusLine->setFrame(false);
    setColour(m_statusLine, QPalette::Base, windowGrey);
    setColour(m_statusLine, QPalette::Text, captionGrey);
    m_statusLine->setAccessibleName(QStringLiteral("Status"));
    // Reports are announced as they come; the line takes focus only when clicked (to copy it).
    m_statusLine->setFocusPolicy(Qt::ClickFocus);

    m_counter = new QLineEdit(client);
    m_counter->setObjectName(QStringLiteral("Text2"));
    m_counter->setFont(normal);
    m_counter->setReadOnly(true);
    m_counter->setFrame(false);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setColour(m_counter, QPalette::Base, windowGrey);
    m_counter->setAccessibleName(QStringLiteral("Record counter"));
    m_counter->setFocusPolicy(Qt::ClickFocus);

    m_navigator = new RecordNavigator(client);
    m_navigator->setObjectName(QStringLiteral("HScroll1"));
    m_navigator->setRange(1, 1);
    m_navigator->setValue(1);
    // The position counts when it is set, not while the thumb is dragged.
    m_navigator->setTracking(false);
    m_navigator->setFocusPolicy(Qt::StrongFocus);
    m_navigator->setAccessibleName(QStringLiteral("Record navigator"));
    connect(m_navigator, &QScrollBar::valueChanged, this, &MainWindow::NavigatorChanged);
}

void MainWindow::writeCaptionsAndUnits() {
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Parameter& row = ParameterTable::row(i);
        const QString caption = row.captionText();
        m_selectors[at(i)]->setText(caption);
        m_selectors[at(i)]->setAccessibleName(caption);
        m_values[at(i)]->setAccessibleName(caption + QStringLiteral(" value"));
        if (!hasUnitLabel(i))
            continue;
        if (i < ParameterTable::firstStatusIndex) {
            m_units[at(i)]->setText(row.unitText());
            m_values[at(i)]->setAccessibleDescription(row.unitText());
        } else {
            // The status rows have no unit; an empty label would still be read out, under
            // the name of its group.
            m_units[at(i)]->hide();
        }
    }
}

void MainWindow::setTabOrderByGrid() {
    // Row by row and left to right through "Beacon", then "Status", then the bottom row.
    std::array<int, ParameterTable::count> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        const bool statusA = a >= ParameterTable::firstStatusIndex;
        const bool statusB = b >= ParameterTable::firstStatusIndex;
        return std::tuple(statusA, cells[at(a)].row, cells[at(a)].column) <
               std::tuple(statusB, cells[at(b)].row, cells[at(b)].column);
    });
    std::vector<QWidget*> chain;
    for (const int i : order) {
        chain.push_back(m_selectors[at(i)]);
        chain.push_back(m_values[at(i)]);
    }
    chain.insert(chain.end(), {m_navigator, m_barToggle, m_snapshotButton});
    for (std::size_t k = 1; k < chain.size(); ++k)
        setTabOrder(chain[k - 1], chain[k]);
    // An exclusive group is one Tab stop, the button that last had the focus. Qt settles that
    // once a button gets the focus; until then every button would be a stop of its own.
    for (const int i : order) {
        if (i != order.front())
            m_selectors[at(i)]->setFocusPolicy(Qt::ClickFocus);
    }
}

void MainWindow::applySettings(const QString& programDirectory) {
    Settings defaults;
    defaults.imagePath = m_session.imagePath;
    defaults.showSnapshotButton = true;
    const Settings settings =
        ReadSettings(QDir(programDirectory).filePath(QStringLiteral("conf.ini")), defaults);
    m_session.imagePath = settings.imagePath;
    m_snapshotButton->setVisible(settings.showSnapshotButton);
}

TwipScale MainWindow::fitScale() const {
    const QScreen* s = screen();
    const TwipScale base =
        s ? TwipScale::forDpi(s->logicalDotsPerInchX(), s->logicalDotsPerInchY()) : TwipScale{};

    // Texts the controls must show whole: the widest a value of its kind usually gets.
    QString dateSample;
    for (int month = 1; month <= 12; ++month) {
        const QDateTime t(QDate(2028, month, 28), QTime(22, 58, 58), Qt::UTC);
        const QString text =
            m_session.dateTimeText().fromUnixTime(static_cast<double>(t.toSecsSinceEpoch()));
        if (textWidth(m_values[at(wideValueIndex)], text) >
            textWidth(m_values[at(wideValueIndex)], dateSample))
            dateSample = text;
    }
    const QString numberSample = m_session.numberText().twoDecimals(-88888.88);

    double wide = 1.0;
    double tall = 1.0;
    auto fitX = [&](int pixels, double twips) { wide = std::max(wide, pixels / (twips * base.x)); };
    auto fitY = [&](int pixels, double twips) { tall = std::max(tall, pixels / (twips * base.y)); };

    for (int i = 0; i < ParameterTable::count; ++i) {
        fitX(m_selectors[at(i)]->sizeHint().width(), selectorWidth);
        if (hasUnitLabel(i))
            fitX(textWidth(m_units[at(i)], m_units[at(i)]->text()), unitWidth);
    }
    fitX(lineEditWidth(m_values[0], numberSample), valueWidth);
    fitX(lineEditWidth(m_values[at(wideValueIndex)], dateSample), wideValueWidth);
    fitX(textWidth(m_pathLabel, QStringLiteral("AAAAA -> AAAAAA")), 1815);
    fitX(textWidth(m_obcLabel, QStringLiteral("OBC Time: ") + dateSample), 3255);
    fitX(textWidth(m_rxCaption, m_rxCaption->text()), 855);
    fitX(textWidth(m_rxTimeLabel, QStringLiteral("2028-12-28 22:58:58")), 1935);
    fitX(m_barToggle->sizeHint().width(), 375);
    fitX(lineEditWidth(m_counter, QStringLiteral("#1000 / 1000")), 975);
    fitY(lineEditHeight(m_statusLine), 285);
    // The group captions must clear the first row below them.
    fitY(QFontMetrics(m_beaconGroup->font()).height(), 240);
    fitY(QFontMetrics(m_chartFrame->font()).height(), 240);

    return {base.x * wide, base.y * tall};
}

namespace {

// Where a group box's contents begin below its caption, for a caption like `caption`.
int contentsTop(QGroupBox* group, const QString& caption) {
    const QString title = group->title();
    group->setTitle(caption);
    group->ensurePolished();
    const int top = group->contentsRect().top();
    group->setTitle(title);
    return top;
}

QRect moved(QRect r, int dy, int dh = 0) {
    r.translate(0, dy);
    r.setHeight(r.height() + dh);
    return r;
}

} // namespace

void MainWindow::placeControls() {
    const TwipScale& s = m_scale;

    // The grid rows of the two groups: a value box as high as its text needs, a selector
    // centred on it, and a small gap between rows; the first row below the group's caption.
    // Where that needs more room than the design, the groups grow and everything below them
    // moves down.
    int selectorPx = s.py(selectorHeight);
    for (const QRadioButton* selector : m_selectors)
        selectorPx = std::max(selectorPx, selector->sizeHint().height());
    const int boxPx = std::max(s.py(valueHeight), lineEditHeight(m_values[0]));
    const int unitPx = std::max(s.py(unitHeight), QFontMetrics(m_values[0]->font()).height());
    const int gap = std::max(1, s.py(30));
    const int designPitch = s.py(rowTop[1] - rowTop[0]);
    const int pitch = std::max(designPitch, std::max(selectorPx, boxPx) + gap);
    const int firstRow =
        std::max(s.py(rowTop[0]), contentsTop(m_beaconGroup, m_beaconGroup->title()) + gap);
    const int extraTop = firstRow - s.py(rowTop[0]);
    const int extraBox = boxPx - s.py(valueHeight);
    const int beaconExtra = extraTop + 5 * (pitch - designPitch) + extraBox;
    const int statusExtra = extraTop + 3 * (pitch - designPitch) + extraBox;
    const int belowGroups = beaconExtra + statusExtra;

    m_beaconGroup->setGeometry(moved(s.rect(120, 120, 10095, 1815), 0, beaconExtra));
    m_statusGroup->setGeometry(moved(s.rect(120, 2040, 10095, 1335), beaconExtra, statusExtra));
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Cell cell = cells[at(i)];
        const int left = columnLeft[at(cell.column)];
        const int top = firstRow + cell.row * pitch;
        auto place = [&](QWidget* w, int x, int width, int height) {
            const QRect r = s.rect(x, 0, width, 0);
            w->setGeometry(r.x(), top + (boxPx - height) / 2, r.width(), height);
        };
        place(m_selectors[at(i)], left, selectorWidth, selectorPx);
        place(m_values[at(i)], left + valueOffset,
              i == wideValueIndex ? wideValueWidth : valueWidth, boxPx);
        if (hasUnitLabel(i))
            place(m_units[at(i)], left + unitOffset, unitWidth, unitPx);
    }

    const int lineHeight = std::max(s.py(255), QFontMetrics(m_pathLabel->font()).height());
    auto onPathLine = [&](QLabel* label, int left, int width) {
        label->setGeometry(moved(s.rect(left, 3480, width, 0), belowGroups, lineHeight));
    };
    onPathLine(m_pathLabel, 120, 1815);
    onPathLine(m_obcLabel, 3840, 3255);
    onPathLine(m_rxCaption, 7320, 855);
    onPathLine(m_rxTimeLabel, 8280, 1935);

    // The chart below the frame's caption (measured with a caption, since it has none yet).
    const int chartTop =
        std::max(s.py(240), contentsTop(m_chartFrame, QStringLiteral("Battery Voltage (V)")) + 1);
    const int chartExtra = chartTop - s.py(240);
    const int belowChart = belowGroups + chartExtra;
    m_chartFrame->setGeometry(moved(s.rect(120, 3840, 10095, 4455), belowGroups, chartExtra));
    m_chart->setGeometry(moved(s.rect(120, 240, 9855, 4095), chartExtra));
    // The toggle keeps its bottom edge where the design has it, whatever its height.
    const QRect toggle = moved(s.rect(9600, 4080, 375, 255), chartExtra);
    const int toggleHeight = std::max(toggle.height(), m_barToggle->sizeHint().height());
    m_barToggle->setGeometry(toggle.x(), toggle.bottom() + 1 - toggleHeight, toggle.width(),
                             toggleHeight);

    m_snapshotButton->setGeometry(moved(s.rect(120, 8400, 495, 315), belowChart));
    m_statusLine->setGeometry(moved(s.rect(720, 8400, 6855, 285), belowChart));
    m_counter->setGeometry(moved(s.rect(7800, 8400, 975, 285), belowChart));
    m_navigator->setGeometry(moved(s.rect(8880, 8400, 1335, 375), belowChart));

    // A fixed window: the client area by the design, the menu bar above it.
    m_client->setFixedSize(s.px(clientWidth), s.py(clientHeight) + belowChart);
    setFixedSize(sizeHint());
}

// --- Panel ----------------------------------------------------------------------------------

// The label shows `text`; screen readers hear `spoken` (the text without a caption of its own)
// after the label's name.
void MainWindow::setLabelText(QLabel* label, const QString& text, const QString& spoken) {
    label->setText(text);
    label->setAccessibleDescription(spoken);
}

void MainWindow::setLabelText(QLabel* label, const QString& text) {
    setLabelText(label, text, text);
}

void MainWindow::setValueBoxColour(int i, const QColor& colour) {
    setColour(m_values[at(i)], QPalette::Base, colour);
}

void MainWindow::SelectParameter(int i) {
    if (i < 0 || i >= ParameterTable::count)
        return;
    m_session.selectedParameter = i;

    const QString caption = m_selectors[at(i)]->text();
    const QString unit = hasUnitLabel(i) ? m_units[at(i)]->text() : QString();
    m_chartFrame->setTitle(
        unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")"));
    m_chart->setAccessibleDescription(m_chartFrame->title());

    for (int j = 0; j < ParameterTable::count; ++j) {
        if (j != i)
            setValueBoxColour(j, Qt::white);
    }
    // The two frames form one exclusive group: choosing i clears every other selector.
    m_selectors[at(i)]->setChecked(true);
    setValueBoxColour(i, selectedYellow);

    ShowRecord();
    m_chart->DrawTrend(i, m_barToggle->isChecked());
}

void MainWindow::clearPanel() {
    for (QLineEdit* box : m_values)
        box->clear();
    for (QLabel* label : {m_pathLabel, m_obcLabel, m_rxTimeLabel})
        setLabelText(label, QString());
    m_shownRecord = 0;
}

void MainWindow::ShowRecord() {
    const int n = m_navigator->value();
    // Positions beyond the batch (a batch without beacons) have nothing to show.
    if (n < 1 || n > m_session.recordCount()) {
        clearPanel();
        return;
    }
    for (int i = 0; i < ParameterTable::count; ++i) {
        m_values[at(i)]->setText(m_session.displayText(n, i));
        m_values[at(i)]->setCursorPosition(0);
    }
    setLabelText(m_pathLabel, m_session.path(n));
    const QString obcTime = m_session.obcTime(n);
    setLabelText(m_obcLabel, QStringLiteral("OBC Time: ") + obcTime, obcTime);
    setLabelText(m_rxTimeLabel, m_session.rxTime(n));
    m_shownRecord = n;
}

void MainWindow::NavigatorChanged() {
    const int count = m_session.recordCount();
    {
        // A smaller maximum pulls the position down with it; that is no move of its own.
        const QSignalBlocker quiet(m_navigator);
        m_navigator->setMaximum(std::max(count, 1));
    }
    const int position = m_navigator->value();
    if (position > count)
        return;
    m_counter->setText(QStringLiteral("#%1 / %2").arg(position).arg(count));
    m_navigator->setAccessibleDescription(
        QStringLiteral("Record %1 of %2").arg(position).arg(count));
    ShowRecord();
}

// --- Session notifications ------------------------------------------------------------------

void MainWindow::busyPointer(bool busy) {
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++m_busyDepth;
    } else if (m_busyDepth > 0) {
        QApplication::restoreOverrideCursor();
        --m_busyDepth;
    }
}

void MainWindow::fileLoaded() {
    SelectParameter(firstParameterShown);
    m_selectors[at(firstParameterShown)]->setChecked(true);
    NavigatorChanged();
}

void MainWindow::batchStarted() {
    clearPanel();
}

void MainWindow::statusText(const QString& text) {
    // Screen readers hear the line when its text changes; a report that repeats the one before
    // ("... has been written" twice) is news as well, so the line is emptied first.
    if (text == m_statusLine->text())
        m_statusLine->clear();
    m_statusLine->setText(text);
    m_statusLine->setCursorPosition(0);
}

void MainWindow::userMessage(const QString& text, const QString& title, MessageIcon icon) {
    m_dialogs->showMessage(text, title, icon);
}

void MainWindow::letEventsRun() {
    QCoreApplication::processEvents();
}

// --- Commands -------------------------------------------------------------------------------

void MainWindow::runBatch(FileChooser& chooser) {
    if (m_closing)
        return;
    // Commands chosen while the batch lets events run (another batch included) may replace
    // the batch; the loader notices through the batch generation and stops reading.
    OpenKissFiles(m_session, chooser);
}

void MainWindow::openKissFiles() {
    runBatch(*m_dialogs);
}

void MainWindow::openDroppedFiles(const QStringList& paths) {
    FixedFileChooser chooser(paths);
    runBatch(chooser);
}

void MainWindow::openFiles(const QStringList& paths) {
    QStringList full;
    for (const QString& path : paths)
        full.append(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())));
    openDroppedFiles(full);
}

void MainWindow::writeCsvFile() {
    WriteCsvFile(m_session);
}

void MainWindow::writeTlmFile() {
    WriteTlmFile(m_session, shownRecord());
}

void MainWindow::saveSnapshot() {
    SaveWindowSnapshot(*this, m_session);
}

void MainWindow::showInfo() {
    if (!m_about) {
        m_about = new AboutBox(this);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void MainWindow::exitProgram() {
    m_closing = true;
    // A batch that is loading stops at its next file instead of reading on after "Exit".
    ++m_session.batchGeneration;
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_closing = true;
    ++m_session.batchGeneration;
    if (m_about)
        m_about->close();
    event->accept();
}

// --- Drag and drop --------------------------------------------------------------------------

namespace {

// The local files of a drag, or nothing when it carries anything else.
QStringList droppedFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (!url.isLocalFile() || !QFileInfo(path).isFile())
            return {};
        paths.append(QDir::toNativeSeparators(path));
    }
    return paths;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = droppedFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // The batch lets events run between its files; it starts once the drop itself is over.
    QMetaObject::invokeMethod(
        this, [this, paths] { openDroppedFiles(paths); }, Qt::QueuedConnection);
}
