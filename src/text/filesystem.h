#pragma once
// The file system, looked at and opened by the exact bytes of the names (nativePath,
// pathtext.h), so a name that is not valid UTF-8 reaches its own file and no other. The
// readers, the writers and the output-is-input check use these where QFileInfo and QFile would
// encode the name lossily. Also the one place where a system call's errno becomes a text.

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

// Whether the two paths name one file: the same path once made absolute and clean, or, for
// files that exist, the same file on disk (the same device and inode), so a symbolic or a hard
// link to a file is that file. The one check for "an output that is an input".
bool isSameFile(const QString& a, const QString& b);

// The words an errno is shown in. Qt: as QFile says it ("No such file or directory"); System:
// as the system says it (strerror); File: a log a source opens ("no such file", "permission
// denied", "is a folder"); Device: a serial device ("no such device", "device busy", "device
// disconnected"). What File and Device have no words of their own for reads as System.
enum class ErrnoWords { Qt, System, File, Device };
QString errnoText(int error, ErrnoWords words = ErrnoWords::Qt);
