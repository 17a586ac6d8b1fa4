#pragma once
// Byte-level fixtures: byte strings written as hex, log files in a
// temporary folder, and an observer that records what the core tells its host.

#include "loggenerator.h"
#include "session/sessionobserver.h"
#include "session/telemetrysession.h"

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fixture {

// "C0 41 DB DC" -> bytes; blanks are ignored.
inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', QByteArray()));
}

// Bytes as "C0 41 DB", for readable comparisons.
inline QByteArray spaced(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

inline std::span<const std::uint8_t> span(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

inline QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file's bytes, "<unreadable>" when it cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A beacon frame of 75 bytes (command byte 0) with `patch` written at `offset`.
inline QByteArray beaconWith(int offset = 0, const QByteArray& patch = {}) {
    QByteArray b(75, '\0');
    b.replace(offset, patch.size(), patch);
    return b;
}

// FEND, the frame with FEND/FESC escaped, FEND (the log generator's framing).
inline QByteArray kissFrame(const QByteArray& frame) {
    std::vector<std::uint8_t> out;
    loggen::appendFrame(out, reinterpret_cast<const std::uint8_t*>(frame.constData()),
                        static_cast<std::size_t>(frame.size()));
    return bytesOf(out);
}

// The recorder's time stamp frame.
inline QByteArray stampFrame(const char* text) {
    return kissFrame(QByteArray(1, '\0') + text);
}

// The session's raw-packet log as the program writes it, every line.
inline std::string rawLogOf(const TelemetrySession& session) {
    std::string out;
    for (std::size_t n = 0; n < session.rawLogLineCount(); ++n)
        session.appendRawLogLine(out, n);
    return out;
}

class RecordingObserver : public SessionObserver {
public:
    QStringList events;
    QStringList messages; // "text|title|icon"
    std::function<void()> onBusyOff;
    std::function<void()> onLetEventsRun;

    void busyPointer(bool busy) override {
        events << (busy ? QStringLiteral("busy") : QStringLiteral("default"));
        if (!busy && onBusyOff)
            onBusyOff();
    }
    void fileLoaded() override { events << QStringLiteral("loaded"); }
    void batchStarted() override { events << QStringLiteral("started"); }
    void statusReported(const QString& text) override {
        events << QStringLiteral("status ") + text;
    }
    void userMessage(const QString& text, const QString& title, MessageIcon icon) override {
        messages << text + QLatin1Char('|') + title + QLatin1Char('|') +
                        (icon == MessageIcon::Information ? QStringLiteral("information")
                                                          : QStringLiteral("none"));
    }
    void letEventsRun() override {
        events << QStringLiteral("events");
        if (onLetEventsRun) {
            auto once = std::move(onLetEventsRun); // a nested batch must not re-enter this
            onLetEventsRun = nullptr;
            once();
        }
    }
};

// A session in the C locale that reports to a RecordingObserver, and a temporary folder for
// the files a test reads into it.
struct ObservedSession {
    QTemporaryDir dir;
    TelemetrySession session{QLocale::c()};
    RecordingObserver observer;
    ObservedSession() { session.setObserver(&observer); }
    ObservedSession(const ObservedSession&) = delete;
    ObservedSession& operator=(const ObservedSession&) = delete;

    // Writes `bytes` to `name` in the folder; its path.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        if (!writeFile(path, bytes))
            qFatal("cannot write fixture");
        return path;
    }
    std::string rawLog() const { return rawLogOf(session); }
};

} // namespace fixture
