/*
 * Writes the session's records as a semicolon-separated table: a header line of "time" and every
 * parameter caption, then one CR LF line per record made by CsvLineWriter. Whole exports go
 * through writeBlocks with one line writer per formatter. writeCsvHeader and writeCsvRecords give
 * the same bytes in pieces on the calling thread, and the file variants hand writeCsv to
 * writeFileSafely and writeBesideInput.
 */
#include "csvexport.h"

#include "beacon/parametertable.h"
#include "output/csvline.h"
#include "output/outputbuffer.h"
#include "output/outputnames.h"
#include "output/safefile.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace {
// About 300 kB of text per block: writes large enough, and little fresh memory for the blocks
// in flight (a first touch of memory costs a page fault).
constexpr std::size_t csvBlockRecords = 2048;
// This is a first guess for sizing a block; longer lines grow it.
constexpr std::size_t typicalLineBytes = 160;

void appendHeader(OutputBuffer& out) {
    out.append(std::string_view("time;"));
    for (const Parameter& p : ParameterTable::rows()) {
        out.append(std::string_view(p.caption));
        out.append(';');
    }
    out.append(std::string_view("\r\n"));
}

// Lines of records first..last (1-based) into `block`; the bytes written.
std::string_view formatLines(const TelemetrySession& session, CsvLineWriter& lines,
                             std::size_t first, std::size_t last, std::string& block) {
    std::size_t used = 0;
    // Records first..last are inclusive, hence the + 1; a larger reused block is never shrunk.
    if (block.size() < (last - first + 1) * typicalLineBytes)
        block.resize((last - first + 1) * typicalLineBytes);
    for (std::size_t k = first; k <= last; ++k) {
        const int record = static_cast<int>(k);
        const std::string_view rxTime = session.rxTimeBytes(record);
        const std::size_t room = CsvLineWriter::lineRoom(rxTime.size());
        // lineRoom bounds what writeLine may touch, overrun included, so room is checked before
        // each line. Growth at least doubles, which keeps resizes few.
        if (block.size() - used < room)
            block.resize(std::max(2 * block.size(), used + room));
        // block.data() is read again here because a resize may have moved the bytes.
        used = static_cast<std::size_t>(
            lines.writeLine(block.data() + used, rxTime, session.beacon(record)) - block.data());
    }
    // The view points into block and holds only until block is next resized or rewritten.
    return std::string_view(block.data(), used);
}

} // namespace

Result<> writeCsv(const TelemetrySession& session, QIODevice& device) {
    // A negative record count is treated as 0.
    const auto count = static_cast<std::size_t>(std::max(session.recordCount(), 0));
    return writeCsv(session, device, BlockPlan::forItems(count, csvBlockRecords));
}

Result<> writeCsv(const TelemetrySession& session, QIODevice& device, const BlockPlan& plan) {
    OutputBuffer out(device);
    appendHeader(out);
    const auto count = static_cast<std::size_t>(std::max(session.recordCount(), 0));
    // Texts are kept per raw value only where they are reused often enough to pay for their
    // memory: beyond one block.
    const bool keepTexts = count > csvBlockRecords;
    writeBlocks(out, count, plan, [&session, keepTexts]() -> BlockFormat {
        auto lines = std::make_shared<CsvLineWriter>(session.numberText(), keepTexts);
        // shared_ptr keeps the returned std::function copyable. writeBlocks passes a 0-based
        // [first, last), turned here into 1-based inclusive records: [0, 2048) becomes records
        // 1..2048.
        return [&session, lines](std::size_t first, std::size_t last, std::string& block) {
            return formatLines(session, *lines, first + 1, last, block);
        };
    });
    return out.finish();
}

Result<> writeCsvHeader(QIODevice& device) {
    OutputBuffer out(device, 4096);
    appendHeader(out);
    return out.finish();
}

Result<> writeCsvRecords(const TelemetrySession& session, int first, int last, QIODevice& device) {
    // The range is clamped to existing records: 0..10 with 5 records becomes 1..5. An empty range
    // writes nothing and returns a default result.
    first = std::max(first, 1);
    last = std::min(last, session.recordCount());
    if (last < first)
        return {};
    OutputBuffer out(device, 64 * 1024);
    CsvLineWriter lines(session.numberText(), false);
    std::string block;
    out.append(formatLines(session, lines, static_cast<std::size_t>(first),
                           static_cast<std::size_t>(last), block));
    return out.finish();
}

Result<> writeCsv(const TelemetrySession& session, const QString& fileName) {
    return writeFileSafely(fileName,
                           [&session](QIODevice& device) { return writeCsv(session, device); });
}

Result<> WriteCsvFile(TelemetrySession& session) {
    return writeBesideInput(session, QStringLiteral(".csv"),
                            [&session](const QString& path) { return writeCsv(session, path); });
}
