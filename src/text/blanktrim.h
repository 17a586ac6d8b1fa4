#pragma once
// The leniency of the program's INI files (conf.ini, limits.ini) around keys and values.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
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

// The text of an INI file written with a plain editor: UTF-8, or the local 8-bit code page when
// it is not valid UTF-8.
inline QString decodeIniText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder local(QStringDecoder::System);
    return local(bytes);
}
