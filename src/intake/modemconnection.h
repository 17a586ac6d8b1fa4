#pragma once
// A modem's KISS port as a live source (see livesource.h): read only, never written to.

#include "intake/livesource.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// A modem's KISS port: "HOST:PORT" over TCP (HOST a name, an IPv4 address, or an IPv6 address
// in brackets: "[::1]:8001"), or a serial device at a baud rate.
class ModemConnection : public LiveSource {
    Q_OBJECT
public:
    struct TcpAddress {
        QString host;
        quint16 port = 0;
    };
    // "HOST:PORT" taken apart; nothing when it is no such text.
    static std::optional<TcpAddress> parseTcpAddress(const QString& text);
    // Whether `baud` is a rate a serial port can be set to.
    static bool isSupportedBaudRate(int baud);

    static std::unique_ptr<ModemConnection> tcp(const TcpAddress& address,
                                                QObject* parent = nullptr);
    static std::unique_ptr<ModemConnection> serial(const QString& device, int baud,
                                                   QObject* parent = nullptr);

    using LiveSource::LiveSource;
    Stamps stamps() const override { return Stamps::FromClock; }
};
