// savrel3-make-corpus: writes the seed corpus of the fuzz targets, made only by the project's
// own log generator and from the settings lines the program knows:
//
//     savrel3-make-corpus DIR     (writes DIR/kissreader/*, DIR/satnogs/* and DIR/settings/*)
//
// The logs are small on purpose: libFuzzer mutates short inputs far faster, and a few beacons
// already reach every path of the reader. Each seed shows one shape a recorder's log can take.

#include "loggenerator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes generated(std::uint64_t beacons, std::uint32_t passes, std::uint64_t seed,
                loggen::LogFormat format = loggen::LogFormat::Recorder) {
    loggen::LogOptions options;
    options.format = format;
    options.beacons = beacons;
    options.passes = passes;
    options.seed = seed;
    return loggen::generateLog(options);
}

// A log whose beacons need KISS escapes: clock and reset fields full of C0 and DB bytes.
Bytes escaped() {
    Bytes out;
    loggen::appendTimeStamp(out, 1550069568);
    loggen::BeaconFields fields;
    fields.obcSeconds = 0xC0DBC0DB;
    fields.resetTime = 0xDBDCDBDD;
    fields.words[0] = 0xC0C0;
    const loggen::Beacon beacon = loggen::encodeBeacon(fields);
    loggen::appendFrame(out, beacon.data(), beacon.size());
    return out;
}

// Frames as a recorder that writes CR LF after each frame leaves them, and a beacon before
// any time stamp.
Bytes withLineEnds() {
    Bytes out;
    const loggen::Beacon beacon = loggen::encodeBeacon(loggen::BeaconFields());
    loggen::appendFrame(out, beacon.data(), beacon.size());
    out.insert(out.end(), {0x0D, 0x0A});
    loggen::appendTimeStamp(out, 1550069568);
    out.insert(out.end(), {0x0D, 0x0A});
    loggen::appendFrame(out, beacon.data(), beacon.size());
    out.insert(out.end(), {0x0D, 0x0A});
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: savrel3-make-corpus DIR\n");
        return 1;
    }
    const fs::path root(argv[1]);
    const fs::path kiss = root / "kissreader";
    const fs::path satnogs = root / "satnogs";
    const fs::path settings = root / "settings";
    std::error_code error;
    fs::create_directories(kiss, error);
    fs::create_directories(satnogs, error);
    fs::create_directories(settings, error);

    std::vector<std::pair<fs::path, Bytes>> seeds;
    seeds.emplace_back(kiss / "one-beacon.kss", generated(1, 1, 1));
    seeds.emplace_back(kiss / "two-passes.kss", generated(6, 2, 2));
    seeds.emplace_back(kiss / "twenty-beacons.kss", generated(20, 3, 3));
    Bytes truncated = generated(3, 1, 4);
    truncated.resize(truncated.size() - 30); // the recorder stopped inside the last beacon
    seeds.emplace_back(kiss / "truncated.kss", truncated);
    seeds.emplace_back(kiss / "escapes.kss", escaped());
    seeds.emplace_back(kiss / "line-ends.kss", withLineEnds());
    // gr-satellites' stamps; seed 3's twenty stamps include escaped ones.
    seeds.emplace_back(kiss / "gr-satellites.kiss",
                       generated(20, 2, 3, loggen::LogFormat::GrSatellites));

    // Exports: the generator's (CR LF, oldest first; the reader sorts either way), and lines as
    // stations report them: a repeated line, lower-case hex, a quoted frame and the lone quote
    // a line break inside it leaves, a line that is not valid.
    const Bytes export6 = generated(6, 2, 5, loggen::LogFormat::Satnogs);
    seeds.emplace_back(satnogs / "oldest-first.csv", export6);
    const std::string first(export6.begin(), export6.begin() + 170);
    std::string lower = first;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    seeds.emplace_back(satnogs / "stations.csv",
                       textBytes(first + first + lower.substr(0, 168) + "\n" +
                                 "2019-02-13 12:00:00|\"" + first.substr(20, 148) + "\r\n\"\r\n" +
                                 "2019-02-30 12:00:00|00\r\n\r\n"));

    const char* const settingsFiles[][2] = {
        {"defaults.ini", "# snapshots\n\nSCREENSHOT=YES\n"},
        {"folder.ini", "image_path = /var/lib/savrel3/shots/\nScreenshot=no\n"},
        {"relative.ini", "IMAGE_PATH=shots\r\nSCREENSHOT=\r\n"},
        {"equals.ini", "IMAGE_PATH=/data/a=b/\n  # note\nIMAGE_PATH\n"},
        {"tabs.ini", "\tIMAGE_PATH = /tab\tfolder/ \nSCREENSHOT = yes\nSCREENSHOT=NO"},
        {"latin1.ini", "IMAGE_PATH=/m\xfcnchen/bilder/\n"},
    };
    for (const auto& [name, text] : settingsFiles)
        seeds.emplace_back(settings / name, textBytes(text));

    for (const auto& [path, bytes] : seeds)
        if (!writeFile(path, bytes)) {
            std::fprintf(stderr, "savrel3-make-corpus: %s could not be written\n",
                         path.string().c_str());
            return 1;
        }
    return 0;
}
