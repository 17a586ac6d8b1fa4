/*
 * Writes the TLM text report through an OutputBuffer: a banner, the clock line, one caption, value
 * and unit line per parameter for the shown record, then one raw-packet line per stored beacon,
 * formatted block by block through writeBlocks. The file overloads wrap that device writer in
 * writeFileSafely and writeBesideInput, so one writer serves an open device, a named file and the
 * window command.
 */
#include "tlmreport.h"

#include "beacon/fieldreader.h"
#include "beacon/parametertable.h"
#include "output/blockwriter.h"
#include "output/outputbuffer.h"
#include "output/outputnames.h"
#include "output/safefile.h"
#include "text/latin1text.h"

#include <string>

namespace {
constexpr std::string_view lineEnd = "\r\n";
constexpr int captionWidth = 20;
// About 250 kB of raw-packet lines per block (see the CSV table's blocks).
constexpr std::size_t tlmBlockLines = 1024;

// All bytes are OR-ed together; the result is below 0x80 only when every byte is, so one pass
// decides whether a block needs conversion.
bool isAscii(std::string_view text) {
    unsigned char any = 0; // no branch per byte
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}
} // namespace

Result<> writeTlm(const TelemetrySession& session, int shownRecord, QIODevice& device) {
    // Any number outside 1..recordCount, 0 included, gives an empty record: the layout stays the
    // same and only the texts are blank.
    const bool shown = shownRecord >= 1 && shownRecord <= session.recordCount();
    // The record as the panel shows it: the same record and the same display texts.
    const TelemetryRecord record = shown ? session.record(shownRecord) : TelemetryRecord{};
    OutputBuffer out(device);
    out.append(programTitle);
    out.append(std::string_view("   "));
    out.append(tlmCredit);
    out.append(lineEnd);
    // As long as the banner line above it; the header's static_assert holds that width at 56.
    out.append(std::string(programTitle.size() + 3 + tlmCredit.size(), '='));
    out.append(lineEnd);
    out.append(lineEnd);
    if (shown)
        out.appendUtf8(QStringLiteral("OBC Time: ") +
                       session.dateTimeText().fromUnixTime(record.obcSeconds));
    out.append(lineEnd);
    out.append(lineEnd);
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Parameter& p = ParameterTable::row(i);
        // The value text comes from displayText with the parameter's index, the same call the
        // panel makes.
        const QString value =
            shown ? session.displayText(record.values[static_cast<std::size_t>(i)], i) : QString();
        out.appendUtf8(PadRight(p.captionText(), captionWidth) + QStringLiteral(": ") + value +
                       QLatin1Char(' ') + p.unitText());
        out.append(lineEnd);
    }
    out.append(lineEnd);
    out.append(std::string_view("Raw Packets:"));
    out.append(lineEnd);
    out.append(lineEnd);
    const std::size_t lines = session.rawLogLineCount();
    // writeBlocks gets a factory that returns a formatter; each call clears `block` first, so a
    // reused string never carries the previous block's lines.
    writeBlocks(out, lines, BlockPlan::forItems(lines, tlmBlockLines), [&session]() -> BlockFormat {
        return [&session](std::size_t first, std::size_t last, std::string& block) {
            block.clear();
            for (std::size_t n = first; n < last; ++n)
                session.appendRawLogLine(block, n);
            // The time stamps are the reader's Latin-1 text; the report holds UTF-8.
            if (!isAscii(block)) {
                std::string utf8;
                appendLatin1AsUtf8(utf8, block);
                // Swapping leaves the UTF-8 text in `block`, the string whose storage the returned
                // view refers to.
                block.swap(utf8);
            }
            return std::string_view(block);
        };
    });
    out.append(lineEnd);
    // Errors met during the appends above are kept in the buffer and surface only here.
    return out.finish();
}

Result<> writeTlm(const TelemetrySession& session, int shownRecord, const QString& fileName) {
    return writeFileSafely(fileName, [&session, shownRecord](QIODevice& device) {
        return writeTlm(session, shownRecord, device);
    });
}

Result<> WriteTlmFile(TelemetrySession& session, int shownRecord) {
    return writeBesideInput(session, QStringLiteral(".tlm"),
                            [&session, shownRecord](const QString& path) {
                                return writeTlm(session, shownRecord, path);
                            });
}
