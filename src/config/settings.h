#pragma once
// The settings file "conf.ini" beside the program: snapshot folder and the "S" button.

#include <QString>

struct Settings {
    QString imagePath;              // folder of window snapshots, ends with a separator
    bool showSnapshotButton = true; // "SCREENSHOT"
};

// Reads the settings file at iniPath over `defaults`. A missing or unreadable file leaves the
// defaults, silently.
Settings ReadSettings(const QString& iniPath, Settings defaults);
