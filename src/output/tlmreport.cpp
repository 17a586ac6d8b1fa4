#include "tlmreport.h"

#include "beacon/fieldreader.h"
#include "beacon/parametertable.h"
#include "output/outputnames.h"

#include <string>

namespace {
constexpr std::string_view lineEnd = "\r\n";
constexpr int captionWidth = 20;
} // namespace

Result<> writeTlm(const TelemetrySession& session, int shownRecord, QIODevice& device) {
    const bool shown = shownRecord >= 1 && shownRecord <= session.recordCount();
    // The record as the panel shows it: the same record and the same display texts.
    const TelemetryRecord record = shown ? session.record(shownRecord) : TelemetryRecord{};
    OutputBuffer out(device);
    out.append(programTitle);
    out.append(std::string_view("   "));
    out.append(tlmCredit);
    out.append(lineEnd);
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
    std::string line;
    const std::size_t lines = session.rawLogLineCount();
    for (std::size_t n = 0; n < lines && !out.failed(); ++n) {
        line.clear();
        session.appendRawLogLine(line, n);
        out.appendLatin1(line);
    }
    out.append(lineEnd);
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
