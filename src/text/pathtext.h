#pragma once
// Small rules on path texts that several layers share: where a path's file name begins, and a
// folder text that ends with a separator. Both accept "/" and the platform's own separator,
// since paths arrive from dialogs, the command line and conf.ini in either form.

#include <QDir>
#include <QString>

#include <algorithm>

// Index of the first character of the file name in `path` (0 when it has no folder part).
inline qsizetype fileNameStart(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QDir::separator())) + 1;
}

inline bool endsWithSeparator(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator());
}

// The folder with a separator at its end, ready to have a file name appended; "" stays "".
inline QString withTrailingSeparator(QString folder) {
    if (!folder.isEmpty() && !endsWithSeparator(folder))
        folder += QDir::separator();
    return folder;
}
