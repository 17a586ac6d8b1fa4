#pragma once
// Fixtures of the live tests: generated beacons as a modem sends them and as the recorder logs
// them, the table the same beacons give from a log, and a modem's KISS port on 127.0.0.1.

#include "bytefixtures.h"
#include "intake/kisslogreader.h"
#include "loggenerator.h"
#include "output/csvexport.h"
#include "session/telemetrysession.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdint>
#include <vector>

namespace fixture {

using BeaconFrame = std::array<std::uint8_t, 75>;

// n beacons of the log generator.
inline std::vector<BeaconFrame> generatedBeacons(int n, std::uint64_t seed) {
    loggen::LogOptions options;
    options.beacons = static_cast<std::uint64_t>(n);
    options.seed = seed;
    loggen::LogGenerator generator(options);
    std::vector<BeaconFrame> out;
    while (!generator.done())
        out.push_back(loggen::encodeBeacon(generator.next().fields));
    return out;
}

// What a modem sends: C0 frame C0 for each beacon, nothing else.
inline QByteArray modemStream(const std::vector<BeaconFrame>& beacons) {
    std::vector<std::uint8_t> out;
    for (const BeaconFrame& b : beacons)
        loggen::appendFrame(out, b.data(), b.size());
    return bytesOf(out);
}

// A log as the recorder writes it: a time stamp frame before each beacon, a second apart.
inline QByteArray recorderLog(const std::vector<BeaconFrame>& beacons,
                              std::int64_t firstSecond = 1700000000) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        loggen::appendTimeStamp(out, firstSecond + static_cast<std::int64_t>(i));
        loggen::appendFrame(out, beacons[i].data(), beacons[i].size());
    }
    return bytesOf(out);
}

// The CSV table "Write CSV File" writes for these beacons read from a recorder's log.
inline QByteArray offlineTable(const std::vector<BeaconFrame>& beacons) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("same.kss"));
    if (!dir.isValid() || !writeFile(path, recorderLog(beacons)))
        qFatal("cannot write the log");
    TelemetrySession session(QLocale::c());
    if (!KissLogReader(session).ReadKissLog(path).ok())
        qFatal("cannot read the log");
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!writeCsv(session, buffer).ok())
        qFatal("cannot write the table");
    return buffer.data();
}

// A table's lines without the time column: what must be equal between live rows (the
// computer's clock) and the same beacons from a log (the log's own times).
inline QList<QByteArray> numbersOf(const QByteArray& table) {
    QList<QByteArray> out;
    for (const QByteArray& line : table.split('\n'))
        if (!line.isEmpty())
            out << line.mid(line.indexOf(';'));
    return out;
}

// A modem's KISS port on 127.0.0.1: takes one client at a time and sends it bytes.
class StandInModem {
public:
    StandInModem() {
        if (!server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1");
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [this] { client = server.nextPendingConnection(); });
    }
    quint16 port() const { return server.serverPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    bool waitForClient() {
        QElapsedTimer waited;
        waited.start();
        while (!client && waited.elapsed() < 10000)
            QTest::qWait(10);
        return client != nullptr;
    }
    // Sends `bytes` in pieces of `piece` bytes (the rest as the last piece), each piece handed
    // to the network before the next.
    void send(const QByteArray& bytes, qsizetype piece) {
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            client->write(bytes.mid(at, piece));
            client->flush();
            QCoreApplication::processEvents();
        }
    }
    void send(const QByteArray& bytes) { send(bytes, bytes.size()); }
    void closeClient() {
        client->flush();
        client->disconnectFromHost();
        client = nullptr;
    }

    QTcpServer server;
    QPointer<QTcpSocket> client;
};

} // namespace fixture
