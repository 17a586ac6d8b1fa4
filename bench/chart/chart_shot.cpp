// Renders the trend chart of a made-up batch into a PNG, to look at labels and density:
//   savrel3-chart-shot <records> <parameter> <bars|line> <width> <height> <out.png> [hoverX]
// Run with QT_QPA_PLATFORM=offscreen; QT_SCALE_FACTOR=1.5 gives the 144 dpi look.

#include "chartfixture.h"
#include "ui/trendchart.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <qcustomplot.h>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7) {
        std::fprintf(stderr, "usage: savrel3-chart-shot records parameter bars|line width height "
                             "out.png [hoverX]\n");
        return 2;
    }
    const int records = args[1].toInt();
    TelemetrySession session;
    appendSeries(session, records, [records](int k) {
        const double t = static_cast<double>(k) / std::max(records, 1);
        double v = 300 + 120 * std::sin(t * 12) + 40 * std::sin(k * 0.7);
        if (k == records / 3)
            v = 900; // one spike each way, to see that extremes survive
        if (k == 2 * records / 3)
            v = 20;
        return v;
    });
    TrendChart chart(session);
    chart.resize(args[4].toInt(), args[5].toInt());
    chart.show();
    chart.DrawTrend(args[2].toInt(), args[3] == QLatin1String("bars"));
    if (args.size() > 7) {
        const QPointF at(args[7].toDouble(), chart.plot()->axisRect()->center().y());
        QMouseEvent move(QEvent::MouseMove, at, chart.plot()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart.plot(), &move);
    }
    if (!chart.grab().save(args[6]))
        return 1;
    return 0;
}
