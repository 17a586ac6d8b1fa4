#include "outputnames.h"

#include "session/telemetrysession.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFileInfo>

Result<QString> deriveOutputName(const QString& inputPath, const QString& extension) {
    if (inputPath.isEmpty())
        return Result<QString>::failure(QStringLiteral("no input file"));
    const qsizetype dot = inputPath.indexOf(QLatin1Char('.'), fileNameStart(inputPath));
    const QString name = (dot < 0 ? inputPath : inputPath.left(dot)) + extension;
    if (isSameFile(name, inputPath))
        return Result<QString>::failure(name +
                                        QStringLiteral(" is the input file itself, not written"));
    return {name, {}};
}

bool isSameFile(const QString& a, const QString& b) {
    const QFileInfo x(a);
    const QFileInfo y(b);
    if (QDir::cleanPath(x.absoluteFilePath()) == QDir::cleanPath(y.absoluteFilePath()))
        return true;
    // QFileInfo's own comparison calls two missing files equal; only existing files can be one
    // file under two names (a link, a "..").
    return x.exists() && y.exists() && x.canonicalFilePath() == y.canonicalFilePath();
}

Result<> writeBesideInput(TelemetrySession& session, const QString& extension,
                          const std::function<Result<>(const QString& path)>& write) {
    const Result<QString> name = deriveOutputName(session.inputPath(), extension);
    if (!name.ok()) {
        session.reportStatus(name.error);
        return {name.error};
    }
    const Result<> written = write(name.value);
    if (!written.ok()) {
        const QString status =
            name.value + QStringLiteral(" could not be written: ") + written.error;
        session.reportStatus(status);
        return {status};
    }
    session.reportStatus(name.value + QStringLiteral(" has been written"));
    return {};
}
