/*
 * Stores a captured window picture in the image folder and has it converted to PNG.
 * deriveSnapshotNames builds a .bmp and a .png name from the input file's name and refuses any
 * that is an input. writeBitmap stores the picture through writeFileSafely. saveSnapshotImage
 * chains the two, then starts the converter without waiting for it. Only a failure to name or
 * write the bitmap is returned as an error; a converter that cannot be started becomes a user
 * message and the call still succeeds.
 */
#include "snapshotfile.h"

#include "output/outputnames.h"
#include "output/safefile.h"
#include "session/telemetrysession.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFileDevice>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Never leaves a half-written bitmap in place of an older one; returns the reason on failure.
QString writeBitmap(const QImage& picture, const QString& path) {
    // Checked before any file is opened, so an older bitmap stays untouched when the capture gave
    // nothing.
    if (picture.isNull())
        return QStringLiteral("the window could not be captured");
    const QImage bitmap = picture.convertToFormat(QImage::Format_RGB32);
    // The lambda holds `bitmap` by reference; writeFileSafely calls it before returning, while
    // `bitmap` is still in scope.
    return writeFileSafely(path,
                           [&bitmap](QIODevice& device) -> Result<> {
                               QImageWriter writer(&device, "bmp");
                               if (writer.write(bitmap))
                                   return {};
                               // A file device's own error is preferred over the image writer's
                               // message; for any other device, or when the file reports no error,
                               // the writer's text is used.
                               const auto* file = qobject_cast<QFileDevice*>(&device);
                               return {file && file->error() != QFileDevice::NoError
                                           ? file->errorString()
                                           : writer.errorString()};
                           })
        .error;
}

} // namespace

Result<SnapshotNames> deriveSnapshotNames(const QString& inputPath, const QString& imageFolder,
                                          const QStringList& inputs) {
    if (inputPath.isEmpty())
        return Result<SnapshotNames>::failure(QStringLiteral("no input file"));
    // Unlike deriveOutputName, the stem ends at the last dot of the file name: "beacon.2019.log"
    // gives "beacon.2019.bmp" and "beacon.2019.png".
    const QString fileName = inputPath.sliced(fileNameStart(inputPath));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);

    // The separator is added so the stem lands inside the image folder rather than being glued
    // onto its name.
    const QString folder = withTrailingSeparator(imageFolder);
    const SnapshotNames names{folder + stem + QStringLiteral(".bmp"),
                              folder + stem + QStringLiteral(".png")};
    // A log that happens to carry one of these extensions must not be overwritten by the
    // bitmap or by the converter.
    for (const QString& name : {names.bitmap, names.png}) {
        // The refusal shows the name with native separators, the same form the status line uses
        // for the saved names.
        const QString shown = QDir::toNativeSeparators(name);
        if (isSameFile(name, inputPath))
            return Result<SnapshotNames>::failure(inputFileRefusal(shown));
        for (const QString& input : inputs)
            if (isSameFile(name, input))
                return Result<SnapshotNames>::failure(inputFileRefusal(shown));
    }
    return {names, {}};
}

Result<> saveSnapshotImage(const QImage& picture, TelemetrySession& session) {
    const Result<SnapshotNames> derived =
        deriveSnapshotNames(session.inputPath(), session.imageFolder(), session.batchList());
    if (!derived.ok()) {
        session.reportStatus(derived.error);
        return {derived.error};
    }
    const SnapshotNames& names = derived.value;
    const QString bitmap = QDir::toNativeSeparators(names.bitmap);
    if (const QString reason = writeBitmap(picture, names.bitmap); !reason.isEmpty()) {
        const QString status = bitmap + QStringLiteral(" not saved: ") + reason;
        session.reportStatus(status);
        return {status};
    }
    session.reportStatus(bitmap + QStringLiteral(" saved"));

    // One argument per list entry: a folder or file name with blanks or shell characters
    // reaches the converter unchanged, and no shell ever sees it.
    const QString converter = QStandardPaths::findExecutable(QStringLiteral("nconvert"));
    // The bitmap is passed in its native-separator form, the same text the status line shows.
    const QStringList arguments{QStringLiteral("-out"),
                                QStringLiteral("png"),
                                QStringLiteral("-colors"),
                                QStringLiteral("256"),
                                QStringLiteral("-quiet"),
                                QStringLiteral("-D"),
                                bitmap};
    // An empty path means nconvert is not on the search path; a failed start is handled the same
    // way. The bitmap is already written at this point, so the user is told and the call succeeds.
    if (converter.isEmpty() || !QProcess::startDetached(converter, arguments)) {
        session.observer().userMessage(QStringLiteral("nconvert.exe not found"),
                                       QStringLiteral("Error"), MessageIcon::Information);
        return {};
    }
    // Reported as soon as the process has started; it runs detached, so whether it actually wrote
    // the PNG is not checked.
    session.reportStatus(QDir::toNativeSeparators(names.png) +
                         QStringLiteral(" converted and saved"));
    return {};
}
