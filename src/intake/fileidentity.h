#pragma once
// Which file on disk a name or an open handle is: its device and inode. Two names that reach
// one file (a symbolic link to it or to a folder above it, a hard link, "./a.kss") have one
// identity; and an identity taken from an open handle stays that file's while names change.

#include "text/pathtext.h"

#include <QString>

#include <cstdint>
#include <optional>

#include <sys/stat.h>

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity identityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The file an open descriptor reads or writes; nothing when it cannot be told.
inline std::optional<FileIdentity> fileIdentity(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

// The file `path` names now, symbolic links followed; nothing when it names none.
inline std::optional<FileIdentity> fileIdentity(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(nativePath(path).constData(), &info) != 0)
        return std::nullopt;
    return identityOf(info);
}
