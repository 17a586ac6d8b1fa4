#include "mainwindow.h"

#include "archive/livearchiver.h"
#include "config/modemchoice.h"
#include "config/recentbatches.h"
#include "config/settings.h"
#include "intake/batchloader.h"
#include "intake/livesession.h"
#include "output/csvexport.h"
#include "output/tlmreport.h"
#include "text/filesystem.h"
#include "text/pathtext.h"
#include "ui/aboutbox.h"
#include "ui/accessibility.h"
#include "ui/archivecommands.h"
#include "ui/batchrunner.h"
#include "ui/droppedfiles.h"
#include "ui/healthview.h"
#include "ui/inputrefusal.h"
#include "ui/livecontroller.h"
#include "ui/parameterpanel.h"
#include "ui/recentbatchesmenu.h"
#include "ui/recordnavigator.h"
#include "ui/settingsdialog.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

using namespace design;

namespace {

constexpr int firstParameterShown = 3; // "5V Current", chosen when a file has been loaded

// Between a held report and the live status on one status line.
QString liveStatusSeparator() {
    return QStringLiteral(" \u2014 ");
}

} // namespace

MainWindow::MainWindow(const QString& programDirectory, QWidget* parent)
    : QMainWindow(parent)
    , m_programDirectory(programDirectory)
    , m_dialogs(std::make_unique<PlatformDialogs>(this))
    , m_sources(std::make_unique<BeaconSources>())
    , m_live(std::make_unique<LiveController>(m_session)) {
    m_session.setObserver(this);
    m_archive = new ArchiveCommands(m_session, *m_sources, this);
    m_archive->setDialogs(m_dialogs.get());
    m_live->setDialogs(m_dialogs.get());
    m_live->setStationFiles(
        {QDir(programDirectory).filePath(QStringLiteral("conf.ini")), userSettingsPath()});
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

    m_health = new HealthView(
        m_session, programDirectory, [this] { return m_navigator ? m_navigator->position() : 0; },
        this);
    m_health->setDialogs(m_dialogs.get());
    createMenus();
    m_panel = new ParameterPanel(m_client, this);
    connect(m_panel, &ParameterPanel::parameterChosen, this, &MainWindow::SelectParameter);
    createChartFrame(m_client);
    createBottomRow(m_client);
    m_batches = new BatchRunner(m_session, m_progress, m_stopLoading, this);
    connect(m_chart, &TrendChart::recordClicked, m_navigator, &RecordNavigator::setPosition);
    connect(m_health, &HealthView::recordChosen, m_navigator, &RecordNavigator::setPosition);
    connect(m_health, &HealthView::statesChanged, this, &MainWindow::showHealth);
    connect(m_health, &HealthView::liveSummaryChanged, this, [this] {
        if (m_live->session())
            showLiveStatus(m_liveStatus);
    });
    m_chart->setLimits(m_health->limits());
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
    m_live.reset(); // its last frames still reach the session and the recording
    m_session.setObserver(nullptr);
}

void MainWindow::setDialogs(std::unique_ptr<UserDialogs> dialogs) {
    if (!dialogs)
        return;
    m_dialogs = std::move(dialogs);
    m_live->setDialogs(m_dialogs.get());
    m_health->setDialogs(m_dialogs.get());
    m_archive->setDialogs(m_dialogs.get());
}

const LiveSession* MainWindow::liveSession() const {
    return m_live->session();
}

bool MainWindow::isLoading() const {
    return m_batches->isLoading();
}

// --- Construction ---------------------------------------------------------------------------

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    QAction* open =
        file->addAction(QStringLiteral("&Open Kissfile"), this, &MainWindow::chooseFilesToOpen);
    open->setObjectName(QStringLiteral("MenuFileOpen"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_recent = new RecentBatchesMenu(file);
    connect(m_recent, &RecentBatchesMenu::batchChosen, this, &MainWindow::openRecentBatch);
    QAction* openArchive =
        file->addAction(QStringLiteral("Open &Archive..."), this, &MainWindow::openArchive);
    openArchive->setObjectName(QStringLiteral("MenuFileOpenArchive"));
    QAction* importArchive = file->addAction(QStringLiteral("&Import into Archive..."), this,
                                             &MainWindow::importIntoArchive);
    importArchive->setObjectName(QStringLiteral("MenuFileImportArchive"));
    // Triggered through the batch runner, which disables it while no batch loads.
    m_stopLoading = file->addAction(QStringLiteral("S&top Loading"));
    m_stopLoading->setObjectName(QStringLiteral("MenuFileStopLoading"));
    m_stopLoading->setShortcut(QKeySequence(Qt::Key_Escape));
    file->addSeparator();
    createLiveCommands(file);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"), this, &MainWindow::exitProgram);
    exit->setObjectName(QStringLiteral("MenuFileExit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* tlm = menuBar()->addMenu(QStringLiteral("&TLM File"));
    tlm->setObjectName(QStringLiteral("MnuSettings"));
    QAction* csv =
        tlm->addAction(QStringLiteral("Write &CSV File"), this, &MainWindow::exportCsvTable);
    csv->setObjectName(QStringLiteral("WriteCSVFile"));
    QAction* report =
        tlm->addAction(QStringLiteral("Write T&LM File"), this, &MainWindow::exportTlmReport);
    report->setObjectName(QStringLiteral("WriteTLMFile"));
    m_health->createMenu(menuBar());

    QMenu* tools = menuBar()->addMenu(QStringLiteral("T&ools"));
    tools->setObjectName(QStringLiteral("MnuTools"));
    QAction* settings =
        tools->addAction(QStringLiteral("&Settings..."), this, &MainWindow::showSettings);
    settings->setObjectName(QStringLiteral("MenuSettings"));

    // A top-level entry without a submenu: it acts when clicked.
    QAction* info = menuBar()->addAction(QStringLiteral("&Info"), this, &MainWindow::showInfo);
    info->setObjectName(QStringLiteral("MnuInfo"));
}

void MainWindow::createLiveCommands(QMenu* file) {
    LiveController* live = m_live.get();
    QAction* connectModem = file->addAction(QStringLiteral("&Connect to Modem..."), live,
                                            &LiveController::connectToModem);
    connectModem->setObjectName(QStringLiteral("MenuFileConnect"));
    QAction* follow =
        file->addAction(QStringLiteral("&Follow Log..."), live, &LiveController::followLog);
    follow->setObjectName(QStringLiteral("MenuFileFollow"));
    QAction* record = file->addAction(QStringLiteral("Record &Live Session..."), live,
                                      &LiveController::recordLiveSession);
    record->setObjectName(QStringLiteral("MenuFileRecord"));
    // Stopping is the user's next command: a report held before the live status goes.
    QAction* stopLive = file->addAction(QStringLiteral("&Stop Live"), this, [this] {
        m_heldReport.clear();
        m_live->stopLive();
    });
    stopLive->setObjectName(QStringLiteral("MenuFileStopLive"));
    stopLive->setEnabled(false);
    connect(live, &LiveController::runningChanged, stopLive, &QAction::setEnabled);
    connect(live, &LiveController::runningChanged, m_health, &HealthView::setLiveRunning);
    connect(live, &LiveController::beaconsArrived, m_health, &HealthView::beaconsAdded);

    connect(live, &LiveController::batchStarted, this, [this] {
        batchStarted();
        NavigatorChanged();
    });
    connect(live, &LiveController::runningChanged, this, [this](bool running) {
        if (running && m_live->session())
            m_sources->live(m_live->session()->source().name(), m_live->archiver().station());
    });
    connect(live, &LiveController::beaconsArrived, this, &MainWindow::showArrivedBeacons);
    connect(live, &LiveController::chartDue, this, [this] { m_chart->recordsAdded(); });
    connect(live, &LiveController::statusChanged, this, &MainWindow::showLiveStatus);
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

    // Over the end of the status line while a long batch is read (shown by the batch runner).
    m_progress = new QProgressBar(client);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setAccessibleName(QStringLiteral("Loading progress"));
    m_progress->setFont(normal);

    m_sourcesLabel = new QLabel(client);
    m_sourcesLabel->setObjectName(QStringLiteral("LabelSources"));
    m_sourcesLabel->setFont(normal);
    m_sourcesLabel->setAccessibleName(QStringLiteral("Sources"));
    m_sourcesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    QRect progress = status;
    progress.setLeft(status.right() + 1 - status.width() / 3);
    m_progress->setGeometry(progress);

    // The sources below the bottom row; the design's controls stay where they are.
    const QRect sources = moved(s.rect(sourcesLabel), belowChart);
    const int sourcesHeight =
        std::max(sources.height(), QFontMetrics(m_sourcesLabel->font()).height() + 2);
    m_sourcesLabel->setGeometry(sources.x(), sources.y(), sources.width(), sourcesHeight);

    // A fixed window: the client area by the design, the menu bar above it.
    m_client->setFixedSize(s.px(clientWidth), sources.y() + sourcesHeight + s.py(belowSources));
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
    chooseParameter(i);
    ShowRecord();
}

void MainWindow::chooseParameter(int i) {
    m_chartFrame->setTitle(m_panel->chartCaption(i));
    m_chart->setAccessibleDescription(m_chartFrame->title());
    m_panel->select(i);
    m_chart->DrawTrend(i, m_barToggle->isChecked());
}

void MainWindow::ShowRecord() {
    const int k = m_navigator->position();
    m_panel->showRecord(m_session, k);
    const bool shown = k >= 1 && k <= m_session.recordCount();
    for (int i = 0; i < ParameterTable::count; ++i)
        m_panel->showState(i, shown ? m_health->state(k, i) : HealthState::Ok,
                           shown ? m_health->describe(k, i) : QString());
    showSources(shown ? k : 0);
}

void MainWindow::showSources(int k) {
    // Read when shown, for this beacon only: an archive's sources are not gathered up front.
    const BeaconSources::Shown sources = m_sources->describe(k);
    const QString text = QFontMetrics(m_sourcesLabel->font())
                             .elidedText(sources.text, Qt::ElideMiddle, m_sourcesLabel->width());
    m_sourcesLabel->setText(text);
    m_sourcesLabel->setToolTip(sources.detail);
    m_sourcesLabel->setAccessibleDescription(sources.text);
}

void MainWindow::showHealth() {
    m_chart->setLimits(m_health->limits());
    if (m_panel->shownRecord() > 0)
        ShowRecord();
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
    m_sources->fileRead(m_session.inputPath(), m_session.recordCount());
    m_health->batchLoaded();
    SelectParameter(firstParameterShown);
    NavigatorChanged();
}

void MainWindow::batchStarted() {
    m_heldReport.clear();
    // Nothing of the batch before stays on screen while the new one loads.
    m_sources->clear();
    showSources(0);
    m_panel->clear();
    m_chart->clear();
    m_navigator->clearCounter();
    m_batches->batchStarted();
    m_health->batchStarted();
}

void MainWindow::statusReported(const QString& report) {
    // A file name that is not UTF-8 shows its bytes as "\xFF" (readableText).
    QString text = readableText(report);
    if (!m_reportingLive && m_live->session()) {
        // A command's report during a pass (a refusal, a failure, a file written) stays before
        // the live status, which changes every second, until the user's next command.
        m_heldReport = text;
        if (!m_liveLine.isEmpty())
            text += liveStatusSeparator() + m_liveLine;
    }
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

void MainWindow::readProgress(qint64 bytesRead, qint64 bytesTotal) {
    m_batches->showProgress(bytesRead, bytesTotal);
}

// --- Commands -------------------------------------------------------------------------------

void MainWindow::runBatch(FileChooser& chooser) {
    if (m_closing)
        return;
    // A Cancel reads the batch's files again; a live pass and a batch opened from the archive
    // have none, so for them a Cancel must leave what is shown alone. The pass goes on while
    // the user chooses: only chosen files end it (its records and recording complete) and
    // begin the batch.
    const bool withoutFiles = m_session.batchList().isEmpty() && m_session.recordCount() > 0;
    if (m_live->session() || withoutFiles) {
        const std::optional<QStringList> chosen = chooser.chooseFiles();
        if (!chosen || m_closing)
            return;
        if (m_live->session())
            m_live->stopLive();
        FixedFileChooser files(*chosen);
        runChosenBatch(files);
        return;
    }
    runChosenBatch(chooser);
}

void MainWindow::runChosenBatch(FileChooser& chooser) {
    const BatchRunner::Outcome outcome = m_batches->run(chooser);
    if (m_closing)
        return;
    if (outcome == BatchRunner::Outcome::Stopped) {
        // Stopped by the user: what was read is the batch, shown as a loaded one.
        fileLoaded();
        m_session.reportStatus(
            QStringLiteral("loading stopped: %1 beacons read").arg(m_session.recordCount()));
    } else if (outcome == BatchRunner::Outcome::Read) {
        m_recent->add(m_session.batchList());
    }
}

void MainWindow::chooseFilesToOpen() {
    m_dialogs->setStartFolder(m_recent->lastFolder());
    runBatch(*m_dialogs);
}

void MainWindow::openRecentBatch(int k) {
    const QStringList batch = m_recent->batch(k);
    if (batch.isEmpty())
        return;
    FixedFileChooser chooser(batch);
    runBatch(chooser);
}

void MainWindow::clearRecentBatches() {
    m_recent->clear();
}

void MainWindow::openArchive() {
    if (m_closing)
        return;
    // As with files: a live pass ends only once something was chosen, its last beacons
    // archived with it.
    m_archive->openArchive([this] {
        m_heldReport.clear();
        m_live->stopLive();
    });
}

void MainWindow::importIntoArchive() {
    if (m_closing)
        return;
    m_archive->importIntoArchive(this);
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
void MainWindow::exportCsvTable() {
    (void)WriteCsvFile(m_session);
}

void MainWindow::exportTlmReport() {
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
    if (refusedAsInput(m_session, *chosen))
        return;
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

void MainWindow::showSettings() {
    // Window-modal but not a nested event loop: a live pass goes on while it is open.
    if (!m_settings) {
        m_settings =
            new SettingsDialog(QDir(m_programDirectory).filePath(QStringLiteral("conf.ini")),
                               userSettingsPath(), this);
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_settings, &SettingsDialog::saved, m_live.get(), &LiveController::sharingChanged);
        m_settings->open();
    }
    m_settings->raise();
    m_settings->activateWindow();
}

void MainWindow::exitProgram() {
    m_closing = true;
    m_live->shutDown();
    // A batch that is loading stops at its next file instead of reading on after "Exit".
    m_session.abandonBatch();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_closing = true;
    m_live->shutDown();
    m_session.abandonBatch();
    if (m_about)
        m_about->close();
    event->accept();
}

void MainWindow::stopLoading() {
    m_batches->stopLoading();
}

// --- Live pass ------------------------------------------------------------------------------

void MainWindow::showArrivedBeacons(int first, int last) {
    const int before = first - 1;
    // Panel and navigator follow the newest beacon while the user is on the last record, and
    // stay where the user put them otherwise.
    m_navigator->setCount(last);
    if (before == 0 || m_navigator->position() >= before)
        m_navigator->setPositionQuietly(last);
    // The first beacons: chosen parameter, panel and chart as for a loaded file.
    if (before == 0)
        chooseParameter(firstParameterShown);
    NavigatorChanged();
}

void MainWindow::showLiveStatus(const QString& text) {
    // The live line with the health of the newest beacon ("; 1 yellow, 0 red", a stale link).
    m_liveStatus = text;
    m_liveLine = readableText(text + m_health->liveSummary());
    const QString line =
        m_heldReport.isEmpty() ? m_liveLine : m_heldReport + liveStatusSeparator() + m_liveLine;
    // The ticker repeats the status each second; only a change is news for a screen reader.
    if (readableText(line) == m_statusLine->text())
        return;
    m_reportingLive = true;
    m_session.reportStatus(line);
    m_reportingLive = false;
}

// --- Drag and drop --------------------------------------------------------------------------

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
