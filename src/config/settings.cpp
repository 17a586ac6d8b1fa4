#include "settings.h"

Settings ReadSettings(const QString& iniPath, Settings defaults)
{
    Q_UNUSED(iniPath);
    return defaults; // filled in with the settings work
}
