#pragma once
// The main window as the window tests drive it: the platform dialogs replaced by scripted
// answers, fixture logs with known values, and the controls found by their names.

#include "fixturelog.h"

#include "ui/archivedialog.h"
#include "ui/mainwindow.h"
#include "ui/userdialogs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>
#include <optional>

namespace {

constexpr std::uint32_t resetSeconds = 1550069568; // 2019-02-13 14:52:48

// Answers the window's dialogs from a queue; the hook runs while the dialog "is open".
class ScriptedDialogs : public UserDialogs {
public:
    std::deque<std::optional<QStringList>> answers;
    std::function<void()> whileOpen;
    int asked = 0;
    QStringList messages;
    QStringList startFolders;                      // where each open-file dialog started
    std::deque<std::optional<QString>> chartFiles; // answers of "Save Chart As..."
    std::optional<ModemChoice> modem;              // the answer of "Connect to Modem..."
    std::optional<QString> followedLog;            // the answer of "Follow Log..."
    std::optional<QString> recording;              // the answer of "Record Live Session..."
    QStringList chartSuggestions;                  // the names it suggested
    std::optional<QString> limitsFile;             // the answer of "Load Limits..."
    // "Open Archive...": the real dialog, which this sets as a user would; false cancels.
    std::function<bool(ArchiveDialog&)> archiveRange;
    QDateTime archiveNow = QDateTime::currentDateTimeUtc(); // the dialog's "now"
    std::optional<QStringList> importFiles; // the answer of "Import into Archive..."

    std::optional<QStringList> chooseFiles() override {
        ++asked;
        startFolders.append(startFolder());
        if (whileOpen) {
            auto hook = std::move(whileOpen);
            whileOpen = nullptr;
            hook();
        }
        if (answers.empty() || !answers.front()) {
            if (!answers.empty())
                answers.pop_front();
            return std::nullopt;
        }
        // Taken apart by hand: GCC 12 at -O2 warns that a moved optional<QStringList> "may be
        // used uninitialized".
        QStringList files = *answers.front();
        answers.pop_front();
        return files;
    }
    std::optional<QString> chooseChartFile(const QString& suggested) override {
        chartSuggestions.append(suggested);
        if (chartFiles.empty())
            return std::nullopt;
        if (!chartFiles.front()) {
            chartFiles.pop_front();
            return std::nullopt;
        }
        // Taken apart by hand, as above.
        QString answer = *chartFiles.front();
        chartFiles.pop_front();
        return answer;
    }
    void showMessage(const QString& text, const QString&, MessageIcon) override {
        messages.append(text);
    }
    std::optional<ModemChoice> chooseModem(const ModemChoice&) override { return modem; }
    std::optional<QString> chooseLogToFollow() override { return followedLog; }
    std::optional<QString> chooseRecording(const QString&) override { return recording; }
    std::optional<QString> chooseLimitsFile() override { return limitsFile; }
    std::optional<ArchiveChoice> chooseArchiveRange(const std::vector<Pass>& passes) override {
        ArchiveDialog dialog(passes, archiveNow);
        if (!archiveRange || !archiveRange(dialog))
            return std::nullopt;
        return dialog.choice();
    }
    std::optional<QStringList> chooseFilesToImport() override { return importFiles; }
};

// A log of `count` beacons: record k carries 5V Current = base + k and reception second k.
QString writeLog(const QTemporaryDir& dir, const QString& name, int count, int base) {
    fixture::KissLog log;
    for (int k = 1; k <= count; ++k) {
        log.timeStamp(QStringLiteral("2019-02-13 12:%1:%2")
                          .arg(base / 100, 2, 10, QLatin1Char('0'))
                          .arg(k, 2, 10, QLatin1Char('0'))
                          .toLatin1());
        log.beacon(fixture::Beacon()
                       .raw16(3, static_cast<std::uint16_t>(base + k))
                       .raw16(0, 7350)
                       .obcSeconds(resetSeconds + static_cast<std::uint32_t>(k))
                       .u32(70, resetSeconds)
                       .flags(0xA5));
    }
    const QString path = dir.filePath(name);
    if (!log.writeTo(path))
        qFatal("cannot write a fixture log");
    return QDir::toNativeSeparators(path);
}

// Whether the window took a drag when it entered and when it was dropped.
struct DragAndDrop {
    bool entered = false;
    bool dropped = false;
};

class Harness {
public:
    explicit Harness(const QString& programDirectory)
        : window(programDirectory) {
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.show();
    }

    template <typename T> T* child(const QString& name) {
        T* w = window.findChild<T*>(name);
        if (!w)
            qFatal("no child %s", qPrintable(name));
        return w;
    }
    QRadioButton* selector(int i) {
        return child<QRadioButton>(QStringLiteral("Option1_%1").arg(i));
    }
    QLineEdit* valueBox(int i) { return child<QLineEdit>(QStringLiteral("Text1_%1").arg(i)); }
    QScrollBar* navigator() { return child<QScrollBar>(QStringLiteral("HScroll1")); }
    QString counter() { return child<QLineEdit>(QStringLiteral("Text2"))->text(); }
    QString chartCaption() { return child<QGroupBox>(QStringLiteral("Frame1"))->title(); }
    QAction* action(const char* name) { return child<QAction>(QString::fromLatin1(name)); }
    void open(std::optional<QStringList> answer) {
        dialogs->answers.push_back(std::move(answer));
        action("MenuFileOpen")->trigger();
    }
    // Drags `mime` onto the window and drops it there, as the platform's events do; neither
    // counts as taken unless the window takes it.
    DragAndDrop drop(const QMimeData& mime) {
        QDragEnterEvent enterEvent(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                                   Qt::NoModifier);
        enterEvent.ignore();
        QApplication::sendEvent(&window, &enterEvent);
        QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                             Qt::NoModifier);
        dropEvent.ignore();
        QApplication::sendEvent(&window, &dropEvent);
        return {enterEvent.isAccepted(), dropEvent.isAccepted()};
    }
    // Files named on the command line, as savrel3-decoder hands them to the window.
    void openArguments(const QStringList& files) { window.openFiles(files); }
    QString statusLine() { return child<QLineEdit>(QStringLiteral("Text4"))->text(); }
    QColor boxColour(int i) { return valueBox(i)->palette().color(QPalette::Base); }
    int chosenSelectors() {
        int n = 0;
        for (int i = 0; i < ParameterTable::count; ++i)
            n += selector(i)->isChecked() ? 1 : 0;
        return n;
    }
    void clickSelector(int i) {
        QRadioButton* r = selector(i);
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(4, r->height() / 2));
    }

    MainWindow window;
    ScriptedDialogs* dialogs = nullptr;
};

} // namespace
