/*
 * Runs a TCP server that copies each received frame, KISS-escaped, to every connected client and
 * throws away whatever clients send. The server lives in m_server; each accepted socket goes into
 * m_clients, which every later step shares. listen() starts it, onNewConnection() adds clients,
 * and sendFrame() builds the bytes once in m_wire and writes them to each client. A client that
 * has not read enough is dropped through drop(). close() ends every connection at once, while
 * finish() first waits, up to a deadline, for the clients' pending bytes to go out.
 */
#include "kissserver.h"

#include "intake/kissframing.h"
#include "intake/kisslogreader.h"

#include <algorithm>
#include <utility>

namespace {

QString peerName(const QTcpSocket& client) {
    const QHostAddress host = client.peerAddress();
    const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                : host.toString();
    return address + QLatin1Char(':') + QString::number(client.peerPort());
}

} // namespace

KissServer::KissServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &KissServer::onNewConnection);
}

KissServer::~KissServer() {
    close();
}

Result<> KissServer::listen(const ListenAddress& address) {
    // A second listen() first drops the old socket and clients, so it moves the server rather than
    // failing on an address already bound.
    close();
    QHostAddress host;
    if (address.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        // Any spelling of "localhost" means the IPv4 loopback address, so the server is not
        // reached from outside this computer.
        host = QHostAddress::LocalHost;
    } else if (!host.setAddress(address.host)) {
        // parseListenAddress takes addresses only: a name could be another computer's.
        return Result<>::failure(address.host + QStringLiteral(" is not an IP address"));
    }
    if (!m_server.listen(host, address.port))
        return Result<>::failure(m_server.errorString());
    return {};
}

void KissServer::close() {
    m_server.close();
    // The list is emptied before any socket is aborted, so nothing that runs during the abort
    // finds these clients in it.
    const QList<QPointer<QTcpSocket>> clients = std::exchange(m_clients, {});
    for (const QPointer<QTcpSocket>& client : clients)
        if (client) {
            // Cutting this server's connections first keeps the disconnected handler from removing
            // the client a second time and logging "left" for a close we made ourselves.
            client->disconnect(this);
            client->abort();
            // deleteLater, not delete: the socket may be in the middle of one of its own signals.
            client->deleteLater();
        }
}

void KissServer::finish(QDeadlineTimer deadline) {
    m_server.close();
    // A deadline without an end has a remainingTime of -1 and so waits 1 ms at a time. One with
    // 2500 ms left waits at most 1000 ms per call, so the loop checks again each second whether
    // the client is still connected.
    for (const QPointer<QTcpSocket>& client : std::as_const(m_clients))
        while (client && client->state() == QAbstractSocket::ConnectedState &&
               client->bytesToWrite() > 0 && !deadline.hasExpired())
            client->waitForBytesWritten(
                static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)));
    close();
}

QString KissServer::name() const {
    const QHostAddress host = m_server.serverAddress();
    const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                : host.toString();
    return address + QLatin1Char(':') + QString::number(m_server.serverPort());
}

void KissServer::onNewConnection() {
    // Drains every pending connection: one newConnection signal can stand for several clients.
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        // Making the server the parent deletes any socket still alive together with the server.
        client->setParent(this);
        m_clients.append(client);
        const QString peer = peerName(*client);
        // A client may send frames of its own (to transmit); this server only hands out.
        connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        connect(client, &QTcpSocket::disconnected, this, [this, client, peer] {
            // A client already taken out by drop() or close() is not deleted or logged twice.
            if (!m_clients.removeAll(client))
                return;
            client->deleteLater();
            Q_EMIT noted(QStringLiteral("KISS server: ") + peer + QStringLiteral(" left"));
        });
        Q_EMIT noted(QStringLiteral("KISS server: ") + peer + QStringLiteral(" connected"));
    }
}

void KissServer::drop(QTcpSocket* client, const QString& why) {
    m_clients.removeAll(client);
    // The name is taken before abort(), because after it the socket no longer knows its peer's
    // address.
    const QString peer = peerName(*client);
    client->disconnect(this);
    client->abort();
    client->deleteLater();
    Q_EMIT noted(QStringLiteral("KISS server: ") + peer + QStringLiteral(" dropped: ") + why);
}

void KissServer::sendFrame(std::span<const std::uint8_t> frame, qint64 receivedMs) {
    // With nobody connected the frame is not even encoded.
    if (m_clients.isEmpty())
        return;
    // When this server adds its own stamps, the source's stamp frames are dropped, so a client
    // does not see two stamps for the same frame.
    if (m_stamps && (KissLogReader::isTimeStampFrame(frame) ||
                     KissLogReader::millisecondStampText(frame).has_value()))
        return;
    // m_wire is reused for every frame, so its capacity stays and it is not allocated again.
    m_wire.clear();
    if (m_stamps) {
        // Command byte 0x09, then the milliseconds big-endian: 258 ms gives 09 00 00 00 00 00 00
        // 01 02. A negative time is written as 0.
        std::uint8_t stamp[9] = {0x09};
        const auto ms = static_cast<std::uint64_t>(std::max<qint64>(receivedMs, 0));
        for (int i = 0; i < 8; ++i)
            stamp[1 + i] = static_cast<std::uint8_t>(ms >> (56 - 8 * i));
        appendKissFrame(m_wire, stamp);
    }
    appendKissFrame(m_wire, frame);
    const auto size = static_cast<qint64>(m_wire.size());
    // A copy: a client dropped on the way leaves the list.
    const QList<QPointer<QTcpSocket>> clients = m_clients;
    for (const QPointer<QTcpSocket>& client : clients) {
        if (!client || client->state() != QAbstractSocket::ConnectedState)
            continue;
        // QTcpSocket keeps what the system does not take yet and never blocks; what waits is
        // what this client has not read.
        if (client->bytesToWrite() + size > maxWaiting) {
            drop(client, QStringLiteral("it stopped reading (1 MiB waiting)"));
            continue;
        }
        client->write(reinterpret_cast<const char*>(m_wire.data()), size);
    }
}
