#include "mainwindow.h"

#include "config/settings.h"
#include "intake/batchloader.h"
#include "intake/livesession.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "output/tlmreport.h"
#include "text/nativefile.h"
#include "text/pathtext.h"
#include "ui/aboutbox.h"
#include "ui/accessibility.h"
#include "ui/modemchoice.h"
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
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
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
// A batch shows its progress once it has taken this long.
constexpr qint64 progressAfterMs = 500;
// A live session redraws the chart at most this often: a chart of a million records takes
// tens of milliseconds, and beacons may come a thousand a second.
constexpr int liveChartIntervalMs = 250;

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

    m_chartRedraw.setSingleShot(true);
    m_chartRedraw.setInterval(liveChartIntervalMs);
    connect(&m_chartRedraw, &QTimer::timeout, this, [this] { m_chart->recordsAdded(); });
    m_liveStatusTicker.setInterval(1000);
    connect(&m_liveStatusTicker, &QTimer::timeout, this, &MainWindow::onLiveStatus);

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
    m_stopLoading =
        file->addAction(QStringLiteral("S&top Loading"), this, &MainWindow::stopLoading);
    m_stopLoading->setObjectName(QStringLiteral("MenuFileStopLoading"));
    m_stopLoading->setShortcut(QKeySequence(Qt::Key_Escape));
    m_stopLoading->setEnabled(false);
    file->addSeparator();
    QAction* connectModem =
        file->addAction(QStringLiteral("&Connect to Modem..."), this, &MainWindow::connectToModem);
    connectModem->setObjectName(QStringLiteral("MenuFileConnect"));
    QAction* follow =
        file->addAction(QStringLiteral("&Follow Log..."), this, &MainWindow::followLog);
    follow->setObjectName(QStringLiteral("MenuFileFollow"));
    QAction* record = file->addAction(QStringLiteral("Record &Live Session..."), this,
                                      &MainWindow::recordLiveSession);
    record->setObjectName(QStringLiteral("MenuFileRecord"));
    m_stopLive = file->addAction(QStringLiteral("&Stop Live"), this, &MainWindow::stopLive);
    m_stopLive->setObjectName(QStringLiteral("MenuFileStopLive"));
    m_stopLive->setEnabled(false);
    file->addSeparator();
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

    // Over the end of the status line while a long batch is read.
    m_progress = new QProgressBar(client);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setAccessibleName(QStringLiteral("Loading progress"));
    m_progress->setFont(normal);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->hide();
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
    // Nothing of the batch before stays on screen while the new one loads.
    m_panel->clear();
    m_chart->clear();
    m_navigator->clearCounter();
    m_batchClock.start();
}

void MainWindow::statusReported(const QString& report) {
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

void MainWindow::readProgress(qint64 bytesRead, qint64 bytesTotal) {
    if (m_loadingDepth == 0 || m_batchClock.elapsed() < progressAfterMs)
        return;
    if (bytesTotal <= 0 || bytesRead > bytesTotal) {
        // A pipe tells no size: a bar that only says the batch is still being read.
        m_progress->setRange(0, 0);
        m_progress->setAccessibleDescription(QStringLiteral("%1 MB read").arg(bytesRead >> 20));
    } else {
        m_progress->setRange(0, 1000);
        m_progress->setValue(static_cast<int>(bytesRead * 1000 / bytesTotal));
        m_progress->setAccessibleDescription(
            QStringLiteral("%1 %").arg(bytesRead * 100 / bytesTotal));
    }
    m_progress->show();
}

// --- Commands -------------------------------------------------------------------------------

void MainWindow::runBatch(FileChooser& chooser) {
    if (m_closing)
        return;
    // Opening files ends a live session first; its records and recording are complete.
    stopLive();
    // Commands chosen while the batch lets events run (another batch included) may replace
    // the batch; the loader notices through the batch generation and stops reading.
    ++m_loadingDepth;
    m_stopLoading->setEnabled(true);
    const BatchResult result = OpenKissFiles(m_session, chooser);
    if (--m_loadingDepth == 0) {
        m_stopLoading->setEnabled(false);
        m_progress->hide();
    }
    if (m_stopRequested && m_loadingDepth == 0) {
        // Stopped by the user: what was read is the batch, shown as a loaded one.
        m_stopRequested = false;
        if (!m_closing) {
            fileLoaded();
            m_session.reportStatus(
                QStringLiteral("loading stopped: %1 beacons read").arg(m_session.recordCount()));
        }
        return;
    }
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
    if (refusedAsInput(*chosen))
        return;
    const Result<> saved = m_chart->saveImage(*chosen);
    if (saved.ok())
        m_session.reportStatus(path + QStringLiteral(" has been written"));
    else
        m_session.reportStatus(path + QStringLiteral(" could not be written: ") + saved.error);
}

bool MainWindow::refusedAsInput(const QString& output) {
    // The one rule for an output that is an input, as for the exports and the snapshot.
    if (refuseInputs(output, m_session.batchList()).ok())
        return false;
    m_session.reportStatus(inputFileRefusal(QDir::toNativeSeparators(output)));
    return true;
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
    stopLive();
    // A batch that is loading stops at its next file instead of reading on after "Exit".
    m_session.abandonBatch();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_closing = true;
    stopLive();
    m_session.abandonBatch();
    if (m_about)
        m_about->close();
    event->accept();
}

void MainWindow::stopLoading() {
    if (m_loadingDepth == 0)
        return;
    m_stopRequested = true;
    m_session.abandonBatch(); // the loader stops at its next look
}

// --- Live pass ------------------------------------------------------------------------------

void MainWindow::connectToModem() {
    const std::optional<ModemChoice> choice = m_dialogs->chooseModem(ModemChoice::last());
    if (!choice)
        return;
    choice->remember();
    std::unique_ptr<LiveSource> source;
    if (choice->serial) {
        source = ModemConnection::serial(choice->device, choice->baud);
    } else {
        const auto address = ModemConnection::parseTcpAddress(choice->tcpAddress());
        if (!address) {
            m_session.reportStatus(choice->tcpAddress() + QStringLiteral(" is no host and port"));
            return;
        }
        source = ModemConnection::tcp(*address);
    }
    startLive(std::move(source), QString());
}

void MainWindow::followLog() {
    m_dialogs->setStartFolder(RecentBatches().lastFolder());
    const std::optional<QString> log = m_dialogs->chooseLogToFollow();
    if (!log)
        return;
    if (!m_recordingPath.isEmpty() && isSameFile(m_recordingPath, *log)) {
        m_session.reportStatus(QDir::toNativeSeparators(*log) +
                               QStringLiteral(" is the log being recorded; it is not followed"));
        return;
    }
    startLive(std::make_unique<FollowedLog>(*log), *log);
}

void MainWindow::recordLiveSession() {
    QString suggested = m_recordingPath;
    if (suggested.isEmpty())
        suggested = QDir(RecentBatches().lastFolder().isEmpty() ? QDir::homePath()
                                                                : RecentBatches().lastFolder())
                        .filePath(QDateTime::currentDateTimeUtc().toString(
                            QStringLiteral("yyyyMMdd-HHmm'.kss'")));
    const std::optional<QString> chosen = m_dialogs->chooseRecording(suggested);
    if (!chosen)
        return;
    const QString path = QDir::toNativeSeparators(*chosen);
    // Never into a file being read: a followed log would read its own copy without end.
    if (refusedAsInput(*chosen))
        return;
    m_recordingPath = *chosen;
    m_liveProblem.clear();
    if (!m_live) {
        m_session.reportStatus(QStringLiteral("the next live session is recorded to ") + path);
        return;
    }
    const Result<> opened = m_live->startRecording(m_recordingPath);
    if (!opened.ok()) {
        m_liveProblem = path + QStringLiteral(" could not be written: ") + opened.error;
        m_recordingPath.clear();
    } else if (m_session.batchList().isEmpty()) {
        m_session.beginFile(m_recordingPath); // the exports are named after the recording
    }
    onLiveStatus();
}

void MainWindow::startLive(std::unique_ptr<LiveSource> source, const QString& followedLog) {
    if (m_closing)
        return;
    stopLive();
    // A batch still loading gives way: it sees the new batch and stops reading.
    m_session.beginBatch();
    batchStarted();
    m_session.setBatchList(followedLog.isEmpty() ? QStringList{} : QStringList{followedLog});
    m_session.beginFile(followedLog.isEmpty() ? m_recordingPath : followedLog);
    NavigatorChanged();
    m_live = std::make_unique<LiveSession>(m_session, std::move(source));
    // An operator's pass goes on through a modem restart or a loose cable.
    m_live->setReconnect(true);
    m_liveProblem.clear();
    if (!m_recordingPath.isEmpty()) {
        const Result<> opened = m_live->startRecording(m_recordingPath);
        if (!opened.ok())
            m_liveProblem = QDir::toNativeSeparators(m_recordingPath) +
                            QStringLiteral(" could not be written: ") + opened.error;
    }
    connect(m_live.get(), &LiveSession::beaconsAdded, this, &MainWindow::onLiveBeacons);
    connect(m_live.get(), &LiveSession::statusChanged, this, &MainWindow::onLiveStatus);
    connect(m_live.get(), &LiveSession::recordingFailed, this, [this](const QString& reason) {
        m_liveProblem = reason;
        onLiveStatus();
    });
    connect(m_live.get(), &LiveSession::finished, this, &MainWindow::onLiveFinished);
    m_live->start();
    m_liveStatusTicker.start();
    updateLiveActions();
    onLiveStatus();
}

void MainWindow::stopLive() {
    if (!m_live)
        return;
    m_live->stop(); // finished() tidies up
    if (m_live)     // it had ended already
        onLiveFinished();
}

void MainWindow::onLiveBeacons(int first, int last) {
    const int before = first - 1;
    // Panel and navigator follow the newest beacon while the user is on the last record, and
    // stay where the user put them otherwise.
    const bool followNewest = before == 0 || m_navigator->position() >= before;
    if (before == 0) {
        // The first beacons: chosen parameter, panel and chart as for a loaded file.
        m_navigator->setCount(last);
        m_navigator->setPosition(last);
        fileLoaded();
        return;
    }
    m_navigator->setCount(last);
    if (followNewest)
        m_navigator->setPosition(last);
    NavigatorChanged();
    if (!m_chartRedraw.isActive())
        m_chartRedraw.start();
}

void MainWindow::onLiveStatus() {
    if (!m_live)
        return;
    QString text = m_live->statusText();
    if (!m_recordingPath.isEmpty() && m_liveProblem.isEmpty())
        text += (m_live->state() == LiveSession::State::Ended ? QStringLiteral(", recorded to ")
                                                              : QStringLiteral(", recording to ")) +
                QFileInfo(m_recordingPath).fileName();
    if (!m_liveProblem.isEmpty())
        text += QStringLiteral("; ") + m_liveProblem;
    if (text != m_statusLine->text())
        m_session.reportStatus(text);
}

void MainWindow::onLiveFinished() {
    if (!m_live)
        return;
    m_chartRedraw.stop();
    m_liveStatusTicker.stop();
    m_chart->recordsAdded(); // the last beacons too
    onLiveStatus();
    // Deleted once its own signal has returned.
    LiveSession* ended = m_live.release();
    ended->disconnect(this);
    ended->deleteLater();
    updateLiveActions();
}

void MainWindow::updateLiveActions() {
    m_stopLive->setEnabled(m_live != nullptr);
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
