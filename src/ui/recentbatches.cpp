/*
 * Keeps the recently opened batches, each a list of file paths, as a settings array under
 * "RecentBatches", newest first. Every method reads or rewrites the whole array through
 * userProgramSettings(), so nothing is held between calls.
 */
#include "recentbatches.h"

#include "ui/usersettings.h"

#include <QFileInfo>

namespace {

const QString arrayKey = QStringLiteral("RecentBatches");
const QString filesKey = QStringLiteral("files");

} // namespace

QList<QStringList> RecentBatches::batches() const {
    QSettings settings = userProgramSettings();
    QList<QStringList> batches;
    const int size = settings.beginReadArray(arrayKey);
    // Reading stops at `limit` batches. Entries with an empty file list are skipped and do not
    // count toward it.
    for (int i = 0; i < size && batches.size() < limit; ++i) {
        settings.setArrayIndex(i);
        const QStringList files = settings.value(filesKey).toStringList();
        if (!files.isEmpty())
            batches.append(files);
    }
    settings.endArray();
    return batches;
}

void RecentBatches::add(const QStringList& batch) {
    if (batch.isEmpty())
        return;
    QList<QStringList> batches = this->batches();
    // removeAll compares whole lists, so reopening the same files in the same order moves that
    // batch to the front instead of adding a duplicate.
    batches.removeAll(batch);
    batches.prepend(batch);
    store(batches.mid(0, limit));
}

void RecentBatches::clear() {
    store({});
}

QString RecentBatches::lastFolder() const {
    const QList<QStringList> batches = this->batches();
    return batches.isEmpty() ? QString() : QFileInfo(batches.first().last()).absolutePath();
}

void RecentBatches::store(const QList<QStringList>& batches) {
    QSettings settings = userProgramSettings();
    // Removing the old array first keeps entries of a longer earlier list from lingering past the
    // new size.
    settings.remove(arrayKey);
    settings.beginWriteArray(arrayKey, static_cast<int>(batches.size()));
    for (int i = 0; i < batches.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(filesKey, batches.at(i));
    }
    settings.endArray();
}
