#pragma once
// The settings file "conf.ini" beside the program: snapshot folder and the "S" button.

#include <QString>

struct Settings {
    QString imagePath;              // folder of window snapshots, ends with a separator
    bool showSnapshotButton = true; // "SCREENSHOT"
};

// Reads the settings file at iniPath over `defaults`. A missing or unreadable file leaves the
// defaults, silently.
//
// Lines: "#" in the first column or an empty line is a comment; otherwise the first "="
// separates key and value, both stripped of blanks (tabs stay); a line without "=" or with an
// unknown key is skipped; a later line wins. Keys and the "SCREENSHOT" value compare without
// regard to case, the "IMAGE_PATH" value keeps its case. A folder is given a trailing separator
// when it has none, a relative one is taken from the settings file's folder, and an empty one
// means the default folder.
Settings ReadSettings(const QString& iniPath, Settings defaults);
