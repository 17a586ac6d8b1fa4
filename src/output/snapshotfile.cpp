#include "snapshotfile.h"

#include "core/telemetrysession.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

bool isSameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    // QFileInfo holds two files that do not exist for equal; their paths still tell them apart.
    if (first.exists() && second.exists())
        return first == second;
    return first.absoluteFilePath() == second.absoluteFilePath();
}

// Never leaves a half-written bitmap in place of an older one; returns the reason on failure.
QString writeBitmap(const QImage& picture, const QString& path) {
    if (picture.isNull())
        return QStringLiteral("the window could not be captured");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "bmp");
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32))) {
        file.cancelWriting();
        return file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

SnapshotNames DeriveSnapshotNames(const QString& inputPath, const QString& imagePath) {
    if (inputPath.isEmpty())
        return {{}, {}, QStringLiteral("no input file")};
    const qsizetype slash =
        std::max(inputPath.lastIndexOf(QLatin1Char('/')), inputPath.lastIndexOf(QDir::separator()));
    const QString fileName = inputPath.sliced(slash + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);

    QString folder = imagePath;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) &&
        !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    SnapshotNames names{
        folder + stem + QStringLiteral(".bmp"), folder + stem + QStringLiteral(".png"), {}};
    // A log that happens to carry one of these extensions must not be overwritten by the
    // bitmap or by the converter.
    for (const QString& name : {names.bitmap, names.png})
        if (isSameFile(name, inputPath))
            names.error = QDir::toNativeSeparators(name) +
                          QStringLiteral(" is the input file itself, not written");
    return names;
}

bool SaveSnapshotImage(const QImage& picture, TelemetrySession& session) {
    const SnapshotNames names = DeriveSnapshotNames(session.inputPath, session.imagePath);
    if (!names.ok()) {
        session.reportStatus(names.error);
        return false;
    }
    const QString bitmap = QDir::toNativeSeparators(names.bitmap);
    if (const QString reason = writeBitmap(picture, names.bitmap); !reason.isEmpty()) {
        session.reportStatus(bitmap + QStringLiteral(" not saved: ") + reason);
        return false;
    }
    session.reportStatus(bitmap + QStringLiteral(" saved"));

    // One argument per list entry: a folder or file name with blanks or shell characters
    // reaches the converter unchanged, and no shell ever sees it.
    const QString converter = QStandardPaths::findExecutable(QStringLiteral("nconvert"));
    const QStringList arguments{QStringLiteral("-out"),
                                QStringLiteral("png"),
                                QStringLiteral("-colors"),
                                QStringLiteral("256"),
                                QStringLiteral("-quiet"),
                                QStringLiteral("-D"),
                                bitmap};
    if (converter.isEmpty() || !QProcess::startDetached(converter, arguments)) {
        session.observer().userMessage(QStringLiteral("nconvert.exe not found"),
                                       QStringLiteral("Error"), MessageIcon::Information);
        return true;
    }
    session.reportStatus(QDir::toNativeSeparators(names.png) +
                         QStringLiteral(" converted and saved"));
    return true;
}
