#include "recentbatches.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString arrayKey = QStringLiteral("RecentBatches");
const QString filesKey = QStringLiteral("files");

// The program's own settings in the per-user configuration folder.
QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("savrel3-decoder"), QStringLiteral("savrel3-decoder"));
}

} // namespace

QList<QStringList> RecentBatches::batches() const {
    QSettings settings = userSettings();
    QList<QStringList> batches;
    const int size = settings.beginReadArray(arrayKey);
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
    QSettings settings = userSettings();
    settings.remove(arrayKey);
    settings.beginWriteArray(arrayKey, static_cast<int>(batches.size()));
    for (int i = 0; i < batches.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(filesKey, batches.at(i));
    }
    settings.endArray();
}
