// A KISS log read while a recorder is still writing it (see livesource.h).

#include "followedlog.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <cerrno>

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

} // namespace

struct FollowedLog::State {
    QString path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 offset = 0;
    bool running = false;
    bool checkQueued = false;
    QFileSystemWatcher watcher;
    QTimer poll;

    // Opens the log at `path` from its beginning; the errno when it cannot.
    int open() {
        const QByteArray name = nativePath(path);
        const int handle = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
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
        offset = 0;
        watch(path);
        return 0;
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

    // Whether the path now names another file than the one open (renamed away, replaced).
    bool replaced() const {
        struct stat info {};
        const QByteArray name = nativePath(path);
        if (::stat(name.constData(), &info) != 0)
            return true;
        return info.st_dev != device || info.st_ino != inode;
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
    s.poll.stop();
    if (!s.watcher.files().isEmpty())
        s.watcher.removePaths(s.watcher.files());
    if (!s.watcher.directories().isEmpty())
        s.watcher.removePaths(s.watcher.directories());
    s.close();
}

void FollowedLog::check() {
    State& s = *m_state;
    if (!s.running)
        return;
    if (s.fd < 0) {
        // Renamed away before: the recorder's new log, once it is there.
        if (s.open() != 0)
            return;
    }
    struct stat info {};
    if (::fstat(s.fd, &info) == 0 && info.st_size < s.offset) {
        // Truncated in place: the log starts again, and a frame begun before is gone.
        ::lseek(s.fd, 0, SEEK_SET);
        s.offset = 0;
        Q_EMIT restarted();
    }
    QByteArray bytes(static_cast<qsizetype>(std::min<qint64>(sliceBytes, 1 << 20)),
                     Qt::Uninitialized);
    qint64 readNow = 0;
    while (readNow < sliceBytes) {
        const ssize_t n = ::read(s.fd, bytes.data(), static_cast<std::size_t>(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString reason = errnoText(errno, ErrnoWords::System);
            stop();
            Q_EMIT ended(reason);
            return;
        }
        if (n == 0)
            break;
        s.offset += n;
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
    if (s.replaced()) {
        // Renamed away (or deleted) and read to its end: its last frame is complete. The
        // recorder's new log under the same name is read from its beginning.
        s.close();
        Q_EMIT fileEnded();
        if (s.running)
            check();
    }
}
