#pragma once
// What "Connect to Modem..." asks for: a modem's KISS port over TCP (host and port) or a serial
// device and its baud rate. The last choice is kept in the user's settings (the program's file
// in the per-user configuration folder, as the recent batches), so the dialog opens with it.

#include <QString>

struct ModemChoice {
    bool serial = false;
    QString host = QStringLiteral("127.0.0.1");
    int port = 8001; // a software modem's default KISS port
    QString device = QStringLiteral("/dev/ttyUSB0");
    int baud = 9600;

    // "127.0.0.1:8001" or "[::1]:8001": what ModemConnection::parseTcpAddress takes.
    QString tcpAddress() const;

    static ModemChoice last();
    void remember() const;
};
