#include "outputnames.h"

#include "core/telemetrysession.h"

#include <QDir>
#include <QFileInfo>

OutputName DeriveOutputName(const QString& inputPath, const QString& extension) {
    if (inputPath.isEmpty())
        return {{}, QStringLiteral("no input file")};
    const qsizetype slash =
        std::max(inputPath.lastIndexOf(QLatin1Char('/')), inputPath.lastIndexOf(QDir::separator()));
    const qsizetype dot = inputPath.indexOf(QLatin1Char('.'), slash + 1);
    const QString stem = dot < 0 ? inputPath : inputPath.left(dot);
    OutputName name{stem + extension, {}};
    if (IsSameFile(name.path, inputPath))
        name.error = name.path + QStringLiteral(" is the input file itself, not written");
    return name;
}

bool IsSameFile(const QString& a, const QString& b) {
    const QFileInfo x(a);
    const QFileInfo y(b);
    if (QDir::cleanPath(x.absoluteFilePath()) == QDir::cleanPath(y.absoluteFilePath()))
        return true;
    // QFileInfo's own comparison calls two missing files equal; only existing files can be one
    // file under two names (a link, a "..").
    return x.exists() && y.exists() && x.canonicalFilePath() == y.canonicalFilePath();
}

WriteResult WriteBesideInput(TelemetrySession& session, const QString& extension,
                             const std::function<WriteResult(const QString& path)>& write) {
    const OutputName name = DeriveOutputName(session.inputPath, extension);
    if (!name.ok()) {
        session.reportStatus(name.error);
        return {name.error};
    }
    const WriteResult written = write(name.path);
    if (!written.ok()) {
        const QString status =
            name.path + QStringLiteral(" could not be written: ") + written.error;
        session.reportStatus(status);
        return {status};
    }
    session.reportStatus(name.path + QStringLiteral(" has been written"));
    return {};
}
