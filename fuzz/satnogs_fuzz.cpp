// satnogs_fuzz: arbitrary bytes as a SatNOGS DB frame export, read as the batch loader reads
// an export (collected, then handed to the session in time order).
//
// Besides "no crash, no leak, no undefined behaviour" it checks what must hold for any input:
// - handed over in small pieces, the export gives the same raw-packet log and the same
//   skipped-line report as in one piece (lines, CR LF pairs and a byte order mark cut anywhere);
// - the records run oldest first, every reception time is a stored-form text, and no two
//   records share both their time and their bytes;
// - every beacon counted is stored, and after the export the current time stamp is the newest
//   record's time or later (a frame that is no beacon may be newer).

#include "fuzztargets.h"

#include "intake/satnogsexport.h"
#include "session/telemetrysession.h"
#include "text/stamptext.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace {

using Bytes = std::span<const std::uint8_t>;

struct Outcome {
    std::string rawLog;
    QString skipped;
    ExportCounts counts;
};

Outcome read(TelemetrySession& session, Bytes input, std::size_t piece) {
    SatnogsExport parsed;
    for (std::size_t at = 0; at < input.size(); at += piece)
        parsed.feed(input.subspan(at, std::min(piece, input.size() - at)));
    parsed.finish();
    parsed.deliver(session);
    Outcome out;
    for (std::size_t n = 0; n < session.rawLogLineCount(); ++n)
        session.appendRawLogLine(out.rawLog, n);
    out.counts = parsed.counts();
    out.skipped = skippedLinesText(out.counts);
    return out;
}

bool isStoredForm(std::string_view text) {
    std::int64_t seconds = 0;
    return readStampText(text, seconds) == StampTextCheck::Ok;
}

} // namespace

void fuzzSatnogsExport(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, size);
    TelemetrySession session(QLocale::c());
    const Outcome whole = read(session, input, std::max<std::size_t>(size, 1));

    const int count = session.recordCount();
    fuzzCheck(whole.counts.beacons == static_cast<std::uint64_t>(count),
              "a beacon was counted but not stored");
    fuzzCheck(whole.counts.frames >= whole.counts.beacons, "more beacons than frames");
    fuzzCheck((whole.counts.skipped == 0) == whole.skipped.isEmpty(),
              "skipped lines and their report disagree");
    for (int k = 1; k <= count; ++k) {
        const std::string_view time = session.rxTimeBytes(k);
        fuzzCheck(isStoredForm(time), "a reception time is not YYYY-MM-DD HH:MM:SS");
        if (k == 1)
            continue;
        const std::string_view before = session.rxTimeBytes(k - 1);
        fuzzCheck(before <= time, "the records are not oldest first");
        // Repeats are dropped: among records of equal time, no two share their bytes.
        for (int j = k - 1; j >= 1 && session.rxTimeBytes(j) == time; --j) {
            const BeaconBytes a = session.beacon(j);
            const BeaconBytes b = session.beacon(k);
            fuzzCheck(!std::equal(a.begin(), a.end(), b.begin()), "a repeated line was kept");
        }
    }
    if (whole.counts.frames > 0) {
        fuzzCheck(isStoredForm(session.currentTimeStamp()),
                  "the current time stamp is not YYYY-MM-DD HH:MM:SS");
        fuzzCheck(count == 0 || session.rxTimeBytes(count) <= session.currentTimeStamp(),
                  "the current time stamp is older than the newest record");
    }

    static constexpr std::array<std::size_t, 4> pieces{1, 2, 3, 7};
    const std::size_t piece = pieces[size % pieces.size()];
    TelemetrySession again(QLocale::c());
    const Outcome cut = read(again, input, piece);
    fuzzCheck(cut.rawLog == whole.rawLog, "an export read in pieces gave other records");
    fuzzCheck(cut.skipped == whole.skipped, "an export read in pieces skipped other lines");
    fuzzCheck(cut.counts.repeats == whole.counts.repeats,
              "an export read in pieces dropped other repeats");
    fuzzCheck(again.currentTimeStamp() == session.currentTimeStamp(),
              "an export read in pieces ended on another time stamp");
}

#ifdef SAVREL3_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzSatnogsExport(data, size);
    return 0;
}
#endif
