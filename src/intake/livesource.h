#pragma once
// Where live KISS bytes come from during a pass, read as they arrive, without blocking:
//
// - ModemConnection over TCP (modemconnection.h): a software modem listening on a port
//   (direwolf's default is 8001) sends each frame it hears as C0 00 <AX.25 frame without FCS>
//   C0, and nothing else;
// - ModemConnection over a serial device: a KISS TNC, or a software modem's pseudo terminal,
//   the same bytes on a character device;
// - FollowedLog (followedlog.h): a KISS log that a recorder is still writing, its own time
//   stamp frames included, possibly rotated (truncated in place, or renamed and a new one
//   started).
//
// A source only reads. Nothing is ever written to a modem: a frame written to a real TNC goes
// on the air. The serial device is even opened read-only.

#include <QByteArray>
#include <QObject>
#include <QString>

class LiveSource : public QObject {
    Q_OBJECT
public:
    // The bytes of a modem carry no reception time: the computer's clock stamps each frame
    // when it arrives. A log carries its own time stamp frames.
    enum class Stamps { FromClock, FromLog };

    using QObject::QObject;

    // What the status line and messages call the source: "127.0.0.1:8001", "/dev/ttyUSB0".
    virtual QString name() const = 0;
    virtual Stamps stamps() const = 0;

    // Connects or opens; the outcome arrives as opened() or failed(). Starting again after an
    // end or a failure tries anew (a reconnect).
    virtual void start() = 0;
    // Closes without another signal.
    virtual void stop() = 0;

Q_SIGNALS:
    void opened();
    // The next bytes of the stream, in the order they came.
    void received(const QByteArray& bytes);
    // A followed log starts again from its beginning (truncated in place): a frame begun
    // before is incomplete and must be dropped.
    void restarted();
    // A followed log was renamed away and a new one took its name: the old one has been read
    // to its end, so its last frame is complete.
    void fileEnded();
    // Could not connect or open ("connection refused", "no such device").
    void failed(const QString& reason);
    // The stream ended after it was open ("connection closed by the modem", "device
    // disconnected").
    void ended(const QString& reason);
};
