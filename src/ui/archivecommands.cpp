/*
 * Carries out the archive commands and records where the shown beacons came from. Opening lets the
 * user pick a range, reads it into the window's session as a new batch and hands the archive to
 * BeaconSources, whose describe(k) later names the sources of beacon k. Importing reads the chosen
 * files into a separate session under a window-modal progress dialog that ImportProgress drives
 * from the session's observer calls.
 */
#include "archivecommands.h"

#include "archive/archiveimport.h"
#include "archive/archivelocation.h"
#include "archive/passtable.h"
#include "config/recentbatches.h"
#include "session/sessionobserver.h"
#include "session/telemetrysession.h"
#include "text/filesystem.h"
#include "ui/archivedialog.h"
#include "ui/userdialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProgressDialog>

#include <algorithm>

namespace {

constexpr int progressSteps = 1000;

// A file shows only its file name; any other source its name, plus the station in parentheses when
// one is known.
QString shortName(const ArchiveSource& source) {
    if (source.kind == ArchiveSource::Kind::File)
        return QFileInfo(source.name).fileName();
    return source.station.isEmpty()
               ? source.name
               : source.name + QStringLiteral(" (") + source.station + QLatin1Char(')');
}

QString fullName(const ArchiveSource& source) {
    if (source.kind == ArchiveSource::Kind::File)
        return QDir::toNativeSeparators(source.name);
    return shortName(source);
}

// Follows an import's reading: which file, and how much of it, as the batch loader tells it.
class ImportProgress : public SessionObserver {
public:
    ImportProgress(QProgressDialog& dialog, ArchiveCommands& commands, QStringList files)
        : m_dialog(dialog)
        , m_commands(commands)
        , m_files(std::move(files)) {}

    // Status texts that are not one of the listed files are ignored; a match sets which file the
    // progress counts in.
    void statusReported(const QString& text) override {
        // The loader names each file as it starts it.
        const qsizetype i = m_files.indexOf(text);
        if (i < 0)
            return;
        m_file = static_cast<int>(i);
        m_dialog.setLabelText(QStringLiteral("Reading %1 (%2 of %3)")
                                  .arg(QFileInfo(text).fileName(), QString::number(m_file + 1),
                                       QString::number(m_files.size())));
        show(0.0);
    }
    void readProgress(qint64 bytesRead, qint64 bytesTotal) override {
        show(bytesTotal > 0 && bytesRead <= bytesTotal
                 ? static_cast<double>(bytesRead) / static_cast<double>(bytesTotal)
                 : 0.0);
    }
    void fileLoaded() override {
        show(1.0);
        // The bar is full once the last file is read; the label then names the archiving step that
        // follows.
        if (m_file + 1 == m_files.size())
            m_dialog.setLabelText(QStringLiteral("Archiving..."));
        QCoreApplication::processEvents();
    }
    void letEventsRun() override { QCoreApplication::processEvents(); }

private:
    // Overall progress is the files done plus the fraction of the current one, over the file
    // count: file 2 of 4 half read gives (1 + 0.5) * 1000 / 4 = 375.
    void show(double ofFile) {
        const int done = static_cast<int>((m_file + ofFile) * progressSteps /
                                          static_cast<double>(m_files.size()));
        m_dialog.setValue(std::clamp(done, 0, progressSteps));
        Q_EMIT m_commands.importProgressed(m_dialog.value(), progressSteps);
    }

    QProgressDialog& m_dialog;
    ArchiveCommands& m_commands;
    QStringList m_files;
    int m_file = 0;
};

} // namespace

// --- BeaconSources -------------------------------------------------------------------------

void BeaconSources::clear() {
    m_kind = Kind::None;
    m_files.clear();
    m_live.clear();
    m_archive.reset();
    m_ids.clear();
}

// Only an empty state or a batch of files takes file records; after a live or archive source the
// call does nothing.
void BeaconSources::fileRead(const QString& path, int lastRecord) {
    if (m_kind != Kind::None && m_kind != Kind::Files)
        return;
    m_kind = Kind::Files;
    // Entries stay in rising order of last record; with A ending at 120, a B that also ends at 120
    // added no record and gets no entry.
    if (!m_files.empty() && m_files.back().first >= lastRecord)
        return;
    m_files.emplace_back(lastRecord, path);
}

void BeaconSources::live(const QString& source, const QString& station) {
    clear();
    m_kind = Kind::Live;
    m_live = shortName({ArchiveSource::Kind::Live, source, station});
}

void BeaconSources::archived(std::shared_ptr<Archive> archive, std::vector<std::int64_t> ids) {
    clear();
    m_kind = Kind::Archive;
    m_archive = std::move(archive);
    m_ids = std::move(ids);
}

// k counts beacons from 1; k below 1, or past what the source holds, gives an empty Shown.
BeaconSources::Shown BeaconSources::describe(int k) const {
    if (k < 1)
        return {};
    switch (m_kind) {
    case Kind::None:
        return {};
    case Kind::Files:
        // The first file whose last record is k or later holds it: with A ending at 120 and B at
        // 300, k = 121 names B.
        for (const auto& [last, path] : m_files)
            if (k <= last)
                return {QStringLiteral("From: ") + QFileInfo(path).fileName(),
                        QDir::toNativeSeparators(path)};
        return {};
    case Kind::Live:
        return {QStringLiteral("Heard by: ") + m_live, m_live};
    case Kind::Archive: {
        if (!m_archive || static_cast<std::size_t>(k) > m_ids.size())
            return {};
        // Queried on every call, from the archive kept since archived(), with id k - 1 for beacon
        // k.
        const Result<QList<ArchiveSource>> sources =
            m_archive->sourcesOf(m_ids[static_cast<std::size_t>(k - 1)]);
        if (!sources.ok())
            return {QStringLiteral("Heard by: ?"), sources.error};
        QStringList shortNames;
        QStringList fullNames;
        for (const ArchiveSource& s : sources.value) {
            shortNames.append(shortName(s));
            fullNames.append(fullName(s));
        }
        return {QStringLiteral("Heard by: ") + shortNames.join(QStringLiteral(", ")),
                fullNames.join(QLatin1Char('\n'))};
    }
    }
    return {};
}

// --- ArchiveCommands -----------------------------------------------------------------------

ArchiveCommands::ArchiveCommands(TelemetrySession& session, BeaconSources& sources, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_sources(sources)
    , m_location(defaultArchivePath()) {}

void ArchiveCommands::tell(const QString& text) {
    m_session.reportStatus(text);
    m_session.observer().userMessage(text, QString(), MessageIcon::None);
}

std::unique_ptr<Archive> ArchiveCommands::open() {
    makeArchiveFolder(m_location); // when it cannot be made, opening says why
    Result<std::unique_ptr<Archive>> opened = Archive::open(m_location);
    if (!opened.ok()) {
        tell(opened.error);
        return nullptr;
    }
    return std::move(opened.value);
}

void ArchiveCommands::openArchive(const std::function<void()>& beforeBatch) {
    std::unique_ptr<Archive> archive = open();
    if (!archive)
        return;
    const Result<std::vector<Pass>> passes = archive->passes({}, defaultPassGapSeconds);
    if (!passes.ok()) {
        tell(passes.error);
        return;
    }
    const std::optional<ArchiveChoice> choice = m_dialogs->chooseArchiveRange(passes.value);
    if (!choice)
        return;
    // Runs only once a range is chosen, so a failed open or a cancelled dialog leaves the window's
    // batch as it was.
    beforeBatch();

    // A batch as a read of files makes one: the window clears, then shows it as loaded.
    m_session.beginBatch();
    m_session.observer().batchStarted();
    m_session.setBatchList({});
    // The exports are named after the archive, as the command line names them.
    m_session.beginFile(archive->location().kind == ArchiveLocation::Kind::SqliteFile
                            ? archive->location().path
                            : QString());
    std::vector<std::int64_t> ids;
    m_session.observer().busyPointer(true);
    const Result<std::uint64_t> read = archive->readInto(m_session, choice->range, &ids);
    m_session.observer().busyPointer(false);
    const QString shown = archive->location().shown;
    // Ownership moves into a shared pointer the sources keep querying after this method returns;
    // the shown name was copied first, while archive still held it.
    m_sources.archived(std::shared_ptr<Archive>(std::move(archive)), std::move(ids));
    // The batch is ended the same way whether or not the read succeeded.
    m_session.observer().fileLoaded();
    if (read.ok())
        // One arg() for all three: a "%1" in the archive's name stays as it is.
        m_session.reportStatus(
            QStringLiteral("%1, %2: %3 beacons")
                .arg(QDir::toNativeSeparators(shown), choice->shown, QString::number(read.value)));
    else
        tell(read.error);
}

void ArchiveCommands::importIntoArchive(QWidget* parent) {
    // A second import could start from the processEvents calls of a running one; the flag turns it
    // away.
    if (m_importing)
        return;
    m_dialogs->setStartFolder(RecentBatches().lastFolder());
    const std::optional<QStringList> files = m_dialogs->chooseFilesToImport();
    if (!files || files->isEmpty())
        return;
    m_importing = true;
    std::unique_ptr<Archive> archive = open();
    if (!archive) {
        m_importing = false;
        return;
    }
    // Names are made absolute, cleaned, sorted as a batch and given native separators, the form
    // statusReported compares status texts with.
    QStringList order;
    for (const QString& file : *files)
        order.append(absoluteCleanPath(file));
    sortBatchList(order);
    for (QString& file : order)
        file = QDir::toNativeSeparators(file);

    QProgressDialog progress(QStringLiteral("Reading..."), QString(), 0, progressSteps, parent);
    progress.setObjectName(QStringLiteral("ImportProgress"));
    progress.setWindowTitle(QStringLiteral("Import into Archive"));
    // Nothing is half imported: the import is one transaction, so there is nothing to cancel
    // halfway; the window waits for it, the live pass does not.
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    // Zero minimum duration shows the dialog at once; without auto-close and auto-reset, reaching
    // the full value after the last file neither hides nor resets it while archiving goes on.
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    // The files are read into a session of their own: the window's batch stays on screen.
    TelemetrySession reading(QLocale::c());
    ImportProgress observer(progress, *this, order);
    reading.setObserver(&observer);
    const FileImport imported = importFiles(*archive, reading, *files);
    // observer is destroyed before reading, which was declared earlier, so the session is left
    // without a pointer to it.
    reading.setObserver(nullptr);
    progress.setValue(progressSteps);
    Q_EMIT importProgressed(progressSteps, progressSteps);
    progress.close();
    m_importing = false;

    QString text =
        imported.archived.ok() ? importSummary(imported.archived.value) : imported.archived.error;
    // Files that could not be read follow the summary or the error, separated by semicolons.
    if (!imported.batch.unreadable.isEmpty())
        text += QStringLiteral("; could not read ") +
                imported.batch.unreadable.join(QStringLiteral("; "));
    tell(text);
}
