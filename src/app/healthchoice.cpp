/*
 * Picks the limits a command-line run uses: the one --limits file when given, otherwise the paths
 * limitsPaths returns for the program directory, passed together to readLimitsFiles once at least
 * one of them exists. The same choice of files decides which output paths are refused for being a
 * limits file.
 */
#include "healthchoice.h"

#include "text/filesystem.h"

namespace {

QStringList filesOf(const HealthOptions& health, const QString& programDirectory) {
    if (!health.limitsFile.isEmpty())
        return {health.limitsFile};
    return limitsPaths(programDirectory);
}

} // namespace

Result<Limits> limitsOf(const HealthOptions& health, const QString& programDirectory) {
    if (!health.limitsFile.isEmpty())
        return readLimitsFile(health.limitsFile);
    const QStringList paths = limitsPaths(programDirectory);
    bool found = false;
    for (const QString& path : paths)
        found = found || fileStatus(path).exists;
    if (!found)
        return Result<Limits>::failure(QStringLiteral("no limits file (looked for ") +
                                       paths.join(QStringLiteral(" and ")) +
                                       QStringLiteral("); give one with --limits FILE"));
    return readLimitsFiles(paths);
}

QString refuseLimitsAsOutput(const HealthOptions& health, const QString& path,
                             const QString& programDirectory) {
    for (const QString& limits : filesOf(health, programDirectory))
        if (isSameFile(path, limits))
            return path + QStringLiteral(" is a limits file; it is not written over");
    return {};
}
