// A KISS log read while a recorder is still writing it (see livesource.h).

#include "followedlog.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Watchers miss writes made through other names and on network file systems: a look once a
// second catches them, at no cost worth measuring.
constexpr int pollIntervalMs = 1000;
// What one turn of the event loop reads of a large log, so a window stays responsive while a
// long log is read before its new frames.
constexpr qint64 sliceBytes = qint64{4} << 20;
// How much of the log's start, and of what was read last, is kept to tell a log rewritten in
// place from one appended to.
constexpr qsizetype witnessBytes = 64;

} // namespace

struct FollowedLog::State {
    QString path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool regular = true; // a plain file; a FIFO has no size, no offset and no truncation
    qint64 offset = 0;
    // The first bytes of the log and the last ones read before `offset`: a log rewritten in
    // place has other bytes there, also when it has grown past `offset` between two looks.
    QByteArray head;
    QByteArray tail;
    bool running = false;
    bool checkQueued = false;
    bool waitingForName = false; // the log went, and no file has its name yet
    QFileSystemWatcher watcher;
    QTimer poll;

    // Opens the log at `path` from its beginning; the errno when it cannot. Without blocking,
    // and its reads stay so: a FIFO without a writer would hold open() (and every read) until
    // one came, with the event loop, --for and every signal waiting behind it.
    int open() {
        const QByteArray name = nativePath(path);
        const int handle = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (handle < 0)
            return errno;
        struct stat info {};
        if (::fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
            const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
            ::close(handle);
            return error;
        }
        fd = handle;
        device = info.st_dev;
        inode = info.st_ino;
        regular = S_ISREG(info.st_mode);
        restart();
        watch(path);
        return 0;
    }

    // Reading begins again at the log's start.
    void restart() {
        offset = 0;
        head.clear();
        tail.clear();
    }

    void noteRead(const char* bytes, qsizetype n) {
        if (head.size() < witnessBytes)
            head.append(bytes, std::min(n, witnessBytes - head.size()));
        tail.append(bytes + std::max<qsizetype>(0, n - witnessBytes), std::min(n, witnessBytes));
        if (tail.size() > witnessBytes)
            tail.remove(0, tail.size() - witnessBytes);
    }

    bool holds(const QByteArray& bytes, qint64 at) const {
        if (bytes.isEmpty())
            return true;
        QByteArray now(bytes.size(), Qt::Uninitialized);
        const ssize_t n = ::pread(fd, now.data(), static_cast<std::size_t>(now.size()), at);
        return n == now.size() && now == bytes;
    }

    // Whether the log no longer holds what was read from it: truncated, or rewritten in place
    // (truncated and written anew, perhaps longer than before, between two looks).
    bool rewritten(qint64 size) const {
        if (size < offset)
            return true;
        return offset > 0 && (!holds(head, 0) || !holds(tail, offset - tail.size()));
    }

    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // The watcher names files the way Qt does, which reaches another file, or none, for a name
    // that is not UTF-8: such a name is looked at by the poll alone.
    void watch(const QString& name) {
        if (!hasEscapedBytes(name))
            watcher.addPath(name);
    }

    enum class Name { Same, Another, None };
    // What the path names now: the file open, another one (renamed away and replaced), or
    // nothing (renamed away, or deleted).
    Name nameNow() const {
        struct stat info {};
        const QByteArray name = nativePath(path);
        if (::stat(name.constData(), &info) != 0)
            return Name::None;
        return info.st_dev != device || info.st_ino != inode ? Name::Another : Name::Same;
    }

    // Whether the open file has no name left anywhere.
    bool deleted() const {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && info.st_nlink == 0;
    }
};

FollowedLog::FollowedLog(const QString& path, QObject* parent)
    : LiveSource(parent)
    , m_state(std::make_unique<State>()) {
    m_state->path = path;
    m_state->poll.setInterval(pollIntervalMs);
    connect(&m_state->poll, &QTimer::timeout, this, &FollowedLog::check);
    connect(&m_state->watcher, &QFileSystemWatcher::fileChanged, this, &FollowedLog::check);
    connect(&m_state->watcher, &QFileSystemWatcher::directoryChanged, this, &FollowedLog::check);
}

FollowedLog::~FollowedLog() {
    m_state->close();
}

QString FollowedLog::name() const {
    return QDir::toNativeSeparators(m_state->path);
}

void FollowedLog::start() {
    stop();
    State& s = *m_state;
    if (const int error = s.open(); error != 0) {
        QTimer::singleShot(0, this,
                           [this, error] { Q_EMIT failed(errnoText(error, ErrnoWords::File)); });
        return;
    }
    Q_EMIT fileOpened();
    s.running = true;
    s.watch(QFileInfo(absoluteCleanPath(s.path)).absolutePath());
    s.poll.start();
    QTimer::singleShot(0, this, [this] {
        if (!m_state->running)
            return;
        Q_EMIT opened();
        check();
    });
}

void FollowedLog::stop() {
    State& s = *m_state;
    s.running = false;
    s.waitingForName = false;
    s.poll.stop();
    if (!s.watcher.files().isEmpty())
        s.watcher.removePaths(s.watcher.files());
    if (!s.watcher.directories().isEmpty())
        s.watcher.removePaths(s.watcher.directories());
    s.close();
}

bool FollowedLog::reads(const FileIdentity& file) const {
    const State& s = *m_state;
    return s.fd >= 0 && FileIdentity{static_cast<std::uint64_t>(s.device),
                                     static_cast<std::uint64_t>(s.inode)} == file;
}

void FollowedLog::check() {
    State& s = *m_state;
    if (!s.running)
        return;
    if (s.fd < 0) {
        // Renamed away or deleted before: the recorder's new log, once it is there.
        if (s.open() != 0)
            return;
        Q_EMIT fileOpened();
        if (!s.running)
            return;
        if (std::exchange(s.waitingForName, false))
            Q_EMIT opened(); // followed again
    }
    struct stat info {};
    if (s.regular && ::fstat(s.fd, &info) == 0 && s.rewritten(info.st_size)) {
        // Truncated or rewritten in place: the log starts again, and a frame begun before is
        // gone. Read on from the old offset, the new log would give a frame cut anywhere.
        ::lseek(s.fd, 0, SEEK_SET);
        s.restart();
        Q_EMIT restarted();
    }
    QByteArray bytes(static_cast<qsizetype>(std::min<qint64>(sliceBytes, 1 << 20)),
                     Qt::Uninitialized);
    qint64 readNow = 0;
    while (readNow < sliceBytes) {
        const ssize_t n = ::read(s.fd, bytes.data(), static_cast<std::size_t>(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        // A FIFO whose writer has written nothing more yet (without a writer it reads as 0
        // bytes): the watcher or the poll looks again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0) {
            const QString reason = errnoText(errno, ErrnoWords::System);
            stop();
            Q_EMIT ended(reason);
            return;
        }
        if (n == 0)
            break;
        s.offset += n;
        if (s.regular)
            s.noteRead(bytes.constData(), static_cast<qsizetype>(n));
        readNow += n;
        Q_EMIT received(bytes.left(static_cast<qsizetype>(n)));
        if (!s.running) // a receiver stopped the source
            return;
    }
    if (readNow >= sliceBytes) {
        // More is waiting: read on in the next turn of the event loop.
        if (!s.checkQueued) {
            s.checkQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_state->checkQueued = false;
                check();
            });
        }
        return;
    }
    if (const State::Name now = s.nameNow(); now != State::Name::Same) {
        // Renamed away or deleted, and read to its end: its last frame is complete. The
        // recorder's new log under the same name is read from its beginning, now or once it
        // is there.
        const bool deleted = s.deleted();
        s.close();
        s.waitingForName = now == State::Name::None;
        Q_EMIT fileEnded(deleted, now == State::Name::Another);
        if (s.running)
            check();
    }
}
