#include "recentbatches.h"

#include "config/usersettings.h"
#include "text/pathtext.h"

#include <QFileInfo>
#include <QVariantList>

#include <algorithm>

namespace {

const QString arrayKey = QStringLiteral("RecentBatches");
const QString filesKey = QStringLiteral("files");

// A batch as the settings file keeps it. The file is UTF-8 text, in which a file name that is
// not valid UTF-8 would lose its bytes: such a name is kept as its bytes (nativePath), which
// QSettings writes as "@ByteArray(...)". A batch of other names stays a plain list of texts.
QVariant storedBatch(const QStringList& batch) {
    if (std::none_of(batch.begin(), batch.end(), hasEscapedBytes))
        return batch;
    QVariantList stored;
    for (const QString& file : batch)
        stored.append(hasEscapedBytes(file) ? QVariant(nativePath(file)) : QVariant(file));
    return stored;
}

QStringList batchOf(const QVariant& stored) {
    if (stored.metaType().id() != QMetaType::QVariantList)
        return stored.toStringList();
    QStringList batch;
    for (const QVariant& file : stored.toList())
        batch.append(file.metaType().id() == QMetaType::QByteArray
                         ? pathFromNative(file.toByteArray())
                         : file.toString());
    return batch;
}

} // namespace

QList<QStringList> RecentBatches::batches() const {
    QSettings settings = userProgramSettings();
    QList<QStringList> batches;
    const int size = settings.beginReadArray(arrayKey);
    for (int i = 0; i < size && batches.size() < limit; ++i) {
        settings.setArrayIndex(i);
        const QStringList files = batchOf(settings.value(filesKey));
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
    QSettings settings = userProgramSettings();
    settings.remove(arrayKey);
    settings.beginWriteArray(arrayKey, static_cast<int>(batches.size()));
    for (int i = 0; i < batches.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(filesKey, storedBatch(batches.at(i)));
    }
    settings.endArray();
}
