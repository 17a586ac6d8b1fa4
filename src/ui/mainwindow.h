#pragma once
// The main window Form1: menus, the parameter panel with its navigator over the records of the
// batch, the trend chart frame and the bottom row. It holds the program's one TelemetrySession
// and is the session's observer, so the engine's notifications land here.

#include "core/sessionobserver.h"
#include "core/telemetrysession.h"
#include "ui/twipscale.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>

class AboutBox;
class FileChooser;
class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class TrendChart;
class UserDialogs;

class MainWindow : public QMainWindow, public SessionObserver {
    Q_OBJECT
public:
    // programDirectory: where "conf.ini" is read from and the default snapshot folder.
    explicit MainWindow(const QString& programDirectory, QWidget* parent = nullptr);
    ~MainWindow() override;

    TelemetrySession& session() { return m_session; }
    const TrendChart& chart() const { return *m_chart; }
    const TwipScale& twipScale() const { return m_scale; }
    // Replaces the platform's file dialog and message box (tests answer them directly).
    void setDialogs(std::unique_ptr<UserDialogs> dialogs);

    // The record number the panel shows, 0 when it shows none.
    int shownRecord() const { return m_shownRecord; }

    void SelectParameter(int i);
    void ShowRecord();
    void NavigatorChanged();

    // SessionObserver
    void busyPointer(bool busy) override;
    void fileLoaded() override;
    void batchStarted() override;
    void statusText(const QString& text) override;
    void userMessage(const QString& text, const QString& title, MessageIcon icon) override;
    void letEventsRun() override;

public Q_SLOTS:
    void openKissFiles();
    // Loads `paths` as one batch, exactly as if they had been chosen in the file dialog.
    void openDroppedFiles(const QStringList& paths);
    // The same for files named on the command line; relative names are taken from the working
    // folder, as the dialog answers with full paths.
    void openFiles(const QStringList& paths);
    void writeCsvFile();
    void writeTlmFile();
    void saveSnapshot();
    void showInfo();
    void exitProgram();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenus();
    void createPanel(QWidget* client);
    void createChartFrame(QWidget* client);
    void createBottomRow(QWidget* client);
    void writeCaptionsAndUnits();
    void setTabOrderByGrid();
    void setLabelText(QLabel* label, const QString& text, const QString& spoken);
    void setLabelText(QLabel* label, const QString& text);
    void applySettings(const QString& programDirectory);
    TwipScale fitScale() const;
    void placeControls();
    void runBatch(FileChooser& chooser);
    void clearPanel();
    void setValueBoxColour(int i, const QColor& colour);
    bool hasUnitLabel(int i) const { return m_units[static_cast<std::size_t>(i)] != nullptr; }

    TelemetrySession m_session;
    std::unique_ptr<UserDialogs> m_dialogs;
    TwipScale m_scale;
    int m_busyDepth = 0;
    bool m_closing = false;
    int m_shownRecord = 0;

    QWidget* m_client = nullptr;
    QGroupBox* m_beaconGroup = nullptr; // Frame2
    QGroupBox* m_statusGroup = nullptr; // Frame3
    std::array<QRadioButton*, ParameterTable::count> m_selectors{};
    std::array<QLineEdit*, ParameterTable::count> m_values{};
    std::array<QLabel*, ParameterTable::count> m_units{}; // nullptr for 19 and the empty cells
    QButtonGroup* m_selectorGroup = nullptr;
    QLabel* m_pathLabel = nullptr;           // Label1
    QLabel* m_obcLabel = nullptr;            // Label4
    QLabel* m_rxCaption = nullptr;           // Label5
    QLabel* m_rxTimeLabel = nullptr;         // Label6
    QGroupBox* m_chartFrame = nullptr;       // Frame1
    TrendChart* m_chart = nullptr;           // MSChart1
    QCheckBox* m_barToggle = nullptr;        // Check1
    QPushButton* m_snapshotButton = nullptr; // Command1
    QLineEdit* m_statusLine = nullptr;       // Text4
    QLineEdit* m_counter = nullptr;          // Text2
    QScrollBar* m_navigator = nullptr;       // HScroll1
    QPointer<AboutBox> m_about;
};
