#include "safefile.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

Result<> writeDirectly(const QString& path, const DeviceWriter& write) {
    QFile file;
    QString error;
    if (!openFile(file, path, QIODevice::WriteOnly | QIODevice::Unbuffered, error))
        return {error};
    Result<> result = write(file);
    file.close();
    if (result.ok() && file.error() != QFileDevice::NoError)
        result.error = file.errorString();
    return result;
}

#ifdef Q_OS_UNIX

// What QSaveFile does, on the exact bytes of the name (nativePath), for the names QSaveFile
// cannot take: a name that is not valid UTF-8 (a table beside such a log) is written under that
// name. Every other name goes through QSaveFile itself.

// The file a chain of symbolic links at `name` ends in: the links stay and their target is
// replaced. A chain that loops, or goes deeper than 128 links, is replaced itself.
QByteArray resolveLinks(const QByteArray& name) {
    QByteArray resolved = name;
    for (int depth = 0; depth < 128; ++depth) {
        struct stat info {};
        if (::lstat(resolved.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return resolved;
        QByteArray target(std::max<qsizetype>(info.st_size, 255) + 1, '\0');
        const ssize_t n = ::readlink(resolved.constData(), target.data(),
                                     static_cast<std::size_t>(target.size()));
        if (n < 0 || n >= target.size())
            return resolved; // changed meanwhile: the link itself is replaced
        target.truncate(n);
        if (!target.startsWith('/'))
            target.prepend(resolved.left(resolved.lastIndexOf('/') + 1));
        resolved = target;
    }
    return name;
}

// `target` with a random ending, beside it: "table.csv.k3Xz9Q".
QByteArray temporaryName(const QByteArray& target) {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = target + '.';
    for (int k = 0; k < 6; ++k)
        name += letters[QRandomGenerator::global()->bounded(int{sizeof letters} - 1)];
    return name;
}

// The new contents of a file, written beside it and put in its place only once complete.
class Replacement {
public:
    explicit Replacement(const QByteArray& target)
        : m_target(target) {}
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temporary.isEmpty())
            ::unlink(m_temporary.constData()); // nothing is left behind
    }

    // A new, empty file in the target's folder; with the target's permissions when it exists
    // (until then only its owner may read it), else those of a new file.
    Result<> create() {
        struct stat old {};
        const bool existed = ::stat(m_target.constData(), &old) == 0;
        const mode_t mode = existed ? 0600 : 0666;
        // A fresh name beside the target, as QSaveFile makes it.
        for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
            const QByteArray name = temporaryName(m_target);
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd >= 0)
                m_temporary = name;
            else if (errno != EEXIST)
                return {errnoText(errno)};
        }
        if (m_fd < 0)
            return {errnoText(EEXIST)};
        if (existed && ::fchmod(m_fd, old.st_mode & 0777) != 0)
            return {errnoText(errno)};
        return {};
    }

    int handle() const { return m_fd; }

    // On disk, then in the target's place.
    Result<> commit() {
        if (::fsync(m_fd) != 0 && errno != EINVAL)
            return {errnoText(errno)};
        if (::close(std::exchange(m_fd, -1)) != 0)
            return {errnoText(errno)};
        if (::rename(m_temporary.constData(), m_target.constData()) != 0)
            return {errnoText(errno)};
        m_temporary.clear();
        return {};
    }

private:
    QByteArray m_target;
    QByteArray m_temporary; // the name the new file has until the rename
    int m_fd = -1;
};

Result<> writeReplacingByBytes(const QString& path, const DeviceWriter& write) {
    Replacement replacement(resolveLinks(nativePath(path)));
    if (const Result<> created = replacement.create(); !created.ok())
        return created;
    QFile file;
    if (!file.open(replacement.handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return {file.errorString()};
    Result<> result = write(file);
    if (result.ok() && !file.flush())
        result.error = file.errorString();
    if (result.ok() && file.error() != QFileDevice::NoError)
        result.error = file.errorString();
    file.close();
    if (!result.ok())
        return result; // the new file goes, the old one stays as it was
    return replacement.commit();
}

#endif

Result<> writeWithSaveFile(const QString& path, const DeviceWriter& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {file.errorString()};
    Result<> result = write(file);
    if (!result.ok()) {
        file.cancelWriting(); // the temporary file is removed, the old file stays
        return result;
    }
    if (!file.commit())
        return {file.errorString()};
    return {};
}

} // namespace

Result<> writeFileSafely(const QString& path, const DeviceWriter& write) {
    const FileStatus status = fileStatus(path);
    if (status.isFolder)
        return {QStringLiteral("it is a folder")};
    if (status.exists && !status.isRegular)
        return writeDirectly(path, write);
#ifdef Q_OS_UNIX
    if (hasEscapedBytes(path))
        return writeReplacingByBytes(path, write);
#endif
    return writeWithSaveFile(path, write);
}
