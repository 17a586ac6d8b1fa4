#pragma once
// The window's part of the beacon archive: File > "Open Archive..." (a range or a pass of the
// window's archive as the batch), File > "Import into Archive..." (files into it, with
// progress), and which sources heard the beacon the panel shows. The window's archive is
// defaultArchivePath(); live passes go into it through the LiveController's LiveArchiver.

#include "archive/archive.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TelemetrySession;
class UserDialogs;

// Where the records of the current batch came from: the files of a batch, a live source, or
// the archive (read only for the record asked about).
class BeaconSources {
public:
    struct Shown {
        QString text;   // "Heard by: a.kss, 127.0.0.1:8001 (DL0ABC)", "From: a.kss", ""
        QString detail; // every source in full, one a line
    };

    // A new batch: nothing known yet.
    void clear();
    // Records up to `lastRecord` that are not accounted for came from the file `path`.
    void fileRead(const QString& path, int lastRecord);
    void live(const QString& source, const QString& station);
    // Record k is the archive's beacon ids[k - 1].
    void archived(std::shared_ptr<Archive> archive, std::vector<std::int64_t> ids);

    Shown describe(int k) const;

private:
    enum class Kind { None, Files, Live, Archive };
    Kind m_kind = Kind::None;
    std::vector<std::pair<int, QString>> m_files; // last record of each file, and the file
    QString m_live;
    std::shared_ptr<Archive> m_archive;
    std::vector<std::int64_t> m_ids;
};

class ArchiveCommands : public QObject {
    Q_OBJECT
public:
    ArchiveCommands(TelemetrySession& session, BeaconSources& sources, QObject* parent = nullptr);

    void setDialogs(UserDialogs* dialogs) { m_dialogs = dialogs; }
    // The archive the commands work on; defaultArchivePath() unless a test says otherwise.
    void setLocation(const QString& location) { m_location = location; }
    const QString& location() const { return m_location; }

    // Asks for a range or pass and opens it as the new batch. `beforeBatch` runs once
    // something was chosen, before the batch begins (it ends a live pass). Nothing changes
    // when the archive cannot be opened or the user cancelled.
    void openArchive(const std::function<void()>& beforeBatch);
    // Asks for files and imports them into the archive, showing progress over `parent`, then
    // tells what was added. The window's batch stays as it is.
    void importIntoArchive(QWidget* parent);
    bool isImporting() const { return m_importing; }

Q_SIGNALS:
    // How far an import has got: the files' share read so far, of `total`.
    void importProgressed(int done, int total);

private:
    // The archive, or nothing after telling the user why.
    std::unique_ptr<Archive> open();
    // A message the user acknowledges, also on the status line.
    void tell(const QString& text);

    TelemetrySession& m_session;
    BeaconSources& m_sources;
    UserDialogs* m_dialogs = nullptr;
    QString m_location;
    bool m_importing = false;
};
