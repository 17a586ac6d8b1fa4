// savrel3-bench-versus: our exports against the two decoders they are measured by, as whole
// processes on this machine in one run, and the ratios the export targets are stated in:
//
//   - decode + CSV table of 1,000,000 beacons to a file, against the minimal C decoder
//     (savrel3-reference-decode) decoding the same log into memory: at most 1.0 times its time;
//   - decode + TLM report with 1,000,000 raw-packet lines to a file, against the same;
//   - decode + CSV of 200,000 beacons, against a Python decoder built on the `construct` library
//     (construct_decode.py beside this file): at least 50 times faster;
//   - peak memory of the exports: not above the decode alone (the batch in memory), nor, with
//     --before, above the build they replace.
//
//   savrel3-bench-versus [--runs N] [--python-runs N] [--before OLD-SAVREL3-DECODE] [--replace]
//
// The logs come from the project's generator (1,000,000 beacons over 2,000 passes, 200,000 over
// 400). Every round runs each command once, in turn, so every pair alternates; the figures are
// medians over the rounds after one warm-up round, and a ratio is the median of the per-round
// ratios. Each export writes a new file (the previous one is removed before the run, untimed);
// --replace leaves it, so the time includes replacing it. Run it on an otherwise idle machine;
// it is no test and fails no build.
//
// The construct comparison needs Python 3 with `construct` (Debian: apt-get install
// python3-construct; elsewhere pip install construct); without it that comparison is skipped.
// SAVREL3_PYTHON names the interpreter to use.

#include "loggenerator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Sample {
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds
    double peak = 0; // MiB, the process's largest resident set
    bool ok = false;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs argv (searched on PATH) with standard output and error to /dev/null.
Sample runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Sample s;
    const double start = now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return s;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return s;
    s.wall = now() - start;
    s.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    s.peak = static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Command {
    Command(std::string label_, std::vector<std::string> args_, std::string output_)
        : label(std::move(label_))
        , args(std::move(args_))
        , output(std::move(output_)) {}

    std::string label;
    std::vector<std::string> args;
    std::string output; // removed before each run unless files are replaced; "" for none
    std::vector<Sample> samples;
    bool failed = false;

    double wall() const { return median(pick(&Sample::wall)); }
    double cpu() const { return median(pick(&Sample::cpu)); }
    double peak() const { return median(pick(&Sample::peak)); }
    std::vector<double> pick(double Sample::*field) const {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.*field);
        return v;
    }
};

// One warm-up round, then `rounds` rounds of every command once, in turn.
void runRounds(std::vector<Command*> commands, int rounds, bool replace) {
    for (int round = 0; round <= rounds; ++round) {
        for (Command* c : commands) {
            if (c->failed)
                continue;
            if (!replace && !c->output.empty())
                std::remove(c->output.c_str());
            const Sample s = runProcess(c->args);
            if (!s.ok) {
                std::fprintf(stderr, "savrel3-bench-versus: \"%s\" failed\n", c->label.c_str());
                c->failed = true;
            } else if (round > 0) {
                c->samples.push_back(s);
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round, rounds);
    }
}

// The median over the rounds of a's wall time (or CPU time) divided by b's.
double ratio(const Command& a, const Command& b, double Sample::*field = &Sample::wall) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i)
        r.push_back(a.samples[i].*field / b.samples[i].*field);
    return median(r);
}

void printRow(const Command& c) {
    if (c.failed || c.samples.empty()) {
        std::printf("  %-52s FAILED\n", c.label.c_str());
        return;
    }
    std::printf("  %-52s %7.3f %7.3f %9.1f\n", c.label.c_str(), c.wall(), c.cpu(), c.peak());
}

bool writeLog(const std::string& path, std::uint64_t beacons, std::uint32_t passes) {
    loggen::LogOptions options;
    options.beacons = beacons;
    options.passes = passes;
    loggen::LogGenerator generator(options);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::vector<std::uint8_t> chunk;
    bool ok = true;
    while (ok && !generator.done()) {
        chunk.clear();
        while (!generator.done() && chunk.size() < (std::size_t{1} << 22))
            generator.appendNext(chunk);
        ok = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
    }
    return std::fclose(file) == 0 && ok;
}

// An interpreter that can import construct, if there is one.
std::optional<std::string> findPython() {
    std::vector<std::string> candidates;
    if (const char* chosen = std::getenv("SAVREL3_PYTHON"))
        candidates.emplace_back(chosen);
    candidates.emplace_back("python3");
    candidates.emplace_back("/usr/bin/python3");
    for (const std::string& python : candidates)
        if (runProcess({python, "-c", "import construct"}).ok)
            return python;
    return std::nullopt;
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

void usage() {
    std::fprintf(stderr, "usage: savrel3-bench-versus [--runs N] [--python-runs N] "
                         "[--before OLD-SAVREL3-DECODE] [--replace]\n");
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int pythonRuns = 3;
    std::string before;
    bool replace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--runs" || arg == "--python-runs") && i + 1 < argc) {
            const int n = std::max(1, std::atoi(argv[++i]));
            (arg == "--runs" ? runs : pythonRuns) = n;
        } else if (arg == "--before" && i + 1 < argc) {
            before = argv[++i];
        } else if (arg == "--replace") {
            replace = true;
        } else {
            usage();
            return 2;
        }
    }

    char dirTemplate[] = "/tmp/savrel3-bench-versus-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("savrel3-bench-versus: a temporary folder");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string log1m = dir + "/1m.kss";
    const std::string log200k = dir + "/200k.kss";
    std::fprintf(stderr, "writing the logs into %s\n", dir.c_str());
    if (!writeLog(log1m, 1000000, 2000) || !writeLog(log200k, 200000, 400)) {
        std::fprintf(stderr, "savrel3-bench-versus: cannot write the logs into %s\n", dir.c_str());
        return 1;
    }
    const std::string decode = SAVREL3_DECODE_BINARY;
    const std::string reference = SAVREL3_REFERENCE_BINARY;

    Command ref{"C reference decoder, decode only", {reference, log1m, "1"}, ""};
    Command decodeOnly{
        "savrel3-decode --summary (decode only)", {decode, "-q", "--summary", log1m}, ""};
    Command csv{"savrel3-decode --csv=FILE",
                {decode, "-q", "--csv=" + dir + "/1m.csv", log1m},
                dir + "/1m.csv"};
    Command tlm{"savrel3-decode --tlm=FILE",
                {decode, "-q", "--tlm=" + dir + "/1m.tlm", log1m},
                dir + "/1m.tlm"};
    Command beforeDecode{"before: --summary", {before, "-q", "--summary", log1m}, ""};
    Command beforeCsv{"before: --csv=FILE",
                      {before, "-q", "--csv=" + dir + "/1m-before.csv", log1m},
                      dir + "/1m-before.csv"};
    Command beforeTlm{"before: --tlm=FILE",
                      {before, "-q", "--tlm=" + dir + "/1m-before.tlm", log1m},
                      dir + "/1m-before.tlm"};
    std::vector<Command*> group1{&ref, &decodeOnly, &csv, &tlm};
    if (!before.empty())
        group1.insert(group1.end(), {&beforeDecode, &beforeCsv, &beforeTlm});
    runRounds(group1, runs, replace);

    const std::optional<std::string> python = findPython();
    Command csv200k{"savrel3-decode --csv=FILE",
                    {decode, "-q", "--csv=" + dir + "/200k.csv", log200k},
                    dir + "/200k.csv"};
    Command construct{"construct_decode.py (Python, construct)",
                      {python.value_or("python3"), SAVREL3_CONSTRUCT_SCRIPT, log200k,
                       dir + "/200k-construct.csv"},
                      dir + "/200k-construct.csv"};
    Command beforeCsv200k{"before: --csv=FILE",
                          {before, "-q", "--csv=" + dir + "/200k-before.csv", log200k},
                          dir + "/200k-before.csv"};
    std::vector<Command*> group2{&csv200k};
    if (python)
        group2.push_back(&construct);
    if (!before.empty())
        group2.push_back(&beforeCsv200k);
    runRounds(group2, pythonRuns, replace);

    std::printf("Whole processes, medians of alternating runs (%d rounds for 1,000,000 beacons, "
                "%d for 200,000)%s\n",
                runs, pythonRuns,
                replace ? "; exports replace an existing file" : "; exports write a new file");
    std::printf("  %-52s %7s %7s %9s\n", "1,000,000 beacons (99 MB log)", "wall s", "cpu s",
                "peak MiB");
    for (const Command* c : group1)
        printRow(*c);
    std::printf("  %-52s %7s %7s %9s\n", "200,000 beacons (20 MB log)", "wall s", "cpu s",
                "peak MiB");
    for (const Command* c : group2)
        printRow(*c);
    if (!python)
        std::printf("  construct decoder skipped: no Python 3 with the construct package "
                    "(apt-get install python3-construct)\n");

    std::printf("Ratios (median of the per-round ratios of wall times; of CPU times beside)\n");
    const double csvRatio = ratio(csv, ref);
    const double tlmRatio = ratio(tlm, ref);
    std::printf("  %-58s %6.2f  target <= 1.00: %-7s (CPU %.2f)\n",
                "decode + CSV of 1M to a file / C decode-only", csvRatio, verdict(csvRatio <= 1.0),
                ratio(csv, ref, &Sample::cpu));
    std::printf("  %-58s %6.2f  target <= 1.00: %-7s (CPU %.2f)\n",
                "decode + TLM with 1M raw lines to a file / C decode-only", tlmRatio,
                verdict(tlmRatio <= 1.0), ratio(tlm, ref, &Sample::cpu));
    std::printf("  %-58s %6.2f                          (CPU %.2f)\n",
                "decode only / C decode-only", ratio(decodeOnly, ref),
                ratio(decodeOnly, ref, &Sample::cpu));
    if (python) {
        const double faster = ratio(construct, csv200k);
        std::printf("  %-58s %6.1fx target >= 50x: %-7s (CPU %.1fx)\n",
                    "200k CSV: construct decoder / ours (times faster)", faster,
                    verdict(faster >= 50), ratio(construct, csv200k, &Sample::cpu));
    }
    if (!before.empty()) {
        std::printf("  %-58s %6.2f\n", "before: decode + CSV of 1M / C decode-only",
                    ratio(beforeCsv, ref));
        std::printf("  %-58s %6.2f\n", "before: decode + TLM of 1M / C decode-only",
                    ratio(beforeTlm, ref));
        if (python)
            std::printf("  %-58s %6.1fx\n", "before: 200k CSV, construct decoder / it",
                        ratio(construct, beforeCsv200k));
    }
    const double exportPeak = std::max(csv.peak(), tlm.peak());
    std::printf("Peak memory: CSV %.1f MiB, TLM %.1f MiB, decode only %.1f MiB", csv.peak(),
                tlm.peak(), decodeOnly.peak());
    bool peakMet = exportPeak <= decodeOnly.peak() + 1.0; // within a MiB of the batch itself
    if (!before.empty()) {
        std::printf(", before: CSV %.1f MiB, TLM %.1f MiB", beforeCsv.peak(), beforeTlm.peak());
        peakMet =
            peakMet && csv.peak() <= beforeCsv.peak() + 1.0 && tlm.peak() <= beforeTlm.peak() + 1.0;
    }
    std::printf("\n  %-58s         %s\n", "exports not above the decode alone (or before)",
                verdict(peakMet));

    for (const char* name :
         {"/1m.kss", "/200k.kss", "/1m.csv", "/1m.tlm", "/1m-before.csv", "/1m-before.tlm",
          "/200k.csv", "/200k-construct.csv", "/200k-before.csv"})
        std::remove((dir + name).c_str());
    rmdir(dir.c_str());
    return 0;
}
