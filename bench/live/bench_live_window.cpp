// savrel3-bench-live-window: the window during a live pass at a given rate. The modem
// stand-in (BeaconFeeder) serves beacons on 127.0.0.1 from a thread; the window, in this
// process, connects through its File > Connect to Modem... entry and shows them with the chart.
// Prints how far the window's record count lags behind what was sent, the longest time the
// window's event loop was not free (what a user would feel as a frozen window), the chart's
// redraws and the process's CPU share. A benchmark run by hand; it checks no limit.
//
//   savrel3-bench-live-window [--rate N] [--seconds S]     (default 1000 beacons/s for 60 s)
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "beaconfeeder.h"

#include "intake/livesession.h"
#include "ui/mainwindow.h"
#include "ui/trendchart.h"
#include "ui/userdialogs.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

// Answers "Connect to Modem..." with the stand-in's port; the window asks nothing else here.
class BenchDialogs : public UserDialogs {
public:
    explicit BenchDialogs(std::uint16_t port)
        : m_port(port) {}
    std::optional<QStringList> chooseFiles() override { return std::nullopt; }
    std::optional<QString> chooseChartFile(const QString&) override { return std::nullopt; }
    void showMessage(const QString& text, const QString&, MessageIcon) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    std::optional<ModemChoice> chooseModem(const ModemChoice&) override {
        ModemChoice c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = m_port;
        return c;
    }
    std::optional<QString> chooseLogToFollow() override { return std::nullopt; }
    std::optional<QString> chooseRecording(const QString&) override { return std::nullopt; }

private:
    std::uint16_t m_port;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    double rate = 1000;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    if (!(rate > 0) || !(seconds > 0) || argc % 2 == 0) {
        std::fprintf(stderr, "usage: savrel3-bench-live-window [--rate N] [--seconds S]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const auto count = static_cast<std::size_t>(rate * seconds);
    livebench::BeaconFeeder feeder(std::min<std::size_t>(count, 5000));
    if (!feeder.listen()) {
        std::fprintf(stderr, "cannot listen: %s\n", feeder.error().c_str());
        return 1;
    }
    MainWindow window(QCoreApplication::applicationDirPath());
    window.setDialogs(std::make_unique<BenchDialogs>(feeder.port()));
    window.show();

    std::size_t served = 0;
    std::thread modem([&] {
        if (!feeder.accept(10))
            return;
        served = feeder.servePaced(rate, count, livebench::now() + 0.5);
    });
    window.findChild<QAction*>(QStringLiteral("MenuFileConnect"))->trigger();

    // Every 20 ms: how far behind the window is, and how long the event loop was busy.
    std::vector<double> lags; // seconds from a frame's closing FEND to the window counting it
    double lastTick = livebench::now();
    double longestGap = 0;
    const double cpuBefore = cpuSeconds();
    const double wallBefore = livebench::now();
    const int drawsBefore = window.chart().drawCount();
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const double t = livebench::now();
        longestGap = std::max(longestGap, t - lastTick);
        lastTick = t;
        const auto shown = static_cast<std::size_t>(window.session().recordCount());
        const std::size_t sent = feeder.sent();
        if (sent > 0 && shown < sent)
            lags.push_back(t - feeder.sentAt(shown)); // the first frame not yet shown
        else if (sent > 0)
            lags.push_back(0);
        if (sent == count && shown >= count)
            app.quit();
        if (t - wallBefore > seconds + 30) // never waits for ever
            app.quit();
    });
    tick.start();
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = livebench::now() - wallBefore;
    feeder.stop();
    feeder.closeClient();
    modem.join();

    std::printf("window live: %zu beacons sent at %.0f/s, %d shown\n", served, rate,
                window.session().recordCount());
    std::printf("  lag behind the modem: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                1000 * quantile(lags, 0.5), 1000 * quantile(lags, 0.99),
                1000 * quantile(lags, 1.0));
    std::printf("  longest the event loop was busy: %.1f ms\n", 1000 * longestGap);
    std::printf("  chart redraws: %d in %.1f s\n", window.chart().drawCount() - drawsBefore, wall);
    std::printf("  CPU of this process (window and stand-in): %.0f %% of one core\n",
                100 * cpu / wall);
    std::printf("  the stand-in's worst lateness against its schedule: %.1f ms\n",
                1000 * feeder.worstLateness());
    return window.session().recordCount() == static_cast<int>(count) ? 0 : 1;
}
