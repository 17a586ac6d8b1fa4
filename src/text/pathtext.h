#pragma once
// Path texts that several layers share: where a path's file name begins, a folder text that
// ends with a separator, and the lossless text form of a file name's bytes. The separator rules
// accept "/" and the platform's own separator, since paths arrive from dialogs, the command line
// and conf.ini in either form.

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QString>
#include <QStringList>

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

// A file name is bytes to the system, and not every name is valid UTF-8 (a Latin-1 name from
// an old system, bytes a shell passes). Qt turns such bytes into U+FFFD both ways, which names
// no file or another one, so the program carries names as the text below and hands the system
// the exact bytes again:
//
// pathFromNative: valid UTF-8 decodes as UTF-8; each byte of what is not (0x80 to 0xFF) becomes
// the lone surrogate U+DC80 to U+DCFF ("surrogate escape"). Valid UTF-8 never holds those, so
// a name that is valid UTF-8 gives exactly the text Qt gives.
QString pathFromNative(QByteArrayView bytes);
// A program's arguments (those after its name), each read with pathFromNative.
QStringList argumentsFromNative(int argc, const char* const* argv);

// nativePath: the bytes of a path text: UTF-8, each U+DC80 to U+DCFF standing alone as the byte
// it escapes, so nativePath(pathFromNative(b)) == b for every b. Of a valid text (what dialogs
// and conf.ini give) it is exactly QFile::encodeName; any other lone surrogate becomes U+FFFD.
QByteArray nativePath(const QString& path);

// Whether `text` holds an escaped byte: a name that Qt's own file functions cannot name.
bool hasEscapedBytes(const QString& text);

// `text` (a message, a status line, a name) as a person reads it: each escaped byte as "\xFF",
// the way printf takes it back, so two names that differ only there still differ on screen, and
// each control character (U+0000 to U+001F, U+007F) as its byte the same way ("\x0A" for a
// newline), so a name holding one keeps its message on one line; any other text is returned as
// it is. Applied where a text leaves the program for a person (a terminal, the window); nothing
// else of the text changes.
QString readableText(const QString& text);
