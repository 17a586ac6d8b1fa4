// The modem's KISS port over TCP and over a serial device (see livesource.h).

#include "modemconnection.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a connection attempt may take before it counts as failed.
constexpr int connectTimeoutMs = 10000;

QString socketReason(QAbstractSocket::SocketError error, const QString& fallback) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("connection closed by the modem");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("connection timed out");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable");
    default:
        return fallback.isEmpty() ? QStringLiteral("connection failed") : fallback.toLower();
    }
}

class TcpModem : public ModemConnection {
public:
    TcpModem(const TcpAddress& address, QObject* parent)
        : ModemConnection(parent)
        , m_address(address) {
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("connection timed out")); });
    }

    QString name() const override {
        const bool v6 = m_address.host.contains(QLatin1Char(':'));
        return (v6 ? QLatin1Char('[') + m_address.host + QLatin1Char(']') : m_address.host) +
               QLatin1Char(':') + QString::number(m_address.port);
    }

    void start() override {
        stop();
        m_socket = new QTcpSocket(this);
        // Read only: this program never writes to the modem.
        connect(m_socket, &QTcpSocket::connected, this, [this] {
            m_timeout.stop();
            m_open = true;
            Q_EMIT opened();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            const QByteArray bytes = m_socket->readAll();
            if (!bytes.isEmpty())
                Q_EMIT received(bytes);
        });
        connect(m_socket, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    fail(socketReason(error, m_socket->errorString()));
                });
        connect(m_socket, &QTcpSocket::disconnected, this,
                [this] { fail(QStringLiteral("connection closed by the modem")); });
        m_timeout.start(connectTimeoutMs);
        // A name is looked up and every address it resolves to is tried in turn.
        m_socket->connectToHost(m_address.host, m_address.port, QIODevice::ReadOnly);
    }

    void stop() override {
        m_timeout.stop();
        m_open = false;
        if (!m_socket)
            return;
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

private:
    // The first report of a failure or an end wins; the socket is closed with it.
    void fail(const QString& reason) {
        if (!m_socket)
            return;
        if (m_socket->bytesAvailable() > 0)
            Q_EMIT received(m_socket->readAll());
        const bool wasOpen = m_open;
        stop();
        if (wasOpen)
            Q_EMIT ended(reason);
        else
            Q_EMIT failed(reason);
    }

    TcpAddress m_address;
    QTcpSocket* m_socket = nullptr;
    QTimer m_timeout;
    bool m_open = false;
};

speed_t speedFor(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;
    }
}

// A serial KISS TNC or a pseudo terminal, opened read-only: the system itself refuses any
// write. A terminal is set to raw bytes at the baud rate; anything else (a FIFO) is read as
// it is.
class SerialModem : public ModemConnection {
public:
    SerialModem(const QString& device, int baud, QObject* parent)
        : ModemConnection(parent)
        , m_device(device)
        , m_baud(baud) {}
    ~SerialModem() override { stop(); }

    QString name() const override { return m_device; }

    void start() override {
        stop();
        const QByteArray path = nativePath(m_device);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // Reported once the caller is ready for signals, like a TCP failure.
            QTimer::singleShot(
                0, this, [this, error] { Q_EMIT failed(errnoText(error, ErrnoWords::Device)); });
            return;
        }
        m_terminal = ::isatty(fd) != 0;
        if (m_terminal) {
            termios settings{};
            if (::tcgetattr(fd, &settings) == 0) {
                ::cfmakeraw(&settings);
                settings.c_cflag |= CLOCAL | CREAD;
                settings.c_cc[VMIN] = 1;
                settings.c_cc[VTIME] = 0;
                ::cfsetispeed(&settings, speedFor(m_baud));
                ::cfsetospeed(&settings, speedFor(m_baud));
                ::tcsetattr(fd, TCSANOW, &settings);
            }
        }
        m_fd = fd;
        m_notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
        QTimer::singleShot(0, this, [this] {
            if (m_fd >= 0)
                Q_EMIT opened();
        });
    }

    void stop() override {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    void readAvailable() {
        // At most this much per turn of the event loop: a device that brings bytes faster
        // than they are read must neither starve the loop (signals, --for, the window) nor
        // grow one buffer without end. What is left is read when the notifier fires again.
        constexpr qsizetype turnBytes = qsizetype{1} << 20;
        constexpr qsizetype readBytes = 64 * 1024;
        QByteArray bytes;
        while (bytes.size() < turnBytes) {
            const qsizetype at = bytes.size();
            bytes.resize(at + readBytes);
            const ssize_t n = ::read(m_fd, bytes.data() + at, static_cast<std::size_t>(readBytes));
            const int error = errno; // before the resize, which may allocate
            bytes.resize(at + (n > 0 ? static_cast<qsizetype>(n) : 0));
            if (n > 0)
                continue;
            if (n < 0 && error == EINTR)
                continue;
            if ((n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) || (n == 0 && !hungUp())) {
                // Nothing more for now. A terminal set to return at once (VMIN 0, which the
                // other side may choose, since both sides share the settings) says so with 0,
                // so only a hang-up ends the stream there.
                break;
            }
            // End of the stream: the other side of a pseudo terminal closed (0), or the device
            // went away (EIO, ENXIO).
            const QString reason =
                n == 0 ? QStringLiteral("device closed") : errnoText(error, ErrnoWords::Device);
            if (!bytes.isEmpty())
                Q_EMIT received(bytes);
            stop();
            Q_EMIT ended(reason);
            return;
        }
        if (!bytes.isEmpty())
            Q_EMIT received(bytes);
    }

    // Whether the other side has gone: the device was unplugged, the modem closed its pseudo
    // terminal. Anything but a terminal ends at its first 0.
    bool hungUp() const {
        if (!m_terminal)
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
    }

    QString m_device;
    int m_baud;
    int m_fd = -1;
    bool m_terminal = false;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace

std::optional<ModemConnection::TcpAddress> ModemConnection::parseTcpAddress(const QString& text) {
    TcpAddress address;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return std::nullopt;
        address.host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        address.host = text.left(colon);
        port = text.mid(colon + 1);
        if (address.host.contains(QLatin1Char(':'))) // an IPv6 address needs its brackets
            return std::nullopt;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number < 1 || number > 65535 || address.host.isEmpty())
        return std::nullopt;
    address.port = static_cast<quint16>(number);
    return address;
}

bool ModemConnection::isSupportedBaudRate(int baud) {
    return speedFor(baud) != B0;
}

std::unique_ptr<ModemConnection> ModemConnection::tcp(const TcpAddress& address, QObject* parent) {
    return std::make_unique<TcpModem>(address, parent);
}

std::unique_ptr<ModemConnection> ModemConnection::serial(const QString& device, int baud,
                                                         QObject* parent) {
    return std::make_unique<SerialModem>(device, baud, parent);
}
