/*
 * Writes one line per pass after the header, numbering passes from 1 in vector order; every line
 * goes through a 64 KiB OutputBuffer, and finish() gives the result.
 */
#include "passtable.h"

#include "output/outputbuffer.h"
#include "text/stamptext.h"

#include <array>
#include <charconv>

namespace {

void appendNumber(OutputBuffer& out, std::uint64_t value) {
    // 24 characters hold any 64-bit unsigned number, which has at most 20 digits, so to_chars
    // cannot run out of room.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

void appendTime(OutputBuffer& out, std::int64_t seconds) {
    std::array<char, stampTextLength> text{};
    // When writeStampText fails, the field stays empty and the line keeps its semicolons.
    if (writeStampText(seconds, text))
        out.append(std::string_view(text.data(), text.size()));
}

} // namespace

Result<> writePassTable(const std::vector<Pass>& passes, QIODevice& device) {
    OutputBuffer out(device, 64 * 1024);
    out.append("pass;start;end;beacons\r\n");
    std::uint64_t number = 0;
    for (const Pass& pass : passes) {
        appendNumber(out, ++number);
        out.append(';');
        appendTime(out, pass.start);
        out.append(';');
        appendTime(out, pass.end);
        out.append(';');
        appendNumber(out, pass.beacons);
        out.append("\r\n");
    }
    return out.finish();
}
