#pragma once
// The program's own settings in the per-user configuration folder
// ($XDG_CONFIG_HOME/savrel3-decoder/savrel3-decoder.conf), never beside the program: the recent
// batches and the last modem chosen.

#include <QSettings>

inline QSettings userProgramSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("savrel3-decoder"), QStringLiteral("savrel3-decoder"));
}
