#pragma once
// Files looked up and opened by the exact bytes of their names (nativePath, pathtext.h), so a
// name that is not valid UTF-8 reaches its own file and no other. The readers, the writers and
// the output-is-input check use these where QFileInfo and QFile would encode the name lossily.

#include <QFile>
#include <QString>

// What a path names, symbolic links followed, as QFileInfo's exists(), isDir(), isFile() and
// size() say it.
struct FileStatus {
    bool exists = false;
    bool isFolder = false;
    bool isRegular = false; // a plain file: no folder, device, pipe or socket
    qint64 size = 0;
};
FileStatus fileStatus(const QString& path);

// Opens `file` on what `path` names, as QFile::open(mode) would: ReadOnly (a folder is
// refused), WriteOnly (made when missing, emptied) or WriteOnly | Append (made when missing),
// with Unbuffered as asked. The file is closed with `file`. On failure `error` holds the reason
// in QFile's words ("No such file or directory").
bool openFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString& error);

// `path` made absolute against the working folder and cleaned, as
// QDir::cleanPath(QFileInfo(path).absoluteFilePath()) does, with the working folder's name read
// as bytes (pathFromNative). "" stays "".
QString absoluteCleanPath(const QString& path);
