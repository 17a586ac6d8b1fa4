#pragma once
// The window's modal questions behind one interface: the open-file dialog of "Open Kissfile",
// the save dialog of "Save Chart As...", the live session's dialogs and the message box. The window
// shows the platform's dialogs; tests answer them directly, without a modal event loop.

#include "archive/archive.h"
#include "config/modemchoice.h"
#include "intake/batchloader.h"
#include "session/sessionobserver.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

struct ArchiveChoice;

// The open-file dialog's filters, "Label (*.a *.b)", the first one chosen at the start.
QStringList openFileFilters();

class UserDialogs : public FileChooser {
public:
    // The log files to read as one batch, or nothing when the user cancelled.
    std::optional<QStringList> chooseFiles() override = 0;
    // The file to save the chart in, starting from `suggested`: a name ending in ".png" or
    // ".pdf" as the user chose the type, or nothing when the user cancelled.
    virtual std::optional<QString> chooseChartFile(const QString& suggested) = 0;
    // A message with an OK button; an empty title means the program's own title.
    virtual void showMessage(const QString& text, const QString& title, MessageIcon icon) = 0;

    // "Connect to Modem...": the modem's KISS port, starting from the last choice.
    virtual std::optional<ModemChoice> chooseModem(const ModemChoice& last) = 0;
    // "Follow Log...": the KISS log a recorder is writing.
    virtual std::optional<QString> chooseLogToFollow() = 0;
    // "Record Live Session...": the KISS log to append the live session to (an existing log is
    // appended to, never replaced).
    virtual std::optional<QString> chooseRecording(const QString& suggested) = 0;
    // "Load Limits...": a limits file to judge by; nothing when the user cancelled.
    virtual std::optional<QString> chooseLimitsFile() { return std::nullopt; }
    // "Open Archive...": the beacons of the archive to open, from its passes (oldest first);
    // nothing when the user cancelled.
    virtual std::optional<ArchiveChoice> chooseArchiveRange(const std::vector<Pass>& passes);
    // "Import into Archive...": the files to import; nothing when the user cancelled.
    virtual std::optional<QStringList> chooseFilesToImport() { return std::nullopt; }

    // The folder the next open-file dialog starts in ("" for the dialog's own choice).
    void setStartFolder(const QString& folder) { m_startFolder = folder; }
    const QString& startFolder() const { return m_startFolder; }

private:
    QString m_startFolder;
};

// The platform's open-file dialog and message box, parented to the main window.
class PlatformDialogs : public UserDialogs {
public:
    explicit PlatformDialogs(QWidget* parent)
        : m_parent(parent) {}

    std::optional<QStringList> chooseFiles() override;
    std::optional<QString> chooseChartFile(const QString& suggested) override;
    void showMessage(const QString& text, const QString& title, MessageIcon icon) override;
    std::optional<ModemChoice> chooseModem(const ModemChoice& last) override;
    std::optional<QString> chooseLogToFollow() override;
    std::optional<QString> chooseRecording(const QString& suggested) override;
    std::optional<QString> chooseLimitsFile() override;
    std::optional<ArchiveChoice> chooseArchiveRange(const std::vector<Pass>& passes) override;
    std::optional<QStringList> chooseFilesToImport() override;

private:
    QPointer<QWidget> m_parent;
};

// A chooser that answers with paths known beforehand (files dropped on the window).
class FixedFileChooser : public FileChooser {
public:
    explicit FixedFileChooser(QStringList paths)
        : m_paths(std::move(paths)) {}
    std::optional<QStringList> chooseFiles() override { return m_paths; }

private:
    QStringList m_paths;
};
