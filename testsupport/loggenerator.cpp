/*
 * Builds synthetic Savrel-3 KISS logs. encodeBeacon packs a field set into a 75-byte frame,
 * appendFrame wraps and byte-stuffs any frame, and three helpers write stamps: recorder text,
 * gr-satellites milliseconds, or a SatNOGS hex line. LogGenerator keeps a splitmix64 state seeded
 * from the options; its constructor seeds fields that persist between beacons, startPass() draws
 * per-pass settings, next() fills telemetry from the phase within the pass and the orbit, and
 * appendNext() writes one beacon in the chosen format. All randomness comes from uniform() in a
 * fixed order, so reordering any draw changes every later byte for a seed.
 */
#include "loggenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace loggen {

namespace {
// The KISS frame delimiter, the escape byte, and the two codes that follow an escape.
constexpr std::uint8_t fend = 0xC0;
constexpr std::uint8_t fesc = 0xDB;
constexpr std::uint8_t tfend = 0xDC;
constexpr std::uint8_t tfesc = 0xDD;
constexpr double pi = 3.14159265358979323846;
constexpr double orbitSeconds = 5700; // about 95 minutes

// Big-endian: v=0x1234 writes 0x12, then 0x34.
void putU16(Beacon& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// Big-endian: v=0x01020304 writes 01 02 03 04, with k=0 taking bits 24..31.
void putU32(Beacon& b, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k)
        b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// AX.25 address field: six characters shifted left by one, then the SSID byte.
void putAddress(Beacon& b, std::size_t at, const std::string& call, std::uint8_t ssidByte) {
    // Calls shorter than six characters are padded with spaces; longer ones are cut to six.
    for (std::size_t k = 0; k < 6; ++k) {
        const char c = k < call.size() ? call[k] : ' ';
        b[at + k] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) << 1);
    }
    b[at + 6] = ssidByte;
}

// Rounds to the nearest integer and clamps to the unsigned 16-bit range: 70000.4 gives 65535 and
// -3 gives 0.
std::uint16_t clampRaw(double x) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(x), 0L, 65535L));
}

// Two's complement: -5 becomes 0xFFFB.
std::uint16_t signedRaw(double x) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x)));
}
} // namespace

// Bytes that are never written here (19, 20 and the gaps after the words) stay zero from the value
// initialisation.
Beacon encodeBeacon(const BeaconFields& f) {
    Beacon b{};
    b[0] = 0x00; // KISS data frame, port 0
    // Destination: command bit set; source: last address, extension bit set.
    putAddress(b, 1, f.destination,
               static_cast<std::uint8_t>(0xE0 | (f.destinationSsid & 15) << 1));
    putAddress(b, 8, f.source, static_cast<std::uint8_t>(0x61 | (f.sourceSsid & 15) << 1));
    b[15] = 0x03; // UI frame
    b[16] = 0xF0; // no layer 3
    b[17] = 0x01; // beacon type and format version, not decoded
    b[18] = 0x02;
    putU32(b, 21, f.obcSeconds);
    for (std::size_t i = 0; i < f.words.size(); ++i)
        putU16(b, 25 + 2 * i, f.words[i]);
    b[63] = f.filesystemError;
    b[65] = f.delayedCommands;
    putU32(b, 66, f.resets);
    putU32(b, 70, f.resetTime);
    b[74] = f.flags;
    return b;
}

// Each FEND or FESC inside the data becomes two bytes, so {C0} is written as C0 DB DC C0; the
// output size is between size+2 and 2*size+2.
void appendFrame(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    out.push_back(fend);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (c == fend) {
            out.push_back(fesc);
            out.push_back(tfend);
        } else if (c == fesc) {
            out.push_back(fesc);
            out.push_back(tfesc);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(fend);
}

// Division truncates toward zero, so negative times are moved down a day: -1 gives days -1 and
// rest 86399, which is 1969-12-31 23:59:59.
std::string timeStampText(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // Subtracting 146096 makes the division round down for negative day counts.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Four-digit years give 19 characters; max(n, 0) turns a formatting error into an empty
    // string.
    char text[40];
    const int n =
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                      static_cast<long long>(year), static_cast<long long>(month),
                      static_cast<long long>(day), static_cast<long long>(rest / 3600),
                      static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

// A recorder stamp is a frame of 0x00 followed by the text, so 0 seconds becomes "1970-01-01
// 00:00:00". Digits, dashes, spaces and colons never need escaping.
void appendTimeStamp(std::vector<std::uint8_t>& out, std::int64_t seconds) {
    const std::string text = timeStampText(seconds);
    std::vector<std::uint8_t> frame;
    frame.reserve(text.size() + 1);
    frame.push_back(0x00);
    frame.insert(frame.end(), text.begin(), text.end());
    appendFrame(out, frame.data(), frame.size());
}

// A 9-byte frame: 0x09, then the milliseconds big-endian, stuffed like any frame.
void appendMillisecondStamp(std::vector<std::uint8_t>& out, std::uint64_t milliseconds) {
    std::uint8_t frame[9] = {0x09};
    for (std::size_t i = 0; i < 8; ++i)
        frame[1 + i] = static_cast<std::uint8_t>(milliseconds >> (56 - 8 * i));
    appendFrame(out, frame, sizeof frame);
}

// Byte 0, the KISS port byte, is skipped, so a 75-byte beacon gives 148 uppercase hex digits after
// the time and '|'.
std::string satnogsLine(std::int64_t seconds, const std::uint8_t* frame, std::size_t size) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string line = timeStampText(seconds);
    line += '|';
    for (std::size_t i = 1; i < size; ++i) {
        line += digits[frame[i] >> 4];
        line += digits[frame[i] & 0x0F];
    }
    return line;
}

// Zero passes become one and a non-positive interval becomes 10 s, so the divisions in startPass
// and next() stay defined. Resets starts at 117..136, with the last reset 3 to 4 days before the
// start.
LogGenerator::LogGenerator(const LogOptions& options)
    : m_options(options)
    , m_state(options.seed) {
    if (m_options.passes == 0)
        m_options.passes = 1;
    if (m_options.beaconInterval <= 0)
        m_options.beaconInterval = 10;
    m_fields.resets = 117 + static_cast<std::uint32_t>(uniform() * 20);
    m_fields.resetTime = static_cast<std::uint32_t>(m_options.start - 86400 * 3 -
                                                    static_cast<std::int64_t>(uniform() * 86400));
    m_fields.delayedCommands = 2;
    m_passStart = m_options.start;
    startPass();
}

// Returns a value in [0, 1): the top 53 bits times 2^-53.
double LogGenerator::uniform() {
    // splitmix64: small, fast, and the same on every platform.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Beacons are shared out with the remainder going to the earliest passes: 10 over 3 passes gives
// 4, 3, 3. Fewer beacons than passes leaves some passes empty.
void LogGenerator::startPass() {
    const std::uint64_t perPass = m_options.beacons / m_options.passes;
    const std::uint64_t extra = m_options.beacons % m_options.passes;
    m_passLength = perPass + (m_pass < extra ? 1 : 0);
    m_inPass = 0;
    // Where the pass falls relative to sunlight and eclipse.
    m_orbitPhase = 2 * pi * uniform();
    // Now and then the satellite has reset since the last pass.
    if (m_pass > 0 && uniform() < 0.2) {
        ++m_fields.resets;
        m_fields.resetTime = static_cast<std::uint32_t>(
            m_passStart - 60 - static_cast<std::int64_t>(uniform() * 2400));
        m_obcOffset = -37 - std::floor(uniform() * 5);
    }
    std::uint8_t flags = 0x40 | 0x08 | 0x04 | 0x02; // antenna deployed, camera up, TX, ADCS
    if (uniform() < 0.5)
        flags |= 0x20; // transponder on for this pass
    if (uniform() < 0.1)
        flags |= 0x80; // muted by command
    if (uniform() < 0.3)
        flags &= static_cast<std::uint8_t>(~0x02); // ADCS in safe mode
    m_fields.flags = flags;
    // Delayed commands move by a rounded noise(1.4) and are kept between 0 and 5 across passes.
    m_fields.delayedCommands = static_cast<std::uint8_t>(
        std::clamp(m_fields.delayedCommands + std::lround(noise(1.4)), 0L, 5L));
    // 15% of passes carry a filesystem error code of 1 to 4; the rest carry 0.
    m_fields.filesystemError = uniform() < 0.15 ? static_cast<std::uint8_t>(1 + uniform() * 4) : 0;
}

// The loop also steps over empty passes. Example: 30 beacons at 10 s last 300 s, the gap is
// max(600, 5400) = 5400, and the next pass starts 5700 s plus 0..299 s after the last start.
GeneratedBeacon LogGenerator::next() {
    while (m_inPass >= m_passLength) {
        // Next pass about one orbit after the start of the last one, never overlapping it.
        const std::int64_t duration =
            static_cast<std::int64_t>(m_passLength) * m_options.beaconInterval;
        const std::int64_t gap =
            std::max<std::int64_t>(600, static_cast<std::int64_t>(orbitSeconds) - duration);
        m_passStart += duration + gap + static_cast<std::int64_t>(uniform() * 300);
        ++m_pass;
        startPass();
    }
    GeneratedBeacon out;
    // The reception time is the slot time plus 0 or 1 s of jitter.
    out.rxSeconds = m_passStart + static_cast<std::int64_t>(m_inPass) * m_options.beaconInterval +
                    static_cast<std::int64_t>(uniform() * 2);
    // Phase within the pass (0 at rise, 1 at set) and within the orbit (sunlight, eclipse).
    const double u = m_passLength > 1
                         ? static_cast<double>(m_inPass) / static_cast<double>(m_passLength - 1)
                         : 0.5;
    const double orbit = std::sin(
        2 * pi * static_cast<double>(out.rxSeconds - m_passStart) / orbitSeconds + m_orbitPhase);
    const bool transponder = (m_fields.flags & 0x20) != 0;

    // m_fields persists between calls: resets, flags and counters carry over, while the words are
    // rewritten for each beacon.
    BeaconFields& f = m_fields;
    f.obcSeconds = static_cast<std::uint32_t>(static_cast<double>(out.rxSeconds) + m_obcOffset);
    auto& w = f.words;
    // The battery value is clamped to 7200..8200 before rounding.
    w[0] = clampRaw(std::clamp(7700 + 420 * orbit + noise(40), 7200.0, 8200.0));       // battery mV
    w[1] = clampRaw(310 + 140 * orbit + (transponder ? 180 : 0) + noise(25));          // mA
    w[2] = clampRaw(145 + noise(12));                                                  // 3V3 mA
    w[3] = clampRaw(70 + (transponder ? 210 : 0) + 30 * std::sin(pi * u) + noise(10)); // 5V mA
    const double trxTemp = 18 + 7 * orbit + 4 * u + noise(0.4);
    w[4] = clampRaw((195.6037 - trxTemp) / 0.07669);               // LO TRXVU
    w[5] = clampRaw((195.6037 - trxTemp - 4.5 - 3 * u) / 0.07669); // PA TRXVU, warmer when sending
    for (std::size_t k = 0; k < 4; ++k)                            // EPS boards, below 0 in eclipse
        w[6 + k] = signedRaw(9 + 14 * orbit + 2.0 * static_cast<double>(k) + noise(1));
    // The battery drift is a random walk bounded to ±2.
    m_batteryTempDrift = std::clamp(m_batteryTempDrift + noise(0.05), -2.0, 2.0);
    w[10] = signedRaw(14 + 5 * orbit + m_batteryTempDrift + noise(0.5));
    w[11] = signedRaw(15 + 5 * orbit + m_batteryTempDrift + noise(0.5));
    // Doppler swings from approach to recession; the signal is strongest at culmination.
    w[12] = clampRaw(2048 - 700 * std::tanh((u - 0.5) * 6) / std::tanh(3.0) + noise(3));
    // RSSI is about -131 at rise and set and about -97 at mid-pass, which stores (−97+152)/0.03 ≈
    // 1833.
    const double rssi = -131 + 34 * std::pow(std::sin(pi * u), 2) + noise(1.5);
    w[13] = clampRaw((rssi + 152) / 0.03);
    // max(0, …) keeps the square root defined when noise pushes the power below zero.
    w[14] = clampRaw(std::sqrt(std::max(0.0, 18 + 6 * u + noise(2)) / 5.887e-05));        // refl mW
    w[15] = clampRaw(std::sqrt(std::max(0.0, 720 + 40 * orbit + noise(15)) / 5.887e-05)); // forw
    // Camera state and dump follow the operators' schedule inside a pass.
    f.flags = static_cast<std::uint8_t>((f.flags & ~0x11) | (u > 0.3 && u < 0.7 ? 0x10 : 0) |
                                        (uniform() < 0.05 ? 0x01 : 0));
    out.fields = f;
    ++m_inPass;
    ++m_emitted;
    return out;
}

// Every beacon is drawn and encoded the same way whatever the format, so all three formats hold
// the same beacons for a seed.
GeneratedBeacon LogGenerator::appendNext(std::vector<std::uint8_t>& out) {
    GeneratedBeacon beacon = next();
    const Beacon bytes = encodeBeacon(beacon.fields);
    switch (m_options.format) {
    case LogFormat::Recorder:
        appendTimeStamp(out, beacon.rxSeconds);
        break;
    case LogFormat::GrSatellites:
        // The millisecond part comes from the seconds, so it needs no extra draw: 1550059200 gives
        // 200 × 7919 mod 1000 = 800, stamped as 1550059200800.
        appendMillisecondStamp(out, static_cast<std::uint64_t>(beacon.rxSeconds) * 1000 +
                                        static_cast<std::uint64_t>(beacon.rxSeconds * 7919 % 1000));
        break;
    case LogFormat::Satnogs: {
        const std::string line = satnogsLine(beacon.rxSeconds, bytes.data(), bytes.size());
        out.insert(out.end(), line.begin(), line.end());
        // Each SatNOGS line ends in CR LF, which genlog relies on when it reverses the lines.
        out.insert(out.end(), {'\r', '\n'});
        return beacon;
    }
    }
    appendFrame(out, bytes.data(), bytes.size());
    return beacon;
}

// Reserves an estimate of 110 bytes per beacon and builds the whole log in one buffer.
std::vector<std::uint8_t> generateLog(const LogOptions& options) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(options.beacons) * 110);
    LogGenerator generator(options);
    while (!generator.done())
        generator.appendNext(out);
    return out;
}

} // namespace loggen
