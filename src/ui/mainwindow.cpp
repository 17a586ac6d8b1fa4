#include "mainwindow.h"

#include "config/settings.h"
#include "intake/batchloader.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "output/tlmreport.h"
#include "text/nativefile.h"
#include "text/pathtext.h"
#include "ui/aboutbox.h"
#include "ui/accessibility.h"
#include "ui/parameterpanel.h"
#include "ui/recentbatches.h"
#include "ui/recordnavigator.h"
#include "ui/trendchart.h"
#include "ui/uidesign.h"
#include "ui/userdialogs.h"
#include "ui/windowsnapshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

using namespace design;

namespace {

constexpr int firstParameterShown = 3; // "5V Current", chosen when a file has been loaded

QRect moved(QRect r, int dy, int dh = 0) {
    r.translate(0, dy);
    r.setHeight(r.height() + dh);
    return r;
}

// Where a group box's contents begin below its caption, for a caption like `caption`.
int contentsTop(QGroupBox* group, const QString& caption) {
    const QString title = group->title();
    group->setTitle(caption);
    group->ensurePolished();
    const int top = group->contentsRect().top();
    group->setTitle(title);
    return top;
}

} // namespace

MainWindow::MainWindow(const QString& programDirectory, QWidget* parent)
    : QMainWindow(parent)
    , m_dialogs(std::make_unique<PlatformDialogs>(this)) {
    m_session.setObserver(this);
    installAccessibleRoles();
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
    m_panel = new ParameterPanel(m_client, this);
    connect(m_panel, &ParameterPanel::parameterChosen, this, &MainWindow::SelectParameter);
    createChartFrame(m_client);
    createBottomRow(m_client);
    connect(m_chart, &TrendChart::recordClicked, m_navigator, &RecordNavigator::setPosition);
    connect(m_chart->saveAsAction(), &QAction::triggered, this, &MainWindow::saveChartAs);
    connect(m_chart->copyValuesAction(), &QAction::triggered, this, &MainWindow::copyChartValues);
    setTabOrderByGrid();

    // Start-up, in the program's order: reset (captions and units into the panel), default
    // snapshot folder, settings files.
    m_session.ResetTelemetry();
    m_panel->writeCaptionsAndUnits();
    m_session.setImageFolder(defaultSnapshotFolder(
        programDirectory, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)));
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
    m_recentMenu = file->addMenu(QStringLiteral("Open &Recent"));
    m_recentMenu->setObjectName(QStringLiteral("MenuFileRecent"));
    m_recentMenu->setAccessibleName(QStringLiteral("Open Recent"));
    m_recentMenu->setToolTipsVisible(true);
    // Read when the File menu opens: another window of the program may have added a batch.
    connect(file, &QMenu::aboutToShow, this, &MainWindow::fillRecentMenu);
    fillRecentMenu();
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

void MainWindow::createChartFrame(QWidget* client) {
    m_chartFrame = new QGroupBox(client);
    m_chartFrame->setObjectName(QStringLiteral("Frame1"));
    m_chartFrame->setFont(uiFont(chartCaptionPoints, true));

    m_chart = new TrendChart(m_session, m_chartFrame);
    m_chart->setFont(uiFont(normalPoints));
    m_chart->setAccessibleName(QStringLiteral("Trend chart"));

    // The toggle sits in the chart's bottom right corner, above the plot.
    m_barToggle = new QCheckBox(QStringLiteral("B"), m_chartFrame);
    m_barToggle->setObjectName(QStringLiteral("Check1"));
    m_barToggle->setFont(uiFont(normalPoints));
    m_barToggle->setChecked(true);
    m_barToggle->setAccessibleName(QStringLiteral("Bar chart"));
    m_barToggle->setAutoFillBackground(true);
    m_barToggle->raise();
    connect(m_barToggle, &QCheckBox::toggled, this,
            [this](bool bars) { m_chart->DrawTrend(m_panel->selected(), bars); });
}

void MainWindow::createBottomRow(QWidget* client) {
    const QFont normal = uiFont(normalPoints);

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

    m_navigator = new RecordNavigator(client, this);
    connect(m_navigator, &RecordNavigator::moved, this, &MainWindow::NavigatorChanged);
}

void MainWindow::setTabOrderByGrid() {
    // Row by row and left to right through "Beacon", then "Status", then the bottom row.
    std::vector<QWidget*> chain = m_panel->tabChain();
    chain.push_back(m_navigator->bar());
    chain.push_back(m_barToggle);
    chain.push_back(m_snapshotButton);
    for (std::size_t k = 1; k < chain.size(); ++k)
        setTabOrder(chain[k - 1], chain[k]);
}

void MainWindow::applySettings(const QString& programDirectory) {
    Settings defaults;
    defaults.imagePath = m_session.imageFolder();
    defaults.showSnapshotButton = true;
    // The program's conf.ini first, the user's own over it.
    const Settings settings = ReadSettings(
        {QDir(programDirectory).filePath(QStringLiteral("conf.ini")), userSettingsPath()},
        defaults);
    // A new account may have no Pictures folder yet; a folder the settings name is the user's
    // to make.
    if (settings.imagePath == defaults.imagePath)
        QDir().mkpath(settings.imagePath);
    m_session.setImageFolder(settings.imagePath);
    m_snapshotButton->setVisible(settings.showSnapshotButton);
}

TwipScale MainWindow::fitScale() const {
    const QScreen* s = screen();
    ScaleFit fit(s ? TwipScale::forDpi(s->logicalDotsPerInchX(), s->logicalDotsPerInchY())
                   : TwipScale{});
    m_panel->fit(fit, m_session);
    m_navigator->fit(fit);
    fit.width(m_barToggle->sizeHint().width(), barToggle.width);
    fit.height(lineEditHeight(m_statusLine), statusLine.height);
    fit.height(QFontMetrics(m_chartFrame->font()).height(), chartFrameCaption);
    return fit.scale();
}

void MainWindow::placeControls() {
    const TwipScale& s = m_scale;
    const int belowGroups = m_panel->place(s);

    // The chart below the frame's caption (measured with a caption, since it has none yet).
    const int chartTop =
        std::max(s.py(chartFrameCaption),
                 contentsTop(m_chartFrame, QStringLiteral("Battery Voltage (V)")) + 1);
    const int chartExtra = chartTop - s.py(chartFrameCaption);
    const int belowChart = belowGroups + chartExtra;
    m_chartFrame->setGeometry(moved(s.rect(chartFrame), belowGroups, chartExtra));
    m_chart->setGeometry(moved(s.rect(design::chart), chartExtra));
    // The toggle keeps its bottom edge where the design has it, whatever its height.
    const QRect toggle = moved(s.rect(barToggle), chartExtra);
    const int toggleHeight = std::max(toggle.height(), m_barToggle->sizeHint().height());
    m_barToggle->setGeometry(toggle.x(), toggle.bottom() + 1 - toggleHeight, toggle.width(),
                             toggleHeight);

    m_snapshotButton->setGeometry(moved(s.rect(snapshotButton), belowChart));
    const int counterLeft = m_navigator->place(s, belowChart);
    // The status line ends the design's gap before the counter, which may have grown.
    QRect status = moved(s.rect(statusLine), belowChart);
    const int gap = s.px(counter.left) - s.px(statusLine.left + statusLine.width);
    status.setRight(std::min(status.right(), counterLeft - gap - 1));
    m_statusLine->setGeometry(status);

    // A fixed window: the client area by the design, the menu bar above it.
    m_client->setFixedSize(s.px(clientWidth), s.py(clientHeight) + belowChart);
    setFixedSize(sizeHint());
}

// --- Panel ---------------------------------------------------------------------------------

int MainWindow::shownRecord() const {
    return m_panel->shownRecord();
}

int MainWindow::selectedParameter() const {
    return m_panel->selected();
}

void MainWindow::SelectParameter(int i) {
    if (i < 0 || i >= ParameterTable::count)
        return;
    m_chartFrame->setTitle(m_panel->chartCaption(i));
    m_chart->setAccessibleDescription(m_chartFrame->title());
    m_panel->select(i);
    ShowRecord();
    m_chart->DrawTrend(i, m_barToggle->isChecked());
}

void MainWindow::ShowRecord() {
    m_panel->showRecord(m_session, m_navigator->position());
}

void MainWindow::NavigatorChanged() {
    const int count = m_session.recordCount();
    m_navigator->setCount(count);
    const int position = m_navigator->position();
    if (position > count)
        return;
    m_navigator->showPosition(position, count);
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
    NavigatorChanged();
}

void MainWindow::batchStarted() {
    m_panel->clear();
}

void MainWindow::statusText(const QString& report) {
    // A file name that is not UTF-8 shows its bytes as "\xFF" (readableText).
    const QString text = readableText(report);
    // Screen readers hear the line when its text changes; a report that repeats the one before
    // ("... has been written" twice) is news as well, so the line is emptied first.
    if (text == m_statusLine->text())
        m_statusLine->clear();
    m_statusLine->setText(text);
    m_statusLine->setCursorPosition(0);
}

void MainWindow::userMessage(const QString& text, const QString& title, MessageIcon icon) {
    m_dialogs->showMessage(readableText(text), title, icon);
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
    const BatchResult result = OpenKissFiles(m_session, chooser);
    // A batch of which nothing could be read is no batch to come back to.
    if (!result.cancelled && !result.superseded && result.filesRead > 0 && !m_closing) {
        RecentBatches().add(m_session.batchList());
        fillRecentMenu();
    }
}

void MainWindow::openKissFiles() {
    m_dialogs->setStartFolder(RecentBatches().lastFolder());
    runBatch(*m_dialogs);
}

void MainWindow::fillRecentMenu() {
    m_recentMenu->clear();
    const QList<QStringList> batches = RecentBatches().batches();
    const QFontMetrics metrics(m_recentMenu->font());
    for (int k = 1; k <= batches.size(); ++k) {
        const QStringList& files = batches.at(k - 1);
        const QFileInfo first(files.first());
        // "1 a.kss + 2 more - /data/passes": the file, how many more, and their folder.
        QString label = first.fileName();
        if (files.size() > 1)
            label += QStringLiteral(" + %1 more").arg(files.size() - 1);
        label += QStringLiteral(" - ") +
                 metrics.elidedText(QDir::toNativeSeparators(first.absolutePath()), Qt::ElideMiddle,
                                    400);
        label = readableText(label);
        label.replace(QLatin1Char('&'), QStringLiteral("&&")); // no mnemonic inside a name
        const QString text = QStringLiteral("&%1 ").arg(k) + label;
        QAction* entry = m_recentMenu->addAction(text, this, [this, k] { openRecentBatch(k); });
        entry->setObjectName(QStringLiteral("MenuFileRecent%1").arg(k));
        QStringList shown;
        for (const QString& file : files)
            shown.append(readableText(QDir::toNativeSeparators(file)));
        entry->setToolTip(shown.join(QLatin1Char('\n')));
        entry->setStatusTip(shown.join(QStringLiteral("; ")));
    }
    m_recentMenu->addSeparator();
    QAction* clear = m_recentMenu->addAction(QStringLiteral("&Clear List"), this,
                                             &MainWindow::clearRecentBatches);
    clear->setObjectName(QStringLiteral("MenuFileRecentClear"));
    clear->setEnabled(!batches.isEmpty());
    m_recentMenu->menuAction()->setEnabled(!batches.isEmpty());
}

void MainWindow::openRecentBatch(int k) {
    const QList<QStringList> batches = RecentBatches().batches();
    if (k < 1 || k > batches.size())
        return;
    FixedFileChooser chooser(batches.at(k - 1));
    runBatch(chooser);
}

void MainWindow::clearRecentBatches() {
    RecentBatches().clear();
    fillRecentMenu();
}

void MainWindow::openDroppedFiles(const QStringList& paths) {
    FixedFileChooser chooser(paths);
    runBatch(chooser);
}

void MainWindow::openFiles(const QStringList& paths) {
    QStringList full;
    for (const QString& path : paths)
        full.append(QDir::toNativeSeparators(absoluteCleanPath(path)));
    openDroppedFiles(full);
}

// Both commands report in the status line, success and failure alike.
void MainWindow::writeCsvFile() {
    (void)WriteCsvFile(m_session);
}

void MainWindow::writeTlmFile() {
    (void)WriteTlmFile(m_session, shownRecord());
}

void MainWindow::saveChartAs() {
    if (m_chart->parameter() < 0 || m_session.recordCount() == 0) {
        m_session.reportStatus(QStringLiteral("no chart to save"));
        return;
    }
    // Beside the logs, named after the last one and the parameter: "20190213 5V Current.png".
    QString suggested = QStringLiteral("chart.png");
    if (const QString input = m_session.inputPath(); !input.isEmpty()) {
        const QFileInfo log(input);
        QString caption = ParameterTable::row(m_chart->parameter()).captionText();
        caption.replace(QLatin1Char('/'), QLatin1Char('-'));
        suggested = log.absoluteDir().filePath(log.completeBaseName() + QLatin1Char(' ') + caption +
                                               QStringLiteral(".png"));
    }
    const std::optional<QString> chosen = m_dialogs->chooseChartFile(suggested);
    if (!chosen)
        return;
    const QString path = QDir::toNativeSeparators(*chosen);
    // The one rule for an output that is an input, as for the exports and the snapshot.
    if (!refuseInputs(*chosen, m_session.batchList()).ok()) {
        m_session.reportStatus(inputFileRefusal(path));
        return;
    }
    const Result<> saved = m_chart->saveImage(*chosen);
    if (saved.ok())
        m_session.reportStatus(path + QStringLiteral(" has been written"));
    else
        m_session.reportStatus(path + QStringLiteral(" could not be written: ") + saved.error);
}

void MainWindow::copyChartValues() {
    const TrendChart::Values values = m_chart->values();
    if (values.count == 0) {
        m_session.reportStatus(QStringLiteral("no chart values to copy"));
        return;
    }
    QGuiApplication::clipboard()->setText(values.text);
    m_session.reportStatus(QStringLiteral("%1 values of %2 copied")
                               .arg(values.count)
                               .arg(ParameterTable::row(m_chart->parameter()).captionText()));
}

void MainWindow::saveSnapshot() {
    SaveWindowSnapshot(*this, m_session, {m_barToggle, m_snapshotButton});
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
    m_session.abandonBatch();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_closing = true;
    m_session.abandonBatch();
    if (m_about)
        m_about->close();
    event->accept();
}

// --- Drag and drop --------------------------------------------------------------------------

namespace {

// The file a local file URL names. Its percent escapes are the name's bytes, which
// QUrl::toLocalFile() reads as UTF-8 only: a name that is not UTF-8 keeps them here.
QString localFile(const QUrl& url) {
    if (!url.host().isEmpty())
        return url.toLocalFile();
    return pathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
}

// The local files of a drag, or nothing when it carries anything else.
QStringList droppedFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        const QString path = localFile(url);
        if (!fileStatus(path).isRegular)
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
