#pragma once
// A KISS TCP server for the other programs of the station: every frame a live session
// receives goes, KISS-escaped (kissframing.h), to every connected client, in the order
// received, optionally behind a gr-satellites time stamp frame
//     C0 09 <8 bytes: milliseconds since 1970-01-01 00:00:00 UTC, big-endian> C0
// (escaped like any frame), which KissLogReader reads back as the frame's reception time.
//
// It listens on 127.0.0.1 unless told otherwise. Writing never blocks: each client's bytes wait
// in its own socket buffer, and a client that lets more than maxWaiting bytes pile up there (it
// stopped reading) is dropped, so it never holds the others back or grows memory without end.
// What clients send is read and thrown away.

#include "config/sharingchoice.h"
#include "session/result.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <span>
#include <vector>

class KissServer : public QObject {
    Q_OBJECT
public:
    // A client with more than this many bytes waiting for it is dropped.
    static constexpr qint64 maxWaiting = 1024 * 1024;

    explicit KissServer(QObject* parent = nullptr);
    ~KissServer() override;

    // Puts the time stamp frame before every frame (off at first). The source's own time stamp
    // frames (a followed log's) are then not passed on: each frame would have two.
    void setStamps(bool on) { m_stamps = on; }
    bool stamps() const { return m_stamps; }

    // Starts listening at `address` (parseListenAddress, sharingchoice.h: an IP address or
    // localhost, never a name looked up). The failure says why ("The bound address is already
    // in use").
    Result<> listen(const ListenAddress& address);
    // Stops listening and closes every connection at once; what waits for a client is lost.
    void close();
    // Stops listening, hands what waits to the clients until `deadline` (a client that does
    // not read holds it up no longer), then closes: for the end of a pass, so the last frames
    // reach whoever is reading.
    void finish(QDeadlineTimer deadline);
    bool isListening() const { return m_server.isListening(); }
    // "127.0.0.1:8100", as listened on (the port chosen when 0 was asked for).
    QString name() const;
    quint16 port() const { return m_server.serverPort(); }
    int clientCount() const { return static_cast<int>(m_clients.size()); }

    // Hands one un-escaped frame (offset 0 the KISS command byte) to every client;
    // receivedMs is its reception time for the stamp frame.
    void sendFrame(std::span<const std::uint8_t> frame, qint64 receivedMs);

Q_SIGNALS:
    // A line for the log of what happened: a client came, left or was dropped.
    void noted(const QString& text);

private:
    void onNewConnection();
    void drop(QTcpSocket* client, const QString& why);

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    bool m_stamps = false;
    std::vector<std::uint8_t> m_wire; // the bytes of one frame as they go to every client
};
