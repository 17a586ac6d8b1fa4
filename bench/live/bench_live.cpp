// savrel3-bench-live: savrel3-decode decoding live, with this program playing the modem on
// 127.0.0.1 and reading the decoder's standard output through a pipe, as a script would:
//
//   latency     from the write of a beacon's closing FEND to its CSV row being readable on
//               the pipe, beacon by beacon at a few per second; once with each frame in one
//               write, once with the closing FEND written alone a few ms after the rest
//               (target: under 50 ms);
//   idle        the decoder's CPU time while nothing arrives, connected over TCP, following a
//               log that does not grow, and on a pseudo terminal nobody writes to (target:
//               essentially none, no busy loop);
//   throughput  1,000 beacons a second for a minute: every row arrives and none falls behind.
//
//   savrel3-bench-live [latency] [idle] [throughput]      (all three when none is named)
//       [--decoder PATH] [--beacons N] [--pace PER-SECOND] [--split-ms MS] [--nagle]
//       [--idle-seconds S] [--rate PER-SECOND] [--seconds S]
//   savrel3-bench-live serve [--rate PER-SECOND] [--seconds S] [--port P] [--wait S]
//
// `serve` is only the modem, for a decoder started by hand (the window, say): it prints "port
// N", waits for one client, sends it beacons at the rate for the time and prints what it sent.
//
// Latencies are min / median / p99 / max over the beacons after a few warm-up ones. CPU times
// come from /proc/PID/stat (user + system, in clock ticks) and, finer, from the scheduler's
// run time and count of times on a CPU summed over the decoder's threads (/proc/PID/task/
// */schedstat): a busy loop shows as hundreds or thousands of runs a second. Run it on an
// otherwise quiet machine; it is no test and fails no build.

#include "beaconfeeder.h"

#include "loggenerator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

using livebench::BeaconFeeder;
using livebench::now;
using livebench::sleepUntil;

namespace {

const char* const program = "savrel3-bench-live";

struct Options {
    std::string decoder = SAVREL3_DECODE_BINARY;
    bool latency = false;
    bool idle = false;
    bool throughput = false;
    bool serve = false;
    std::size_t beacons = 500; // latency: measured beacons per variant
    double pace = 5;           // latency: beacons per second
    double splitMs = 5;        // latency: the closing FEND this long after the rest
    bool nagle = false;        // latency: leave Nagle's algorithm on at the modem's side
    double idleSeconds = 10;   // idle: the window measured per source
    double rate = 1000;        // throughput and serve: beacons per second
    double seconds = 60;       // throughput and serve
    std::uint16_t port = 0;    // serve
    double waitSeconds = 600;  // serve: how long to wait for the client
};

constexpr std::size_t warmUp = 5;

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

// CPU the process has used so far, all its threads together.
struct Cpu {
    double statSeconds = 0; // utime + stime from /proc/PID/stat
    double runSeconds = 0;  // the scheduler's run time, summed over the threads
    double runs = 0;        // times a thread was put on a CPU, summed
    int threads = 0;
};

Cpu cpuOf(pid_t pid) {
    Cpu c;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    if (paren != std::string::npos) {
        std::istringstream fields(text.substr(paren + 2));
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        // After the name: state is field 3 of the line, utime 14 and stime 15.
        if (f.size() > 12) {
            const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
            c.statSeconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
        }
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream sched(tasks + "/" + entry->d_name + "/schedstat");
            double runNs = 0;
            double waitNs = 0;
            double runs = 0;
            if (sched >> runNs >> waitNs >> runs) {
                c.runSeconds += runNs / 1e9;
                c.runs += runs;
                ++c.threads;
            }
        }
        closedir(dir);
    }
    return c;
}

// savrel3-decode in the background, its standard output a pipe read here line by line.
class Decoder {
public:
    ~Decoder() { stop(); }

    bool start(const std::string& binary, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        char errName[] = "/tmp/savrel3-bench-live-XXXXXX";
        const int err = ::mkstemp(errName);
        if (err < 0)
            return false;
        m_errPath = errName;
        std::vector<std::string> all{binary};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int spawned =
            posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err);
        if (spawned != 0) {
            m_pid = -1;
            ::close(out[0]);
            std::fprintf(stderr, "%s: cannot start %s: %s\n", program, binary.c_str(),
                         std::strerror(spawned));
            return false;
        }
        m_out = out[0];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
        return true;
    }

    pid_t pid() const { return m_pid; }
    // Complete lines read so far (the CSV header is the first), and when each became readable.
    std::size_t lines() const { return m_lineAt.size(); }
    double lineAt(std::size_t i) const { return m_lineAt[i]; }
    bool ended() const { return m_eof; }

    // Reads what the pipe holds, waiting at most `seconds` for the first byte.
    void pump(double seconds) {
        if (m_out < 0 || m_eof)
            return;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, std::max(0, static_cast<int>(std::ceil(seconds * 1000)))) <= 0)
            return;
        const double at = now();
        char block[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_out, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                m_eof = true;
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i)
                if (block[i] == '\n')
                    m_lineAt.push_back(at);
        }
    }

    // Waits until `count` lines have arrived, at most `seconds`.
    bool waitLines(std::size_t count, double seconds) {
        const double deadline = now() + seconds;
        while (lines() < count && !m_eof) {
            const double left = deadline - now();
            if (left <= 0)
                break;
            pump(left);
        }
        return lines() >= count;
    }

    // Waits for the decoder to end by itself; its exit status, -1 if it did not.
    int wait(double seconds) {
        const double deadline = now() + seconds;
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (now() > deadline)
                return -1;
            pump(0.01); // keep the pipe drained so the decoder is never stuck writing
        }
        return -1;
    }

    // Ends the decoder (SIGTERM, then SIGKILL) and collects it.
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (wait(5) < 0 && m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
        if (!m_errPath.empty())
            ::unlink(m_errPath.c_str());
        m_errPath.clear();
    }

    std::string errorText() const {
        std::ifstream in(m_errPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_eof = false;
    std::string m_errPath;
    std::vector<double> m_lineAt;
};

void complain(const std::string& what, const Decoder& decoder) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    const std::string err = decoder.errorText();
    if (!err.empty())
        std::fprintf(stderr, "  the decoder said: %s", err.c_str());
}

std::string address(const BeaconFeeder& feeder) {
    return "127.0.0.1:" + std::to_string(feeder.port());
}

// Starts the decoder on the feeder's port and waits for its connection and its header.
bool connectDecoder(const Options& o, BeaconFeeder& feeder, Decoder& decoder) {
    if (!feeder.listen()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1: %s\n", program,
                     feeder.error().c_str());
        return false;
    }
    if (!decoder.start(o.decoder, {"-q", "--kiss", address(feeder)}))
        return false;
    if (!feeder.accept(20) || !decoder.waitLines(1, 20)) {
        complain("the decoder did not connect: " + feeder.error(), decoder);
        return false;
    }
    return true;
}

void printSpread(const char* label, const std::vector<double>& seconds) {
    std::printf("  %-40s %8.2f %8.2f %8.2f %8.2f\n", label, percentile(seconds, 0) * 1e3,
                percentile(seconds, 0.5) * 1e3, percentile(seconds, 0.99) * 1e3,
                percentile(seconds, 1) * 1e3);
}

// One beacon at a time; the time from its closing FEND to its row, per beacon.
std::optional<std::vector<double>> measureLatency(const Options& o, double splitSeconds) {
    BeaconFeeder feeder(warmUp + o.beacons);
    feeder.setNoDelay(!o.nagle);
    Decoder decoder;
    if (!connectDecoder(o, feeder, decoder))
        return std::nullopt;
    std::vector<double> latencies;
    const double start = now();
    for (std::size_t i = 0; i < warmUp + o.beacons; ++i) {
        sleepUntil(start + static_cast<double>(i) / o.pace);
        const double sent = feeder.sendFrame(i, splitSeconds);
        if (sent < 0 || !decoder.waitLines(i + 2, 5)) {
            complain("beacon " + std::to_string(i + 1) + ": no row within 5 s", decoder);
            return std::nullopt;
        }
        if (i >= warmUp)
            latencies.push_back(decoder.lineAt(i + 1) - sent);
    }
    return latencies;
}

bool runLatency(const Options& o) {
    std::printf("Latency: closing FEND written -> CSV row readable on the pipe, %zu beacons at "
                "%g per second%s\n",
                o.beacons, o.pace, o.nagle ? ", Nagle on at the modem" : "");
    std::printf("  %-40s %8s %8s %8s %8s\n", "ms", "min", "median", "p99", "max");
    const auto whole = measureLatency(o, 0);
    if (!whole)
        return false;
    printSpread("frame in one write", *whole);
    char label[64];
    std::snprintf(label, sizeof label, "closing FEND alone, %g ms after the rest", o.splitMs);
    const auto split = measureLatency(o, o.splitMs / 1e3);
    if (!split)
        return false;
    printSpread(label, *split);
    const bool met = percentile(*whole, 0.5) < 0.05 && percentile(*split, 0.5) < 0.05;
    std::printf("  target: median under 50 ms: %s\n", met ? "met" : "NOT met");
    return true;
}

// The decoder's CPU over `seconds` once it is running with nothing more arriving.
void reportIdle(const char* label, const Options& o, Decoder& decoder) {
    sleepUntil(now() + 1); // let start-up work settle
    const Cpu before = cpuOf(decoder.pid());
    const double from = now();
    // Nothing is read from the pipe meanwhile: nothing comes.
    sleepUntil(from + o.idleSeconds);
    const Cpu after = cpuOf(decoder.pid());
    const double wall = now() - from;
    std::printf("  %-40s %8.3f %8.4f %8.1f %8d\n", label, after.statSeconds - before.statSeconds,
                after.runSeconds - before.runSeconds, (after.runs - before.runs) / wall,
                after.threads);
}

bool idleTcp(const Options& o) {
    BeaconFeeder feeder(1);
    Decoder decoder;
    if (!connectDecoder(o, feeder, decoder))
        return false;
    if (feeder.sendFrame(0) < 0 || !decoder.waitLines(2, 5)) {
        complain("no row for the first beacon", decoder);
        return false;
    }
    reportIdle("--kiss, connected", o, decoder);
    return true;
}

bool idleFollow(const Options& o) {
    char dir[] = "/tmp/savrel3-bench-live-XXXXXX";
    if (!::mkdtemp(dir))
        return false;
    const std::string log = std::string(dir) + "/pass.kss";
    loggen::LogOptions options;
    options.beacons = 3;
    options.passes = 1;
    const std::vector<std::uint8_t> bytes = loggen::generateLog(options);
    {
        std::ofstream out(log, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    bool ok = false;
    {
        Decoder decoder;
        if (decoder.start(o.decoder, {"-q", "--follow", log}) && decoder.waitLines(4, 20)) {
            reportIdle("--follow, a log that does not grow", o, decoder);
            ok = true;
        } else {
            complain("the followed log's rows did not arrive", decoder);
        }
    }
    ::unlink(log.c_str());
    ::rmdir(dir);
    return ok;
}

bool idleSerial(const Options& o) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "%s: no pseudo terminal: %s\n", program, std::strerror(errno));
        return false;
    }
    // Raw before the decoder opens it, so the first beacon passes unchanged either way.
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);
    ::close(slave);
    bool ok = false;
    {
        Decoder decoder;
        std::vector<std::uint8_t> frame;
        const loggen::Beacon beacon = loggen::encodeBeacon({});
        loggen::appendFrame(frame, beacon.data(), beacon.size());
        if (decoder.start(o.decoder, {"-q", "--serial", name}) && decoder.waitLines(1, 20) &&
            ::write(master, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size()) &&
            decoder.waitLines(2, 5)) {
            reportIdle("--serial, a pseudo terminal", o, decoder);
            ok = true;
        } else {
            complain("no row for the beacon on the pseudo terminal", decoder);
        }
    }
    ::close(master);
    return ok;
}

bool runIdle(const Options& o) {
    std::printf("Idle: the decoder's CPU over %g s with nothing arriving\n", o.idleSeconds);
    std::printf("  %-40s %8s %8s %8s %8s\n", "", "cpu s", "run s", "runs/s", "threads");
    const bool ok = idleTcp(o) && idleFollow(o) && idleSerial(o);
    std::printf("  (cpu s: user + system from /proc/PID/stat, in %ld ms ticks; run s and runs/s:\n"
                "   the scheduler's run time and times on a CPU, all threads)\n",
                1000 / sysconf(_SC_CLK_TCK));
    return ok;
}

bool runThroughput(const Options& o) {
    const auto count = static_cast<std::size_t>(std::llround(o.rate * o.seconds));
    std::printf("Throughput: %g beacons per second for %g s (%zu beacons) over TCP\n", o.rate,
                o.seconds, count);
    BeaconFeeder feeder(std::min<std::size_t>(count, 100000));
    Decoder decoder;
    if (count == 0 || !connectDecoder(o, feeder, decoder))
        return false;
    const Cpu before = cpuOf(decoder.pid());
    const double start = now() + 0.05;
    std::thread modem([&] { feeder.servePaced(o.rate, count, start); });
    // Every row, or a generous deadline: a decoder that falls behind still gets to finish.
    const double deadline = start + o.seconds * 2 + 10;
    while (decoder.lines() < count + 1 && !decoder.ended() && now() < deadline)
        decoder.pump(0.1);
    const Cpu after = cpuOf(decoder.pid());
    const double lastRow = decoder.lines() > 1 ? decoder.lineAt(decoder.lines() - 1) : now();
    feeder.stop();
    modem.join();
    feeder.closeClient();
    const int status = decoder.wait(10);

    const std::size_t rows = decoder.lines() > 0 ? decoder.lines() - 1 : 0;
    const std::size_t sent = feeder.sent();
    std::vector<double> lags;
    for (std::size_t i = 0; i < std::min(rows, sent); ++i)
        lags.push_back(decoder.lineAt(i + 1) - feeder.sentAt(i));
    const auto tenth = static_cast<std::ptrdiff_t>(
        std::min(std::max<std::size_t>(lags.size() / 10, 1), lags.size()));
    const std::vector<double> first(lags.begin(), lags.begin() + tenth);
    const std::vector<double> last(lags.end() - tenth, lags.end());
    const double wall = lastRow - start;
    std::printf("  beacons sent %zu, rows received %zu%s; decoder exit status %d\n", sent, rows,
                rows == count ? " (all)" : " (MISSING ROWS)", status);
    std::printf("  modem kept its pace: most behind schedule %.2f ms\n",
                feeder.worstLateness() * 1e3);
    std::printf("  row lag behind its frame, ms: median %.2f, p99 %.2f, max %.2f; last row "
                "%.2f\n",
                percentile(lags, 0.5) * 1e3, percentile(lags, 0.99) * 1e3,
                percentile(lags, 1) * 1e3, lags.empty() ? 0.0 : lags.back() * 1e3);
    std::printf("  median lag of the first tenth %.2f ms, of the last tenth %.2f ms\n",
                percentile(first, 0.5) * 1e3, percentile(last, 0.5) * 1e3);
    std::printf("  decoder CPU %.2f s (stat) / %.2f s (run) over %.1f s: %.1f %% of one core\n",
                after.statSeconds - before.statSeconds, after.runSeconds - before.runSeconds, wall,
                100 * (after.runSeconds - before.runSeconds) / wall);
    if (status != 0)
        complain("the decoder ended with status " + std::to_string(status), decoder);
    return rows == count;
}

// The modem alone, for a decoder started by someone else (the window).
int runServe(const Options& o) {
    const auto count = static_cast<std::size_t>(std::llround(o.rate * o.seconds));
    BeaconFeeder feeder(std::min<std::size_t>(std::max<std::size_t>(count, 1), 100000));
    if (!feeder.listen(o.port)) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%u: %s\n", program,
                     static_cast<unsigned>(o.port), feeder.error().c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(feeder.port()));
    std::fflush(stdout);
    if (!feeder.accept(o.waitSeconds)) {
        std::fprintf(stderr, "%s: %s within %g s\n", program, feeder.error().c_str(),
                     o.waitSeconds);
        return 1;
    }
    const double start = now();
    const std::size_t sent = feeder.servePaced(o.rate, count, start);
    const double wall = now() - start;
    feeder.closeClient();
    std::printf("sent %zu beacons in %.2f s (%.1f per second), most behind schedule %.2f ms\n",
                sent, wall, static_cast<double>(sent) / wall, feeder.worstLateness() * 1e3);
    return sent == count ? 0 : 1;
}

void usage() {
    std::fprintf(stderr,
                 "usage: %s [latency] [idle] [throughput] [--decoder PATH] [--beacons N]\n"
                 "          [--pace PER-SECOND] [--split-ms MS] [--nagle] [--idle-seconds S]\n"
                 "          [--rate PER-SECOND] [--seconds S]\n"
                 "       %s serve [--rate PER-SECOND] [--seconds S] [--port P] [--wait S]\n",
                 program, program);
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](double min) -> std::optional<double> {
            if (i + 1 >= argc)
                return std::nullopt;
            char* end = nullptr;
            const double v = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(v >= min))
                return std::nullopt;
            return v;
        };
        std::optional<double> v;
        if (a == "latency")
            o.latency = true;
        else if (a == "idle")
            o.idle = true;
        else if (a == "throughput")
            o.throughput = true;
        else if (a == "serve")
            o.serve = true;
        else if (a == "--nagle")
            o.nagle = true;
        else if (a == "--decoder" && i + 1 < argc)
            o.decoder = argv[++i];
        else if (a == "--beacons" && (v = number(1)))
            o.beacons = static_cast<std::size_t>(*v);
        else if (a == "--pace" && (v = number(0.01)))
            o.pace = *v;
        else if (a == "--split-ms" && (v = number(0)))
            o.splitMs = *v;
        else if (a == "--idle-seconds" && (v = number(0.1)))
            o.idleSeconds = *v;
        else if (a == "--rate" && (v = number(0.01)))
            o.rate = *v;
        else if (a == "--seconds" && (v = number(0.01)))
            o.seconds = *v;
        else if (a == "--port" && (v = number(0)) && *v <= 65535)
            o.port = static_cast<std::uint16_t>(*v);
        else if (a == "--wait" && (v = number(0.1)))
            o.waitSeconds = *v;
        else
            return std::nullopt;
    }
    if (!o.latency && !o.idle && !o.throughput)
        o.latency = o.idle = o.throughput = true;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> o = parse(argc, argv);
    if (!o) {
        usage();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (o->serve)
        return runServe(*o);
    bool ok = true;
    if (o->latency)
        ok = runLatency(*o) && ok;
    if (o->idle)
        ok = runIdle(*o) && ok;
    if (o->throughput)
        ok = runThroughput(*o) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}
