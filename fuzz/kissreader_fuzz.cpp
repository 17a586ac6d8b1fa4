// kissreader_fuzz: arbitrary bytes as a KISS log, read as the batch loader reads a file, then
// everything a user can get out of the records: values, panel texts, call-sign path, clocks,
// the raw-packet log, the CSV table and the TLM report.
//
// Besides "no crash, no leak, no undefined behaviour" it checks what must hold for any input:
// - the same log read again as the next batch, now handed over in small pieces (a mapped file
//   is framed in one pass, a pipe in blocks), gives the same records, and the raw log keeps
//   the beacons of both batches;
// - the CSV table has a header and exactly one line per record, and its numbers are the
//   panel's general number texts byte for byte, with a decimal point or a decimal comma.

#include "fuzztargets.h"

#include "beacon/parametertable.h"
#include "intake/kissframing.h"
#include "intake/kisslogreader.h"
#include "output/csvexport.h"
#include "output/csvnumber.h"
#include "output/tlmreport.h"
#include "session/telemetrysession.h"

#include <QBuffer>
#include <QByteArray>
#include <QLocale>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::span<const std::uint8_t>;

// The reader as ReadKissLog runs it on a mapped file: the whole log in one feed.
ReadCounts readWhole(TelemetrySession& session, Bytes log) {
    ReadCounts result;
    KissLogReader reader(session);
    KissFramer framer;
    const auto onFrame = [&](Bytes frame) { reader.handleFrame(frame, result); };
    framer.feed(log, onFrame);
    framer.finish(onFrame);
    return result;
}

// The same log handed over in pieces, as ReadKissLog reads a file that cannot be mapped, with
// piece lengths that cut frames, escape pairs and FEND runs at every kind of place.
ReadCounts readInPieces(TelemetrySession& session, Bytes log) {
    static constexpr std::array<std::size_t, 8> lengths{1, 7, 2, 75, 3, 128, 5, 76};
    ReadCounts result;
    KissLogReader reader(session);
    KissFramer framer;
    const auto onFrame = [&](Bytes frame) { reader.handleFrame(frame, result); };
    std::size_t at = 0;
    for (std::size_t i = log.size() % lengths.size(); at < log.size(); ++i) {
        const std::size_t n = std::min(lengths[i % lengths.size()], log.size() - at);
        framer.feed(log.subspan(at, n), onFrame);
        at += n;
    }
    framer.finish(onFrame);
    return result;
}

// What the first batch held, to compare the second batch of the same log with.
struct Batch {
    std::vector<std::array<std::uint8_t, beaconLength>> beacons;
    std::vector<std::string> rxTimes;
    std::string endStamp; // the current time stamp after the batch

    explicit Batch(const TelemetrySession& session)
        : endStamp(session.currentTimeStamp()) {
        for (int k = 1; k <= session.recordCount(); ++k) {
            const BeaconBytes b = session.beacon(k);
            beacons.emplace_back();
            std::copy(b.begin(), b.end(), beacons.back().begin());
            rxTimes.emplace_back(session.rxTimeBytes(k));
        }
    }
};

// The session read the log of `first` again as its next batch. The beacons before the log's
// first time stamp frame now carry the time stamp the first batch ended with, as a log without
// time stamps carries that of the file before it.
void checkSameAgain(const Batch& first, const TelemetrySession& session, const char* what) {
    fuzzCheck(static_cast<std::size_t>(session.recordCount()) == first.beacons.size(), what);
    const std::string_view carried = std::string_view(first.endStamp).substr(0, 19);
    for (int k = 1; k <= session.recordCount(); ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        const BeaconBytes b = session.beacon(k);
        fuzzCheck(std::equal(b.begin(), b.end(), first.beacons[i].begin()), what);
        const bool beforeAnyStamp = first.rxTimes[i].empty();
        fuzzCheck(session.rxTimeBytes(k) == (beforeAnyStamp ? carried : first.rxTimes[i]), what);
    }
    fuzzCheck(session.currentTimeStamp() == first.endStamp, what);
}

const NumberText& commaNumbers() {
    static const NumberText numbers(QLocale(QLocale::German, QLocale::Germany));
    return numbers;
}

const CsvNumberWriter& commaCsv() {
    static const CsvNumberWriter writer(commaNumbers());
    return writer;
}

QByteArray csvOf(const TelemetrySession& session) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    fuzzCheck(writeCsv(session, buffer).ok(), "the CSV table could not be written to memory");
    return buffer.data();
}

// Header plus one CR LF line per record; every number field equals the general number text.
void checkCsv(const TelemetrySession& session, const QByteArray& csv) {
    const int count = session.recordCount();
    fuzzCheck(csv.count("\r\n") == count + 1, "the CSV table has not one line per record");
    fuzzCheck(csv.endsWith("\r\n"), "the CSV table does not end with a whole line");
    const CsvNumberWriter fast(session.numberText());
    qsizetype line = csv.indexOf("\r\n") + 2;
    std::array<double, ParameterTable::count> values{};
    for (int k = 1; k <= count; ++k) {
        const qsizetype end = csv.indexOf("\r\n", line);
        const QByteArray text = csv.mid(line, end - line);
        line = end + 2;
        // The number fields are the last 28 fields; the time stamp before them may hold ";"
        // inside quotes.
        QList<QByteArray> fields = text.split(';');
        fuzzCheck(fields.size() >= ParameterTable::count + 2 && fields.last().isEmpty(),
                  "a CSV line lacks fields");
        DecodeValues(session.beacon(k), values);
        const qsizetype firstNumber = fields.size() - 1 - ParameterTable::count;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const QByteArray& field = fields.at(firstNumber + static_cast<qsizetype>(i));
            char general[NumberText::maxLength];
            const std::size_t n = session.numberText().writeGeneral(general, values[i]);
            fuzzCheck(field == QByteArray(general, static_cast<qsizetype>(n)),
                      "a CSV number differs from the general number text");
            char quick[NumberText::maxLength];
            const std::size_t m = fast.write(quick, values[i]);
            fuzzCheck(std::string_view(quick, m) == std::string_view(general, n),
                      "the CSV number writer differs from the general number text");
            // The same with a decimal comma, as a table written in such a locale has it.
            const std::size_t nc = commaNumbers().writeGeneral(general, values[i]);
            const std::size_t mc = commaCsv().write(quick, values[i]);
            fuzzCheck(std::string_view(quick, mc) == std::string_view(general, nc),
                      "the CSV number writer differs from the general number text (comma)");
        }
    }
}

// Every text and number a record offers, also for numbers that are no record.
void touchRecords(const TelemetrySession& session) {
    const int count = session.recordCount();
    std::array<double, ParameterTable::count> values{};
    for (int k = 0; k <= count + 1; ++k) {
        const bool exists = k >= 1 && k <= count;
        DecodeValues(session.beacon(k), values);
        for (int i = -1; i <= ParameterTable::count; ++i) {
            const double v = session.value(k, i);
            if (i >= 0 && i < ParameterTable::count)
                fuzzCheck(v == values[static_cast<std::size_t>(i)],
                          "value() and values() disagree");
            (void)session.displayText(k, i);
        }
        const TelemetryRecord record = session.record(k);
        fuzzCheck(record.rxTime.size() <= 19, "a reception time is longer than 19 characters");
        fuzzCheck(exists || record.rxTime.isEmpty(), "a record that does not exist has a time");
        fuzzCheck(record.path == DecodePath(session.beacon(k)), "record() and the path disagree");
        fuzzCheck(record.path.size() == 15, "a call-sign path is not 5 + 4 + 6 characters");
        (void)session.dateTimeText().fromUnixTime(record.obcSeconds);
        (void)session.rxTime(k);
    }
    // Before any reset, raw log line n is record n + 1: its time stamp, ": ", its bytes.
    std::string line;
    std::string bytes;
    for (int k = 1; k <= count; ++k) {
        line.clear();
        session.appendRawLogLine(line, static_cast<std::size_t>(k - 1));
        bytes.clear();
        for (const std::uint8_t b : session.beacon(k)) {
            bytes += "0123456789ABCDEF"[b >> 4];
            bytes += "0123456789ABCDEF"[b & 0x0F];
            bytes += ' ';
        }
        bytes += "\r\n";
        fuzzCheck(line.starts_with(session.rxTimeBytes(k)) && line.ends_with(": " + bytes),
                  "a raw log line is not its record's time stamp and bytes");
    }
    line.clear();
    session.appendRawLogLine(line, session.rawLogLineCount());
    fuzzCheck(line.empty(), "a raw log line past the end was written");
}

// The field toolkit over what the last frame left in the byte buffer, inside and outside
// positions 1..512.
void touchFieldReader(TelemetrySession& session) {
    const FieldReader fields = session.fieldReader();
    double sum = 0;
    for (const int p : {-1, 0, 1, 2, 74, 75, 505, 506, 509, 510, 511, 512, 513}) {
        sum += fields.ReadU8(p).value_or(0) + fields.ReadS8(p).value_or(0);
        for (const auto& read :
             {&FieldReader::ReadU16BE, &FieldReader::ReadS16BE, &FieldReader::ReadU16LE,
              &FieldReader::ReadS16LE, &FieldReader::ReadU32BE, &FieldReader::ReadS32BE,
              &FieldReader::ReadU32LE, &FieldReader::ReadS32LE, &FieldReader::ReadU64LE,
              &FieldReader::ReadU64BE})
            sum += (fields.*read)(p).value_or(0);
        sum += static_cast<double>(fields.ReadF32LE(p) + fields.ReadF32BE(p));
        sum += fields.ReadF64LE(p) + fields.ReadF64BE(p);
        for (int q = -1; q <= 8; ++q)
            sum += fields.ReadBit(p, q).value_or(0);
    }
    // Keeps the reads from being optimised away.
    volatile double sink = sum;
    (void)sink;
}

} // namespace

void fuzzKissReader(const std::uint8_t* data, std::size_t size) {
    const Bytes log(data, size);

    TelemetrySession session(QLocale::c());
    const ReadCounts whole = readWhole(session, log);
    fuzzCheck(whole.beacons == static_cast<std::uint64_t>(session.recordCount()),
              "a beacon was counted but not stored");
    fuzzCheck(session.rawLogLineCount() == whole.beacons, "the raw log lacks a beacon");

    touchRecords(session);
    touchFieldReader(session);
    checkCsv(session, csvOf(session));

    // The same log as the next batch, handed over in pieces.
    const Batch first(session);
    session.ResetTelemetry();
    fuzzCheck(session.recordCount() == 0, "a reset left records");
    const ReadCounts pieces = readInPieces(session, log);
    fuzzCheck(pieces.frames == whole.frames, "framing in pieces found other frames");
    checkSameAgain(first, session, "the log read in pieces as the next batch gave other records");
    fuzzCheck(session.rawLogLineCount() == 2 * whole.beacons,
              "the raw log does not keep the beacons of every batch");

    // The report of some record, or of none (0 and count + 1) now and then.
    const int shown = static_cast<int>(size % static_cast<std::size_t>(session.recordCount() + 2));
    QBuffer report;
    report.open(QIODevice::WriteOnly);
    fuzzCheck(writeTlm(session, shown, report).ok(), "the TLM report could not be written");
    fuzzCheck(report.data().count("\r\n") >= static_cast<qsizetype>(session.rawLogLineCount()),
              "the TLM report lacks raw log lines");
}

#ifdef SAVREL3_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzKissReader(data, size);
    return 0;
}
#endif
