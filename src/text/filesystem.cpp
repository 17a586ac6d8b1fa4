/*
 * Looks at, opens and compares files by the exact bytes of their names on Unix through stat, open
 * and getcwd, and through QFileInfo and QFile elsewhere; it also turns an errno into words.
 * openFile reports its failures through errnoText, and isSameFile first compares the names that
 * absoluteCleanPath makes before it asks the disk.
 */
#include "filesystem.h"

#include "text/pathtext.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

FileStatus fileStatus(const QString& path) {
    FileStatus status;
#ifdef Q_OS_UNIX
    struct stat info {};
    // An empty path or a failed stat leaves every field false and the size 0, so a name that
    // cannot be looked at reads as missing.
    if (path.isEmpty() || ::stat(nativePath(path).constData(), &info) != 0)
        return status;
    status.exists = true;
    status.isFolder = S_ISDIR(info.st_mode);
    status.isRegular = S_ISREG(info.st_mode);
    // Only a plain file has a size here; a folder or device reports 0 even when stat gives it one.
    status.size = status.isRegular ? static_cast<qint64>(info.st_size) : 0;
#else
    const QFileInfo info(path);
    status.exists = info.exists();
    status.isFolder = info.isDir();
    status.isRegular = info.isFile();
    status.size = status.isRegular ? info.size() : 0;
#endif
    return status;
}

bool openFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString& error) {
#ifdef Q_OS_UNIX
    // O_CLOEXEC keeps the descriptor from passing to programs this one starts.
    int flags = O_CLOEXEC;
    if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY | O_CREAT | (mode & QIODevice::Append ? O_APPEND : O_TRUNC);
    else
        flags |= O_RDONLY;
    const int fd = ::open(nativePath(path).constData(), flags, 0666);
    if (fd < 0) {
        error = errnoText(errno);
        return false;
    }
    // As QFile: a folder opens for reading on Linux, and is refused here.
    struct stat info {};
    if (!(mode & QIODevice::WriteOnly) && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("file to open is a directory");
        return false;
    }
    // Once this open succeeds, the descriptor belongs to `file` and is closed with it.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(mode)) {
        error = file.errorString();
        return false;
    }
    return true;
#endif
}

QString absoluteCleanPath(const QString& path) {
    if (path.isEmpty() || !QDir::isRelativePath(path))
        return QDir::cleanPath(path);
#ifdef Q_OS_UNIX
    // The name of the working folder as bytes: QDir::currentPath() decodes it lossily.
    QByteArray folder(PATH_MAX, '\0');
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles until it fits
    // (PATH_MAX 4096, then 8192). Any other error falls back to QFileInfo's lossy path.
    while (!::getcwd(folder.data(), static_cast<std::size_t>(folder.size()))) {
        if (errno != ERANGE)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        folder.resize(folder.size() * 2);
    }
    // Drops the zero bytes after the name that getcwd wrote, so that only the name is joined to
    // `path`.
    folder.truncate(static_cast<qsizetype>(std::strlen(folder.constData())));
    return QDir::cleanPath(pathFromNative(folder) + QLatin1Char('/') + path);
#else
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#endif
}

bool isSameFile(const QString& a, const QString& b) {
    // A file that does not exist yet is only ever itself: compare what the names say.
    if (absoluteCleanPath(a) == absoluteCleanPath(b))
        return true;
#ifdef Q_OS_UNIX
    // stat() follows symbolic links; a hard link has no other name to resolve to, only the
    // inode it shares.
    struct stat x {};
    struct stat y {};
    // Both names must exist for the inode test; a file that does not exist was matched only by its
    // name above.
    return ::stat(nativePath(a).constData(), &x) == 0 &&
           ::stat(nativePath(b).constData(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#else
    const QFileInfo x(a);
    const QFileInfo y(b);
    return x.exists() && y.exists() && x.canonicalFilePath() == y.canonicalFilePath();
#endif
}

QString errnoText(int error, ErrnoWords words) {
    switch (words) {
    case ErrnoWords::Qt:
        return qt_error_string(error);
    case ErrnoWords::System:
        break;
    case ErrnoWords::File:
        switch (error) {
        case ENOENT:
            return QStringLiteral("no such file");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        case EISDIR:
            return QStringLiteral("is a folder");
        default:
            break;
        }
        break;
    case ErrnoWords::Device:
        switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return QStringLiteral("no such device");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        case EBUSY:
            return QStringLiteral("device busy");
        case EIO:
            return QStringLiteral("device disconnected");
        default:
            break;
        }
        break;
    }
    // System, and any code that File or Device have no words for, ends here with strerror, read in
    // the local 8-bit encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}
