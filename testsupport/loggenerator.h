#pragma once
// Makes realistic Savrel-3 KISS logs as the ground station's recorder writes them: each beacon
// behind a time stamp frame, grouped into passes, with slowly varying values. The same options
// give the same bytes, and the same beacons in every format. Plain C++ so that benchmarks, tests
// and fuzz targets can compile it in. Also writes the same beacons as gr-satellites' KISS files
// and as SatNOGS DB frame exports have them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loggen {

inline constexpr std::size_t beaconSize = 75;
using Beacon = std::array<std::uint8_t, beaconSize>;

// The raw fields of one beacon as they go on air (before any conversion to units).
struct BeaconFields {
    std::string destination = "CQ"; // call signs: up to six characters, padded with blanks
    std::uint8_t destinationSsid = 0;
    std::string source = "SVRL3";
    std::uint8_t sourceSsid = 1;
    std::uint32_t obcSeconds = 0;
    std::array<std::uint16_t, 16> words{}; // indices 0..15; signed ones in two's complement
    std::uint8_t filesystemError = 0;
    std::uint8_t delayedCommands = 0;
    std::uint32_t resets = 0;
    std::uint32_t resetTime = 0;
    std::uint8_t flags = 0; // bit 7 Mute .. bit 0 CAM State
};

// The un-escaped 75-byte frame: KISS command byte 0, AX.25 UI header, telemetry.
Beacon encodeBeacon(const BeaconFields& fields);

// FEND, the bytes with FEND/FESC escaped, FEND.
void appendFrame(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size);

// "YYYY-MM-DD HH:MM:SS" of `seconds` after 1970-01-01 00:00:00 (no time zone).
std::string timeStampText(std::int64_t seconds);

// The recorder's time stamp frame: FEND, command byte 0, the ASCII text, FEND.
void appendTimeStamp(std::vector<std::uint8_t>& out, std::int64_t seconds);

// gr-satellites' time stamp frame: FEND, command byte 09 and the big-endian count of
// milliseconds after 1970 (escaped like any frame), FEND.
void appendMillisecondStamp(std::vector<std::uint8_t>& out, std::uint64_t milliseconds);

// One line of a SatNOGS DB frame export, without its line end: the time text, "|", the
// upper-case hex of the frame without its KISS command byte (offset 0).
std::string satnogsLine(std::int64_t seconds, const std::uint8_t* frame, std::size_t size);

enum class LogFormat {
    Recorder,     // C0 00 "YYYY-MM-DD HH:MM:SS" C0 before each beacon frame
    GrSatellites, // gr-satellites' millisecond stamp frame before each beacon frame
    Satnogs,      // one export line per beacon, CR LF, in the order generated (oldest first)
};

struct LogOptions {
    std::uint64_t beacons = 300;
    std::uint32_t passes = 5;
    std::uint64_t seed = 1;
    std::int64_t start = 1550059200;  // first pass: 2019-02-13 12:00:00
    std::int64_t beaconInterval = 10; // seconds between beacons of a pass
    LogFormat format = LogFormat::Recorder;
};

struct GeneratedBeacon {
    std::int64_t rxSeconds = 0; // reception time written in the time stamp frame before it
    BeaconFields fields;
};

// Yields the log beacon by beacon, so a million of them need no list.
class LogGenerator {
public:
    explicit LogGenerator(const LogOptions& options);

    bool done() const { return m_emitted >= m_options.beacons; }
    // The next beacon of the log (call only while !done()).
    GeneratedBeacon next();
    // Appends the time stamp frame and the beacon frame of next() to `out` (for Satnogs: its
    // export line and CR LF). gr-satellites stamps carry a few milliseconds made from the
    // second, so every format holds the same beacons at the same seconds.
    GeneratedBeacon appendNext(std::vector<std::uint8_t>& out);

private:
    double uniform(); // [0, 1)
    double noise(double amplitude) { return (uniform() * 2 - 1) * amplitude; }
    void startPass();

    LogOptions m_options;
    std::uint64_t m_state;
    std::uint64_t m_emitted = 0;
    std::uint32_t m_pass = 0;
    std::uint64_t m_inPass = 0;     // beacons emitted in the current pass
    std::uint64_t m_passLength = 0; // beacons of the current pass
    std::int64_t m_passStart = 0;
    double m_obcOffset = -37;
    double m_orbitPhase = 0;
    BeaconFields m_fields;
    double m_batteryTempDrift = 0;
};

// The whole log in memory.
std::vector<std::uint8_t> generateLog(const LogOptions& options);

} // namespace loggen
