#pragma once
// The main window Form1: menus, the parameter panel with its navigator over the records of the
// batch, the trend chart frame and the bottom row. It holds the program's one TelemetrySession
// and is the session's observer, so the library's notifications land here.

#include "session/sessionobserver.h"
#include "session/telemetrysession.h"
#include "ui/twipscale.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class AboutBox;
class BatchRunner;
class FileChooser;
class HealthView;
class LiveController;
class LiveSession;
class QAction;
class QProgressBar;
class ParameterPanel;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class RecentBatchesMenu;
class RecordNavigator;
class SettingsDialog;
class TrendChart;
class UserDialogs;

class MainWindow : public QMainWindow, public SessionObserver {
    Q_OBJECT
public:
    // programDirectory: where the program's "conf.ini" is read from (the user's own is read
    // after it) and the default snapshot folder when the user may write there.
    explicit MainWindow(const QString& programDirectory, QWidget* parent = nullptr);
    ~MainWindow() override;

    TelemetrySession& session() { return m_session; }
    const TrendChart& chart() const { return *m_chart; }
    HealthView& health() { return *m_health; }
    const TwipScale& twipScale() const { return m_scale; }
    // Replaces the platform's file dialog and message box (tests answer them directly).
    void setDialogs(std::unique_ptr<UserDialogs> dialogs);

    // The record number the panel shows, 0 when it shows none.
    int shownRecord() const;
    // The parameter chosen last (the chart's), 0 before any.
    int selectedParameter() const;

    void SelectParameter(int i);
    void ShowRecord();
    void NavigatorChanged();

    // SessionObserver
    void busyPointer(bool busy) override;
    void fileLoaded() override;
    void batchStarted() override;
    void statusReported(const QString& text) override;
    void userMessage(const QString& text, const QString& title, MessageIcon icon) override;
    void letEventsRun() override;
    void readProgress(qint64 bytesRead, qint64 bytesTotal) override;

    // The live session running, or nullptr.
    const LiveSession* liveSession() const;
    // Whether a batch is being read now (its progress bar and "Stop Loading").
    bool isLoading() const;

public Q_SLOTS:
    // File > Open Kissfile: asks for files and loads them as one batch.
    void chooseFilesToOpen();
    // Loads `paths` as one batch, exactly as if they had been chosen in the file dialog.
    void openDroppedFiles(const QStringList& paths);
    // The same for files named on the command line; relative names are taken from the working
    // folder, as the dialog answers with full paths.
    void openFiles(const QStringList& paths);
    // Loads the k-th batch of File > Open Recent (1 = the newest) again.
    void openRecentBatch(int k);
    void clearRecentBatches();
    // The trend chart's context menu.
    void saveChartAs();
    void copyChartValues();
    // TLM File > Write CSV File / Write TLM File, beside the batch's last input.
    void exportCsvTable();
    void exportTlmReport();
    void saveSnapshot();
    void showInfo();
    // Tools > Settings...: the station and what is shared (SettingsDialog).
    void showSettings();
    void exitProgram();
    // Ends the reading of a long batch; what was read stays and is shown.
    void stopLoading();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenus();
    void createLiveCommands(QMenu* file);
    void createChartFrame(QWidget* client);
    void createBottomRow(QWidget* client);
    void setTabOrderByGrid();
    void applySettings(const QString& programDirectory);
    TwipScale fitScale() const;
    void placeControls();
    // The chosen parameter's caption, selector and chart, without filling the panel.
    void chooseParameter(int i);
    // Reads the files `chooser` names as the new batch. A live session ends only once files
    // have been chosen; a cancelled choice leaves it running.
    void runBatch(FileChooser& chooser);
    void runChosenBatch(FileChooser& chooser);
    // A live session's beacons: the navigator moves once and the panel is filled once.
    void showArrivedBeacons(int first, int last);
    // The live status on the status line, after a report held there (statusReported).
    void showLiveStatus(const QString& text);
    // New limits or a judged batch: the panel's states and the chart's lines again.
    void showHealth();

    QString m_programDirectory; // where the program's conf.ini is
    TelemetrySession m_session;
    std::unique_ptr<UserDialogs> m_dialogs;
    TwipScale m_scale;
    int m_busyDepth = 0;
    bool m_closing = false;
    QString m_heldReport;         // a command's report during a pass, until the next command
    QString m_liveLine;           // the live part of the status line: the status and its health
    bool m_reportingLive = false; // the status line is being given the live status

    QWidget* m_client = nullptr;
    ParameterPanel* m_panel = nullptr;
    RecordNavigator* m_navigator = nullptr;
    QGroupBox* m_chartFrame = nullptr;       // Frame1
    TrendChart* m_chart = nullptr;           // MSChart1
    QCheckBox* m_barToggle = nullptr;        // Check1
    QPushButton* m_snapshotButton = nullptr; // Command1
    QLineEdit* m_statusLine = nullptr;       // Text4
    QProgressBar* m_progress = nullptr;      // ProgressBar1
    QAction* m_stopLoading = nullptr;        // MenuFileStopLoading
    QPointer<AboutBox> m_about;
    QPointer<SettingsDialog> m_settings;

    RecentBatchesMenu* m_recent = nullptr; // MenuFileRecent
    BatchRunner* m_batches = nullptr;
    HealthView* m_health = nullptr;
    QString m_liveStatus; // the live controller's last status, before the health summary
    // Destroyed before the session: a live session's last frames still reach it.
    std::unique_ptr<LiveController> m_live;
};
