#include "csvexport.h"

#include "beacon/parametertable.h"
#include "output/csvline.h"
#include "output/outputnames.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace {
// About 300 kB of text per block: writes large enough, and little fresh memory for the blocks
// in flight (a first touch of memory costs a page fault).
constexpr std::size_t csvBlockRecords = 2048;
constexpr std::size_t typicalLineBytes = 160;
} // namespace

WriteResult WriteCsv(const TelemetrySession& session, QIODevice& device) {
    const auto count = static_cast<std::size_t>(std::max(session.recordCount(), 0));
    return WriteCsv(session, device, BlockPlan::forItems(count, csvBlockRecords));
}

WriteResult WriteCsv(const TelemetrySession& session, QIODevice& device, const BlockPlan& plan) {
    OutputBuffer out(device);
    out.append(std::string_view("time;"));
    for (const Parameter& p : ParameterTable::rows()) {
        out.append(std::string_view(p.caption));
        out.append(';');
    }
    out.append(std::string_view("\r\n"));

    const auto count = static_cast<std::size_t>(std::max(session.recordCount(), 0));
    // Texts are kept per raw value only where they are reused often enough to pay for their
    // memory: beyond one block.
    const bool keepTexts = count > csvBlockRecords;
    WriteBlocks(out, count, plan, [&session, keepTexts]() -> BlockFormat {
        auto lines = std::make_shared<CsvLineWriter>(session.numberText(), keepTexts);
        return [&session, lines](std::size_t first, std::size_t last, std::string& block) {
            std::size_t used = 0;
            if (block.size() < (last - first) * typicalLineBytes)
                block.resize((last - first) * typicalLineBytes);
            for (std::size_t i = first; i < last; ++i) {
                const int k = static_cast<int>(i) + 1;
                const std::string_view rxTime = session.rxTimeBytes(k);
                const std::size_t room = CsvLineWriter::lineRoom(rxTime.size());
                if (block.size() - used < room)
                    block.resize(std::max(2 * block.size(), used + room));
                used = static_cast<std::size_t>(
                    lines->writeLine(block.data() + used, rxTime, session.beacon(k)) -
                    block.data());
            }
            return std::string_view(block.data(), used);
        };
    });
    return out.finish();
}

WriteResult WriteCsv(const TelemetrySession& session, const QString& fileName) {
    return WriteFileSafely(fileName,
                           [&session](QIODevice& device) { return WriteCsv(session, device); });
}

WriteResult WriteCsvFile(TelemetrySession& session) {
    return WriteBesideInput(session, QStringLiteral(".csv"),
                            [&session](const QString& path) { return WriteCsv(session, path); });
}
