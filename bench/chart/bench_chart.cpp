// Trend chart benchmark: redrawing the chart for another parameter (fill plus render into an
// offscreen image at the window's chart size) at 100,000 and 1,000,000 records, as bars and as
// a line, and the heap the chart holds per record.
//   savrel3-bench-chart [rounds]      (run with QT_QPA_PLATFORM=offscreen)

#include "chartfixture.h"
#include "ui/trendchart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// MSChart1 in the window: 9855 x 4095 twips at 15 twips per pixel.
constexpr int chartWidth = 657;
constexpr int chartHeight = 273;

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void fillSession(TelemetrySession& session, int count) {
    // Every beacon with a time stamp of its own, as the recorder writes them, and every
    // parameter moving: slow swings, noise and the odd spike.
    for (int k = 1; k <= count; ++k) {
        const double t = static_cast<double>(k) / count;
        FixtureBeacon b;
        for (int i = 0; i < 16; ++i) {
            double v = 30000 + 12000 * std::sin(t * (6 + i)) + 4000 * std::sin(k * (0.3 + i));
            if (k % 99991 == i)
                v = i % 2 ? 100 : 65000;
            b.setRaw16(i, static_cast<std::uint16_t>(v));
        }
        b.setFlagByte(static_cast<std::uint8_t>(k / 997 * 37));
        appendFixtureBeacon(session, fixtureTime(36000 + k), b);
    }
}

struct Timing {
    double drawMedian;
    double totalMedian;
    double totalMax;
};

// Redraws for parameters 0..15 in turn (never the one just drawn), rendering each into img.
Timing redraws(TrendChart& chart, QImage& img, bool bars, int rounds) {
    std::vector<double> draw;
    std::vector<double> total;
    int parameter = chart.parameter();
    for (int r = 0; r < rounds; ++r) {
        parameter = (parameter + 1) % 16;
        QElapsedTimer timer;
        timer.start();
        chart.DrawTrend(parameter, bars);
        const double drawn = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        QPainter painter(&img);
        chart.render(&painter);
        painter.end();
        const double rendered = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        draw.push_back(drawn);
        total.push_back(rendered);
    }
    return {median(draw), median(total), *std::max_element(total.begin(), total.end())};
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    std::printf("trend chart redraw, %d x %d, device pixel ratio %.2f, %d rounds, medians\n",
                chartWidth, chartHeight, app.devicePixelRatio(), rounds);
    std::printf("%-10s %-5s %12s %16s %10s %8s\n", "records", "type", "DrawTrend ms",
                "fill+render ms", "max ms", "target");
    for (const int count : {100000, 1000000}) {
        TelemetrySession session;
        fillSession(session, count);
        const double target = count <= 100000 ? 30.0 : 100.0;

        const qreal ratio = app.devicePixelRatio();
        QImage img(QSize(chartWidth, chartHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(ratio);
        const std::size_t before = heapInUse();
        auto chart = std::make_unique<TrendChart>(session);
        chart->resize(chartWidth, chartHeight);
        chart->show();
        chart->DrawTrend(3, true); // first draw: layout, buffers, fonts
        for (const bool bars : {true, false}) {
            redraws(*chart, img, bars, 3); // warm up this type
            const Timing t = redraws(*chart, img, bars, rounds);
            std::printf("%-10d %-5s %12.2f %16.2f %10.2f %8s\n", count, bars ? "bars" : "line",
                        t.drawMedian, t.totalMedian, t.totalMax,
                        t.totalMedian < target ? "met" : "MISSED");
        }
        QApplication::processEvents();
        const std::size_t held = heapInUse() - before;
        // Most of it is the plot's paint buffers and fonts, the same for any record count.
        std::printf("  chart heap %zu bytes = %.2f bytes per record (limit 64); record store "
                    "%.1f bytes per record\n",
                    held, static_cast<double>(held) / count,
                    static_cast<double>(session.storeBytes()) / count);
        std::printf("  points held: %lld for %d records\n",
                    static_cast<long long>(chart->drawnPoints().size()), count);

        // A pan step through half the batch: what a drag costs per mouse move.
        std::vector<double> pans;
        chart->DrawTrend(3, true);
        for (int r = 0; r < rounds; ++r) {
            const double from = 0.5 + (r % 2) * count / 4.0;
            QElapsedTimer timer;
            timer.start();
            chart->setVisibleRange(from, from + count / 2.0);
            pans.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("  pan step over %d records in view: %.2f ms\n", count / 2, median(pans));
    }
    return 0;
}
