#include "blockreader.h"

#include "text/filesystem.h"

#include <QFile>

#include <cerrno>
#include <memory>

#include <unistd.h>

BlockReading readFileInBlocks(const QString& path,
                              const std::function<void(std::span<const std::uint8_t>)>& onBlock,
                              const std::function<bool(qint64 bytesRead)>& progress) {
    BlockReading reading;
    const FileStatus status = fileStatus(path);
    if (status.isFolder) {
        reading.error = QStringLiteral("is a folder");
        return reading;
    }
    QFile file;
    if (!openFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, reading.error))
        return reading;
    reading.opened = true;
    // Read, not mapped: a mapped file that another program shortens kills the reader with
    // SIGBUS, and the pages of a mapped file count against memory as they are read.
    const bool regular = status.isRegular;
    const qint64 size = file.size();
    constexpr std::size_t blockSize = std::size_t{4} << 20;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    qint64 total = 0;
    for (;;) {
        // The system's read, not QFile's: QFile waits for a whole block from a pipe, where a
        // slow writer should let the reading (and its progress) go on with what has come.
        const ssize_t n = ::read(file.handle(), block.get(), blockSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reading.error = errnoText(errno, ErrnoWords::System);
            return reading; // what was read so far stays
        }
        if (n == 0)
            break;
        total += n;
        onBlock(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(n)));
        // Only while more is to come: a file read in one go is read without a stop. A pipe
        // says nothing of its size, so it may stop after every piece it hands over.
        if (progress && (!regular || total < size) && !progress(total)) {
            reading.stopped = true;
            return reading;
        }
    }
    if (regular && total < size)
        reading.error = QStringLiteral("changed while being read");
    return reading;
}
