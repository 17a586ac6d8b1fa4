#include "droppedfiles.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

namespace {

// The file a local file URL names. Its percent escapes are the name's bytes, which
// QUrl::toLocalFile() reads as UTF-8 only: a name that is not UTF-8 keeps them here.
QString localFile(const QUrl& url) {
    if (!url.host().isEmpty())
        return url.toLocalFile();
    return pathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
}

} // namespace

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
