#pragma once
// The settings files "conf.ini": the one beside the program, then the user's own, for the
// snapshot folder and the "S" button; and where snapshots go when no file names a folder.

#include <QString>
#include <QStringList>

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

// Reads the files in order, as if the lines of each came after those of the one before: a
// later file's lines win, and an empty IMAGE_PATH still means the default folder. A relative
// folder is taken from the folder of the file that names it.
Settings ReadSettings(const QStringList& iniPaths, Settings defaults);

// The user's own settings file: "savrel3-decoder/conf.ini" in the per-user configuration
// folder ($XDG_CONFIG_HOME, by default ~/.config).
QString userSettingsPath();

// Where snapshots go without IMAGE_PATH: the program's folder when the user may write there,
// else `picturesFolder` (the user's Pictures folder, which the caller makes when it is the
// folder used and missing). Ends with a separator.
QString defaultSnapshotFolder(const QString& programDirectory, const QString& picturesFolder);
