/*
 * Writes the alarm table as semicolon-separated text. writeAlarmHeader emits the column line.
 * writeAlarmRows turns each AlarmEvent into one line: the record's reception time, the record
 * number, the parameter's caption, the stored value as CSV number text, and the state's name.
 * writeAlarmTable writes the header and then the rows; its Limits overloads first judge the whole
 * batch with judgeBatch, and the file overload hands that device writer to writeFileSafely.
 * redEntered scans a list of changes for a red state.
 */
#include "alarmtable.h"

#include "output/csvline.h"
#include "output/csvnumber.h"
#include "output/outputbuffer.h"
#include "output/safefile.h"
#include "session/telemetrysession.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

Result<> writeAlarmHeader(QIODevice& device) {
    OutputBuffer out(device, 4096);
    out.append(std::string_view("time;record;parameter;value;state\r\n"));
    return out.finish();
}

Result<> writeAlarmRows(const TelemetrySession& session, std::span<const AlarmEvent> changes,
                        QIODevice& device) {
    OutputBuffer out(device, 64 * 1024);
    const CsvNumberWriter numbers(session.numberText());
    std::string line;
    for (const AlarmEvent& change : changes) {
        // An event whose parameter lies outside the table is skipped, so it produces no line
        // instead of indexing past ParameterTable.
        if (change.parameter < 0 || change.parameter >= ParameterTable::count)
            continue;
        const std::string_view rxTime = session.rxTimeBytes(change.record);
        // The buffer is grown to an upper bound before writeRxTime and to_chars write through raw
        // pointers. That bound covers twice the time bytes plus three, twelve characters for the
        // record number (an int needs at most eleven) and slack. It is cut back to the written
        // length once the ';' is in place.
        line.resize(2 * rxTime.size() + 3 + 12 + NumberText::maxLength + 8);
        char* p = CsvLineWriter::writeRxTime(line.data(), rxTime);
        p = std::to_chars(p, p + 12, change.record).ptr;
        *p++ = ';';
        line.resize(static_cast<std::size_t>(p - line.data()));
        out.append(line);
        out.append(std::string_view(ParameterTable::row(change.parameter).caption));
        out.append(';');
        // The value goes through a stack buffer of NumberText::maxLength bytes; `n` is the length
        // numbers.write reports.
        char value[NumberText::maxLength];
        const std::size_t n =
            numbers.write(value, DecodeValue(session.beacon(change.record), change.parameter));
        out.append(std::string_view(value, n));
        out.append(';');
        const QLatin1StringView state = healthStateText(change.state);
        out.append(std::string_view(state.data(), static_cast<std::size_t>(state.size())));
        out.append(std::string_view("\r\n"));
    }
    return out.finish();
}

Result<> writeAlarmTable(const TelemetrySession& session, std::span<const AlarmEvent> changes,
                         QIODevice& device) {
    // A failed header ends the write before any row is appended.
    if (Result<> header = writeAlarmHeader(device); !header.ok())
        return header;
    return writeAlarmRows(session, changes, device);
}

Result<> writeAlarmTable(const TelemetrySession& session, const Limits& limits, QIODevice& device) {
    return writeAlarmTable(session, judgeBatch(session, limits), device);
}

Result<> writeAlarmTable(const TelemetrySession& session, const Limits& limits,
                         const QString& fileName) {
    return writeFileSafely(fileName, [&session, &limits](QIODevice& device) {
        return writeAlarmTable(session, limits, device);
    });
}

bool redEntered(std::span<const AlarmEvent> changes) {
    return std::any_of(changes.begin(), changes.end(),
                       [](const AlarmEvent& change) { return isRed(change.state); });
}
