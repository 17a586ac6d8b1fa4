#include "blockreader.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// How long one wait for a pipe's writer lasts before the host is asked whether to go on: short
// enough that a window waiting on a FIFO keeps painting and takes "Stop Loading".
constexpr int pipeWaitMs = 50;

// A FIFO in a folder, as mkfifo makes it, rather than a shell's pipe (/dev/stdin, <(...)):
// only the first waits for a writer to open it; a pipe whose writer has gone is at its end.
bool isNamedFifo(int fd, const struct stat& info) {
    constexpr decltype(statfs::f_type) pipeFileSystem = 0x50495045; // PIPEFS_MAGIC
    struct statfs where {};
    return S_ISFIFO(info.st_mode) && ::fstatfs(fd, &where) == 0 && where.f_type != pipeFileSystem;
}

class Handle {
public:
    explicit Handle(int fd)
        : m_fd(fd) {}
    ~Handle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

BlockReading readFileInBlocks(const QString& path,
                              const std::function<void(std::span<const std::uint8_t>)>& onBlock,
                              const std::function<bool(qint64 bytesRead)>& progress) {
    BlockReading reading;
    const FileStatus status = fileStatus(path);
    if (status.isFolder) {
        reading.error = QStringLiteral("is a folder");
        return reading;
    }
    // Without blocking: a FIFO opened for reading waits in open() for its writer, out of reach
    // of the host's event loop and of a stop. Its writer is waited for below, in slices.
    const Handle file(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) {
        reading.error = errnoText(errno);
        return reading;
    }
    if (S_ISDIR(info.st_mode)) {
        reading.error = QStringLiteral("is a folder");
        return reading;
    }
    reading.opened = true;
    // Read, not mapped: a mapped file that another program shortens kills the reader with
    // SIGBUS, and the pages of a mapped file count against memory as they are read.
    const bool regular = S_ISREG(info.st_mode);
    const qint64 size = regular ? static_cast<qint64>(info.st_size) : 0;
    // A FIFO reads as ended (0 bytes) while no writer has opened it: it is only read once
    // poll() says a writer has come, and has written or gone.
    bool waitBeforeRead = isNamedFifo(file.fd(), info);
    constexpr std::size_t blockSize = std::size_t{4} << 20;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    qint64 total = 0;
    for (;;) {
        if (waitBeforeRead) {
            pollfd ready{file.fd(), POLLIN, 0};
            const int n = ::poll(&ready, 1, pipeWaitMs);
            if (n < 0 && errno != EINTR) {
                reading.error = errnoText(errno, ErrnoWords::System);
                return reading;
            }
            if (n <= 0) {
                // Nothing yet: the host decides whether to wait on (a pipe may stop anywhere).
                if (progress && !progress(total)) {
                    reading.stopped = true;
                    return reading;
                }
                continue;
            }
            waitBeforeRead = false;
        }
        // The system's read, not QFile's: QFile waits for a whole block from a pipe, where a
        // slow writer should let the reading (and its progress) go on with what has come.
        const ssize_t n = ::read(file.fd(), block.get(), blockSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A pipe or a terminal with nothing to read now: wait for it as for a writer.
            waitBeforeRead = true;
            continue;
        }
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
