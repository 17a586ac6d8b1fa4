#include "outputnames.h"

#include <QDir>
#include <QFileInfo>

OutputName DeriveOutputName(const QString& inputPath, const QString& extension)
{
    if (inputPath.isEmpty())
        return {{}, QStringLiteral("no input file")};
    const qsizetype slash = std::max(inputPath.lastIndexOf(QLatin1Char('/')),
                                     inputPath.lastIndexOf(QDir::separator()));
    const qsizetype dot = inputPath.indexOf(QLatin1Char('.'), slash + 1);
    const QString stem = dot < 0 ? inputPath : inputPath.left(dot);
    OutputName name{stem + extension, {}};
    if (QFileInfo(name.path) == QFileInfo(inputPath) || name.path == inputPath)
        name.error = name.path + QStringLiteral(" is the input file itself, not written");
    return name;
}
