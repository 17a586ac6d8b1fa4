#include "tlmreport.h"

#include "beacon/fieldreader.h"
#include "beacon/parametertable.h"
#include "output/outputnames.h"

#include <string>

namespace {
constexpr std::string_view lineEnd = "\r\n";
constexpr int captionWidth = 20;
} // namespace

WriteResult WriteTlm(const TelemetrySession& session, int shownRecord, QIODevice& device) {
    const bool shown = shownRecord >= 1 && shownRecord <= session.recordCount();
    OutputBuffer out(device);
    out.append(tlmBanner);
    out.append(lineEnd);
    out.append(std::string(tlmBanner.size(), '='));
    out.append(lineEnd);
    out.append(lineEnd);
    if (shown)
        out.appendUtf8(QStringLiteral("OBC Time: ") + session.obcTime(shownRecord));
    out.append(lineEnd);
    out.append(lineEnd);
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Parameter& p = ParameterTable::row(i);
        const QString value = shown ? session.displayText(shownRecord, i) : QString();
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

WriteResult WriteTlm(const TelemetrySession& session, int shownRecord, const QString& fileName) {
    return WriteFileSafely(fileName, [&session, shownRecord](QIODevice& device) {
        return WriteTlm(session, shownRecord, device);
    });
}

WriteResult WriteTlmFile(TelemetrySession& session, int shownRecord) {
    return WriteBesideInput(session, QStringLiteral(".tlm"),
                            [&session, shownRecord](const QString& path) {
                                return WriteTlm(session, shownRecord, path);
                            });
}
