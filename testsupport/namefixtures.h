#pragma once
// Files named by bytes that are not valid UTF-8 (bytes FF FE, a Latin-1 name), for the tests
// of such names: made, read and listed by their bytes, which Qt's own file functions cannot
// name, and a temporary folder that removes them again (QTemporaryDir's removal names files as
// Qt does and would leave them behind).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace fixture {

inline bool writeRawFile(const QByteArray& name, const QByteArray& bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) ==
                    static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// The file's bytes, or "<unreadable>".
inline QByteArray readRawFile(const QByteArray& name) {
    QFile file;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return "<unreadable>";
    }
    return file.readAll();
}

// The names in a folder as bytes, sorted, without "." and ".."; QDir would show two names that
// differ only in bytes that are not UTF-8 as one.
inline std::vector<QByteArray> rawEntries(const QByteArray& folder) {
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary folder whose contents are removed by their bytes.
class RawNamesFolder {
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // The folder's own name (valid UTF-8) as bytes, with a "/" to append a raw name to.
    QByteArray bytes() const { return QFile::encodeName(m_dir.path()) + '/'; }

    RawNamesFolder() = default;
    RawNamesFolder(const RawNamesFolder&) = delete;
    RawNamesFolder& operator=(const RawNamesFolder&) = delete;
    ~RawNamesFolder() {
        // Depth first and without following links; QTemporaryDir then removes the empty folder.
        ::nftw(
            QFile::encodeName(m_dir.path()).constData(),
            [](const char* name, const struct stat*, int kind, FTW* where) {
                if (where->level == 0)
                    return 0;
                if (kind == FTW_DP)
                    ::rmdir(name);
                else
                    ::unlink(name);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace fixture
