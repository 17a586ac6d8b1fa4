#include "settings.h"

#include "text/blanktrim.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

QString imageFolder(QStringView value, const QString& iniPath, const QString& defaultFolder) {
    if (value.isEmpty())
        return defaultFolder;
    QString folder = value.toString();
    // The program can be started from anywhere; a relative folder means one beside conf.ini.
    if (QDir::isRelativePath(folder))
        folder = QFileInfo(iniPath).absoluteDir().filePath(folder);
    return withTrailingSeparator(folder);
}

// Applies the lines of one file to `settings`; `defaults` is what an empty folder goes back to.
void applySettingsFile(const QString& iniPath, Settings& settings, const Settings& defaults) {
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = decodeIniText(file.readAll());
    file.close();

    const QLatin1StringView imagePathKey("IMAGE_PATH");
    const QLatin1StringView screenshotKey("SCREENSHOT");
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QStringView key = trimBlanks(line.first(equals));
        const QStringView value = trimBlanks(line.sliced(equals + 1));
        if (key.compare(imagePathKey, Qt::CaseInsensitive) == 0)
            settings.imagePath = imageFolder(value, iniPath, defaults.imagePath);
        else if (key.compare(screenshotKey, Qt::CaseInsensitive) == 0)
            settings.showSnapshotButton =
                value.compare(QLatin1StringView("YES"), Qt::CaseInsensitive) == 0;
    }
}

} // namespace

Settings ReadSettings(const QString& iniPath, Settings defaults) {
    return ReadSettings(QStringList{iniPath}, std::move(defaults));
}

Settings ReadSettings(const QStringList& iniPaths, Settings defaults) {
    Settings settings = defaults;
    for (const QString& iniPath : iniPaths)
        applySettingsFile(iniPath, settings, defaults);
    return settings;
}

QString userSettingsPath() {
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config when that is not set.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/savrel3-decoder/conf.ini");
}

QString defaultSnapshotFolder(const QString& programDirectory, const QString& picturesFolder) {
    // Installed, the program lives in a system folder (/usr/bin) that users cannot write; a
    // snapshot there could only fail.
    const QFileInfo program(programDirectory);
    if ((program.isDir() && program.isWritable()) || picturesFolder.isEmpty())
        return withTrailingSeparator(QDir::toNativeSeparators(programDirectory));
    return withTrailingSeparator(QDir::toNativeSeparators(picturesFolder));
}
