// savrel3-bench-live-memory: the memory of savrel3-decode over a long live pass. This program
// plays the modem on 127.0.0.1 and floods the decoder with beacons as fast as it takes them
// (10,000,000 by default), the decoder's rows going to /dev/null; it prints the decoder's peak
// resident memory and its resident memory as the pass goes on, which must stay flat (target:
// a peak under 100 MB).
//
//   savrel3-bench-live-memory [--beacons N] [--runs R] [--decoder PATH]
//
// The peak is the kernel's high-water mark of the decoder's resident set (getrusage of the
// finished child); the samples are VmRSS from /proc/PID/status once a second. Medians over the
// runs (default 3). It is no test and fails no build.

#include "beaconfeeder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const program = "savrel3-bench-live-memory";

struct Options {
    std::size_t beacons = 10'000'000;
    int runs = 3;
    std::string decoder = SAVREL3_DECODE_BINARY;
};

// VmRSS of a process in MB; nothing once it has gone.
std::optional<double> residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return std::nullopt;
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;               // the decoder's high-water mark
    std::vector<double> residentMb;  // once a second while the flood ran
    std::vector<std::size_t> sentAt; // beacons sent by then
};

RunResult runOnce(const Options& o) {
    RunResult result;
    // Frames repeat: a few thousand distinct ones are as much work as ten million.
    livebench::BeaconFeeder feeder(100'000);
    if (!feeder.listen()) {
        std::fprintf(stderr, "%s: cannot listen: %s\n", program, feeder.error().c_str());
        return result;
    }
    const std::string address = "127.0.0.1:" + std::to_string(feeder.port());
    const std::string count = std::to_string(o.beacons);
    std::vector<std::string> args{o.decoder, "-q", "--count", count, "--kiss", address};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, o.decoder.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", program, o.decoder.c_str(),
                     std::strerror(spawned));
        return result;
    }
    if (!feeder.accept(30)) {
        std::fprintf(stderr, "%s: the decoder did not connect\n", program);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return result;
    }
    const double start = livebench::now();
    std::atomic<bool> done{false};
    std::size_t sent = 0;
    // As fast as the decoder reads: everything is due at once, written in large runs.
    std::thread flood([&] {
        sent = feeder.servePaced(1e15, o.beacons, start);
        done = true;
    });
    while (!done) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (const auto rss = residentMb(pid))
            result.residentMb.push_back(*rss);
    }
    flood.join();
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: the decoder did not end well (status %d)\n", program, status);
        return result;
    }
    result.seconds = livebench::now() - start;
    result.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.ok = sent == o.beacons;
    if (!result.ok)
        std::fprintf(stderr, "%s: %zu of %zu beacons sent: %s\n", program, sent, o.beacons,
                     feeder.error().c_str());
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--beacons" && i + 1 < argc)
            o.beacons = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--runs" && i + 1 < argc)
            o.runs = std::atoi(argv[++i]);
        else if (a == "--decoder" && i + 1 < argc)
            o.decoder = argv[++i];
        else
            return std::nullopt;
    }
    if (o.beacons == 0 || o.runs < 1)
        return std::nullopt;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> o = parse(argc, argv);
    if (!o) {
        std::fprintf(stderr, "usage: %s [--beacons N] [--runs R] [--decoder PATH]\n", program);
        return 2;
    }
    std::printf("live memory: %zu beacons flooded over --kiss into %s, rows to /dev/null\n",
                o->beacons, o->decoder.c_str());
    std::vector<double> peaks;
    std::vector<double> rates;
    for (int run = 1; run <= o->runs; ++run) {
        const RunResult r = runOnce(*o);
        if (!r.ok)
            return 1;
        peaks.push_back(r.peakMb);
        rates.push_back(static_cast<double>(o->beacons) / r.seconds);
        std::printf("run %d: %.1f s, %.0f beacons/s, peak %.1f MB; resident MB by second:", run,
                    r.seconds, rates.back(), r.peakMb);
        // About ten samples spread over the pass show whether memory grows with it.
        const std::size_t step = std::max<std::size_t>(1, r.residentMb.size() / 10);
        for (std::size_t i = 0; i < r.residentMb.size(); i += step)
            std::printf(" %zus:%.1f", i + 1, r.residentMb[i]);
        std::printf("\n");
    }
    std::printf("median of %d: peak %.1f MB (target under 100 MB), %.0f beacons/s\n", o->runs,
                median(peaks), median(rates));
    return 0;
}
