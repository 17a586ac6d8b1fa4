#include "csvexport.h"

#include "beacon/parametertable.h"
#include "output/csvnumber.h"
#include "output/outputnames.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {
void appendField(OutputBuffer& out, std::string_view text) {
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
        out.appendLatin1(text);
        return;
    }
    out.append('"');
    for (;;) {
        const std::size_t quote = text.find('"');
        out.appendLatin1(text.substr(0, quote));
        if (quote == std::string_view::npos)
            break;
        out.append(std::string_view("\"\""));
        text.remove_prefix(quote + 1);
    }
    out.append('"');
}
} // namespace

namespace {

void appendHeader(OutputBuffer& out) {
    out.append(std::string_view("time;"));
    for (const Parameter& p : ParameterTable::rows()) {
        out.append(std::string_view(p.caption));
        out.append(';');
    }
    out.append(std::string_view("\r\n"));
}

void appendRecords(OutputBuffer& out, const TelemetrySession& session, int first, int last) {
    const CsvNumberWriter numbers(session.numberText());
    constexpr std::size_t fieldRoom = NumberText::maxLength + 1; // the number and its ";"
    std::array<double, ParameterTable::count> values{};
    for (int k = std::max(first, 1); k <= last && !out.failed(); ++k) {
        appendField(out, session.rxTimeBytes(k));
        out.append(';');
        session.values(k, values); // each record decoded once, all 28 values at a time
        for (const double value : values) {
            char* field = out.reserve(fieldRoom);
            const std::size_t n = numbers.write(
                std::span<char, NumberText::maxLength>(field, NumberText::maxLength), value);
            field[n] = ';';
            out.commit(n + 1);
        }
        out.append(std::string_view("\r\n"));
    }
}

} // namespace

Result<> writeCsv(const TelemetrySession& session, QIODevice& device) {
    OutputBuffer out(device);
    appendHeader(out);
    appendRecords(out, session, 1, session.recordCount());
    return out.finish();
}

Result<> writeCsvHeader(QIODevice& device) {
    OutputBuffer out(device, 4096);
    appendHeader(out);
    return out.finish();
}

Result<> writeCsvRecords(const TelemetrySession& session, int first, int last, QIODevice& device) {
    OutputBuffer out(device, 64 * 1024);
    appendRecords(out, session, first, std::min(last, session.recordCount()));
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
