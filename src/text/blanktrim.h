#pragma once
// The leniency of the program's INI files (conf.ini, limits.ini) around keys and values.

#include <QStringView>

// `text` without the blanks at its ends. Only blanks are stripped: a tab is part of the key or
// value, as it always was in conf.ini.
inline QStringView trimBlanks(QStringView text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.sliced(first, last - first);
}
