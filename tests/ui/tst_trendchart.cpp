// The trend chart widget on the offscreen platform: label spacing by the k rule, time-of-day
// labels that never overlap, bars and line of the same data, flags, the column reduction of
// large batches, hover, click, zoom and pan.

#include "chartfixture.h"
#include "testmain.h"
#include "ui/trendchart.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

namespace {
constexpr int parameter5V = 3; // "5V Current", a plain 16-bit value in mA

// A shown chart over a session; wide enough that the k rule's labels fit upright or better.
struct Charted {
    explicit Charted(int width = 1600, int height = 400)
        : chart(session) {
        chart.resize(width, height);
        chart.show();
    }
    TelemetrySession session;
    TrendChart chart;
};

QList<int> stepsFrom(int first, int last, int step) {
    QList<int> records;
    for (int k = first; k <= last; k += step)
        records.append(k);
    return records;
}

QList<int> labelledRecords(const TrendChart& chart) {
    QList<int> records;
    for (const TrendChart::AxisLabel& label : chart.axisLabels())
        records.append(label.record);
    return records;
}

// The labels as the axis draws them: the tight box of each text, turned by the axis's label
// rotation about its tick. Neighbours must not touch.
bool labelsOverlap(const TrendChart& chart) {
    const QCPAxis* axis = chart.plot()->xAxis;
    const QFontMetricsF metrics(axis->tickLabelFont(), chart.plot());
    const QTransform turn = QTransform().rotate(axis->tickLabelRotation());
    QPolygonF previous;
    for (const TrendChart::AxisLabel& label : chart.axisLabels()) {
        const QRectF box = metrics.tightBoundingRect(label.text);
        const QPolygonF shape =
            turn.map(QPolygonF(QRectF(-box.width(), 0, box.width(), box.height())))
                .translated(axis->coordToPixel(label.record), 0);
        if (!previous.isEmpty() && previous.intersects(shape))
            return true;
        previous = shape;
    }
    return false;
}

QPoint pixelOf(const TrendChart& chart, double key, double value) {
    return QPoint(static_cast<int>(std::lround(chart.plot()->xAxis->coordToPixel(key))),
                  static_cast<int>(std::lround(chart.plot()->yAxis->coordToPixel(value))));
}

QCPAbstractPlottable* shownSeries(const TrendChart& chart) {
    QCPAbstractPlottable* shown = nullptr;
    for (int n = 0; n < chart.plot()->plottableCount(); ++n) {
        QCPAbstractPlottable* p = chart.plot()->plottable(n);
        if (p->visible() && p->interface1D() && p->interface1D()->dataCount() > 0) {
            if (shown)
                return nullptr; // one series at a time
            shown = p;
        }
    }
    return shown;
}

QCPItemText* tracerLabel(const TrendChart& chart) {
    for (int n = 0; n < chart.plot()->itemCount(); ++n) {
        if (auto* text = qobject_cast<QCPItemText*>(chart.plot()->item(n)))
            return text;
    }
    return nullptr;
}
} // namespace

class TestTrendChart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void identity() {
        Charted c;
        QCOMPARE(c.chart.objectName(), QStringLiteral("MSChart1"));
        QCOMPARE(c.chart.toolTip(), QStringLiteral("graphical value"));
        // A font the window gives the chart reaches the axis labels.
        QFont small = c.chart.font();
        small.setPointSizeF(6.5);
        c.chart.setFont(small);
        QCOMPARE(c.chart.plot()->xAxis->tickLabelFont().pointSizeF(), 6.5);
        QCOMPARE(c.chart.plot()->yAxis->tickLabelFont().pointSizeF(), 6.5);
    }

    // Up to 40 records the axis spaces labels itself; above, a label and a tick on every
    // k-th category from the first, k = count / 40 rounded half to even.
    void kRuleOnTheAxis_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("k");
        QTest::newRow("12 automatic") << 12 << 0;
        QTest::newRow("40 automatic") << 40 << 0;
        QTest::newRow("41 every category") << 41 << 1;
        QTest::newRow("60 every second") << 60 << 2;
        QTest::newRow("100 every second") << 100 << 2;
        QTest::newRow("140 every fourth") << 140 << 4;
        QTest::newRow("1000") << 1000 << 25;
    }
    void kRuleOnTheAxis() {
        QFETCH(int, count);
        QFETCH(int, k);
        Charted c;
        appendSeries(c.session, count, [](int r) { return 100 + r; });
        c.chart.DrawTrend(parameter5V, true);
        QCOMPARE(c.chart.categoriesPerLabel(), k);
        if (k == 0) {
            // Automatic: a tick per category and, on a wide chart, a label on each.
            QCOMPARE(c.chart.axisTicks(), stepsFrom(1, count, 1));
            QCOMPARE(labelledRecords(c.chart), stepsFrom(1, count, 1));
        } else {
            QCOMPARE(c.chart.axisTicks(), stepsFrom(1, count, k));
            QCOMPARE(labelledRecords(c.chart), stepsFrom(1, count, k));
        }
        QVERIFY(!labelsOverlap(c.chart));
    }

    // However narrow the chart and many the records, labels are turned (and, past upright,
    // thinned) so that none touches the next; labels stay on the k rule's ticks.
    void labelsNeverOverlap_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        for (int width : {250, 657, 1400}) {
            for (int count : {12, 40, 41, 100, 1000, 100000}) {
                QTest::addRow("%d px, %d records", width, count) << width << count;
            }
        }
    }
    void labelsNeverOverlap() {
        QFETCH(int, width);
        QFETCH(int, count);
        Charted c(width, 273);
        appendSeries(c.session, count, [](int r) { return r % 500; });
        c.chart.DrawTrend(parameter5V, false);
        const QList<TrendChart::AxisLabel> labels = c.chart.axisLabels();
        QVERIFY(!labels.isEmpty());
        QVERIFY(!labelsOverlap(c.chart));
        const int k = std::max(c.chart.categoriesPerLabel(), 1);
        for (const TrendChart::AxisLabel& label : labels)
            QCOMPARE((label.record - 1) % k, 0);
        if (c.chart.categoriesPerLabel() > 0)
            QCOMPARE(c.chart.axisTicks(), stepsFrom(1, count, k));
    }

    // Row labels are characters 12 to 19 of each record's reception time.
    void labelsAreTimeOfDay_data() {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("label");
        QTest::newRow("time stamp") << "2019-02-13 12:34:56"
                                    << "12:34:56";
        QTest::newRow("with more behind") << "2019-02-13 23:59:58 UTC"
                                          << "23:59:58";
        QTest::newRow("cut short") << "2019-02-13 07:1"
                                   << "07:1";
        QTest::newRow("no time") << "2019-02-13"
                                 << "";
    }
    void labelsAreTimeOfDay() {
        QFETCH(QString, stamp);
        QFETCH(QString, label);
        Charted c;
        for (int k = 0; k < 3; ++k)
            appendFixtureBeacon(c.session, stamp.toStdString(), FixtureBeacon().setRaw16(3, 9));
        c.chart.DrawTrend(parameter5V, true);
        QCOMPARE(c.chart.axisTicks(), QList<int>({1, 2, 3}));
        const QList<TrendChart::AxisLabel> labels = c.chart.axisLabels();
        QCOMPARE(labels.size(), label.isEmpty() ? 0 : 3);
        for (const TrendChart::AxisLabel& shown : labels)
            QCOMPARE(shown.text, label);
    }
    void labelsFollowEachRecord() {
        Charted c;
        appendSeries(c.session, 30, [](int r) { return r; });
        c.chart.DrawTrend(parameter5V, true);
        const QList<TrendChart::AxisLabel> labels = c.chart.axisLabels();
        QCOMPARE(labels.size(), 30);
        for (const TrendChart::AxisLabel& shown : labels)
            QCOMPARE(shown.text,
                     QString::fromStdString(fixtureTime(36000 + shown.record).substr(11)));
    }

    // "B" checked draws bars, unchecked a line, of the same data and the same parameter.
    void toggleKeepsParameterAndData_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("few") << 50;
        QTest::newRow("reduced") << 100000;
    }
    void toggleKeepsParameterAndData() {
        QFETCH(int, count);
        Charted c(657, 273);
        appendSeries(c.session, count, [](int r) { return (r * 7919) % 1000; });
        c.chart.DrawTrend(parameter5V, true);
        QVERIFY(qobject_cast<QCPBars*>(shownSeries(c.chart)));
        QVERIFY(c.chart.isBarChart());
        const QList<QPointF> bars = c.chart.drawnPoints();

        c.chart.DrawTrend(c.chart.parameter(), false);
        QVERIFY(qobject_cast<QCPGraph*>(shownSeries(c.chart)));
        QVERIFY(!c.chart.isBarChart());
        QCOMPARE(c.chart.parameter(), parameter5V);
        const QList<QPointF> line = c.chart.drawnPoints();

        // The same records with the same values (the line adds no record, bars none either;
        // order may differ within a pixel column).
        const auto asSet = [](const QList<QPointF>& points) {
            std::set<std::pair<double, double>> set;
            for (const QPointF& p : points)
                set.insert({p.x(), p.y()});
            return set;
        };
        QCOMPARE(asSet(bars), asSet(line));
        for (const QPointF& p : line)
            QCOMPARE(p.y(), c.session.value(static_cast<int>(p.x()), parameter5V));

        c.chart.DrawTrend(parameter5V, true);
        QVERIFY(qobject_cast<QCPBars*>(shownSeries(c.chart)));
        QCOMPARE(c.chart.drawnPoints(), bars);
    }

    void flagParameterHoldsZeroAndOne_data() {
        QTest::addColumn<int>("parameter");
        QTest::addColumn<bool>("bars");
        for (int i = 20; i <= 27; ++i) {
            QTest::addRow("%d bars", i) << i << true;
            QTest::addRow("%d line", i) << i << false;
        }
    }
    void flagParameterHoldsZeroAndOne() {
        QFETCH(int, parameter);
        QFETCH(bool, bars);
        Charted c;
        const int bit = 27 - parameter;
        for (int k = 1; k <= 64; ++k) {
            const auto flags = static_cast<std::uint8_t>(k * 37 + k / 5);
            appendFixtureBeacon(c.session, fixtureTime(k), FixtureBeacon().setFlagByte(flags));
        }
        c.chart.DrawTrend(parameter, bars);
        const QList<QPointF> points = c.chart.drawnPoints();
        QCOMPARE(points.size(), 64);
        std::set<double> seen;
        for (const QPointF& p : points) {
            const int k = static_cast<int>(p.x());
            const int expected = (static_cast<std::uint8_t>(k * 37 + k / 5) >> bit) & 1;
            QCOMPARE(p.y(), static_cast<double>(expected));
            seen.insert(p.y());
        }
        QCOMPARE(seen, std::set<double>({0.0, 1.0}));
        QCOMPARE(c.chart.plot()->yAxis->tickVector(), QVector<double>({0.0, 1.0}));
    }

    // A large batch is drawn from each pixel column's extremes: the points stay within two per
    // column and every spike, up or down, is among them.
    void reducedSeriesKeepsEveryExtreme_data() {
        QTest::addColumn<bool>("bars");
        QTest::newRow("bars") << true;
        QTest::newRow("line") << false;
    }
    void reducedSeriesKeepsEveryExtreme() {
        QFETCH(bool, bars);
        constexpr int count = 300000;
        std::mt19937 random(11);
        std::uniform_int_distribution<int> noise(1000, 2000);
        std::vector<int> values(count + 1);
        for (int k = 1; k <= count; ++k)
            values[static_cast<std::size_t>(k)] = noise(random);
        std::vector<int> spikes;
        for (int k = 997; k < count; k += 14011) {
            values[static_cast<std::size_t>(k)] = spikes.size() % 2 ? 3 : 60000;
            spikes.push_back(k);
        }
        Charted c(657, 273);
        appendSeries(c.session, count, [&](int k) { return values[static_cast<std::size_t>(k)]; });
        c.chart.DrawTrend(parameter5V, bars);

        const QList<QPointF> points = c.chart.drawnPoints();
        const double columns = std::ceil(c.chart.plot()->axisRect()->width() *
                                         c.chart.plot()->bufferDevicePixelRatio()) +
                               1;
        QVERIFY2(static_cast<double>(points.size()) <= 2 * columns + 2,
                 qPrintable(QString::number(points.size())));
        std::set<int> drawn;
        for (const QPointF& p : points) {
            const int k = static_cast<int>(p.x());
            QCOMPARE(p.y(), static_cast<double>(values[static_cast<std::size_t>(k)]));
            drawn.insert(k);
        }
        for (int k : spikes)
            QVERIFY2(drawn.count(k), qPrintable(QStringLiteral("spike %1 lost").arg(k)));
        const double high = c.chart.plot()->yAxis->range().upper;
        const double low = c.chart.plot()->yAxis->range().lower;
        QVERIFY(high >= 60000 && low <= (bars ? 0 : 3));
    }

    void clickEmitsRecord_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("bars");
        QTest::addColumn<int>("record");
        QTest::newRow("bars") << 10 << true << 7;
        QTest::newRow("line") << 10 << false << 4;
        QTest::newRow("first bar") << 10 << true << 1;
        QTest::newRow("reduced bars, spike") << 200000 << true << 123457;
        QTest::newRow("reduced line, spike") << 200000 << false << 123457;
    }
    void clickEmitsRecord() {
        QFETCH(int, count);
        QFETCH(bool, bars);
        QFETCH(int, record);
        Charted c(657, 273);
        appendSeries(c.session, count,
                     [&](int k) { return k == record ? 50000 : 1000 + (k * 31) % 200; });
        c.chart.DrawTrend(parameter5V, bars);
        QSignalSpy clicked(&c.chart, &TrendChart::recordClicked);
        // On a bar: half-way up it; on a line: at the point.
        const double value = c.session.value(record, parameter5V);
        const QPoint at = pixelOf(c.chart, record, bars ? value / 2 : value);
        QTest::mouseClick(c.chart.plot(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).toInt(), record);
    }

    void hoverShowsRecordTimeAndValue() {
        Charted c;
        appendSeries(c.session, 20, [](int k) { return 400 + k; });
        c.chart.DrawTrend(parameter5V, false);
        QCPItemText* label = tracerLabel(c.chart);
        QVERIFY(label && !label->visible());
        QTest::mouseMove(c.chart.plot(), pixelOf(c.chart, 5, 405));
        QVERIFY(label->visible());
        QCOMPARE(label->text(), QStringLiteral("#5  2024-03-05 10:00:05  405 mA"));
        QVERIFY(
            c.chart.plot()->axisRect()->rect().contains(label->topLeft->pixelPosition().toPoint()));
        QCOMPARE(c.chart.toolTip(), QStringLiteral("graphical value"));
    }

    // Dragging pans, the wheel zooms, the k rule applies to the records in view, and a
    // double-click shows all records again.
    void zoomAndPan() {
        Charted c;
        appendSeries(c.session, 1000, [](int k) { return k; });
        c.chart.DrawTrend(parameter5V, true);
        QCOMPARE(c.chart.categoriesPerLabel(), 25);

        c.chart.setVisibleRange(100.5, 200.5);
        QCOMPARE(c.chart.firstVisibleRecord(), 101);
        QCOMPARE(c.chart.lastVisibleRecord(), 200);
        QCOMPARE(c.chart.categoriesPerLabel(), 2);
        QCOMPARE(c.chart.axisTicks(), stepsFrom(101, 199, 2));
        QCOMPARE(c.chart.drawnPoints().front().x(), 100.0); // the neighbour left of the view

        // Drag to the left by a quarter of the plot: the view moves right, not a click.
        QSignalSpy clicked(&c.chart, &TrendChart::recordClicked);
        const QRect area = c.chart.plot()->axisRect()->rect();
        const QPoint from = area.center();
        const QPoint to = from - QPoint(area.width() / 4, 0);
        QTest::mousePress(c.chart.plot(), Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, c.chart.plot()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.chart.plot(), &move);
        QTest::mouseRelease(c.chart.plot(), Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(clicked.size(), 0);
        QVERIFY(c.chart.firstVisibleRecord() > 115 && c.chart.firstVisibleRecord() < 135);

        // Pans stop at the batch's end.
        c.chart.setVisibleRange(950.5, 1100.5);
        QCOMPARE(c.chart.lastVisibleRecord(), 1000);
        QCOMPARE(c.chart.firstVisibleRecord(), 851);

        // The wheel zooms in around the pointer.
        const double before = c.chart.plot()->xAxis->range().size();
        QWheelEvent wheel(area.center(), c.chart.plot()->mapToGlobal(area.center()), QPoint(),
                          QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(c.chart.plot(), &wheel);
        QVERIFY(c.chart.plot()->xAxis->range().size() < before);

        QTest::mouseDClick(c.chart.plot(), Qt::LeftButton, Qt::NoModifier, area.center());
        QCOMPARE(c.chart.firstVisibleRecord(), 1);
        QCOMPARE(c.chart.lastVisibleRecord(), 1000);
        QCOMPARE(c.chart.categoriesPerLabel(), 25);
    }

    // Switching parameter or chart type keeps the view; a new batch shows all its records.
    void viewAcrossDraws() {
        Charted c;
        appendSeries(c.session, 500, [](int k) { return k; });
        c.chart.DrawTrend(parameter5V, true);
        c.chart.setVisibleRange(200.5, 300.5);
        c.chart.DrawTrend(1, false);
        QCOMPARE(c.chart.firstVisibleRecord(), 201);
        QCOMPARE(c.chart.lastVisibleRecord(), 300);

        c.session.beginBatch();
        appendSeries(c.session, 30, [](int k) { return k; });
        c.chart.DrawTrend(parameter5V, true);
        QCOMPARE(c.chart.firstVisibleRecord(), 1);
        QCOMPARE(c.chart.lastVisibleRecord(), 30);
        QCOMPARE(c.chart.drawnPoints().size(), 30);
    }

    // While a new batch comes in the chart still shows the old one; relayouts in between read
    // nothing beyond the new record count.
    void storeShrinksUnderTheChart() {
        Charted c;
        appendSeries(c.session, 300, [](int k) { return k; });
        c.chart.DrawTrend(parameter5V, true);
        const int draws = c.chart.drawCount();
        c.session.ResetTelemetry();
        appendSeries(c.session, 5, [](int k) { return k; });
        c.chart.resize(900, 300);
        c.chart.plot()->replot();
        QCOMPARE(c.chart.drawCount(), draws);
        QCOMPARE(c.chart.recordAt(c.chart.plot()->axisRect()->rect().center()), 0);
        for (const TrendChart::AxisLabel& label : c.chart.axisLabels())
            QVERIFY(label.record <= 5);
    }

    // The window may fill the chart before it is first shown.
    void drawsBeforeShown() {
        TelemetrySession session;
        appendSeries(session, 100, [](int k) { return k; });
        TrendChart chart(session);
        chart.resize(1200, 300);
        chart.DrawTrend(parameter5V, true);
        QCOMPARE(chart.drawnPoints().size(), 100);
        QCOMPARE(labelledRecords(chart), stepsFrom(1, 100, 2));
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCOMPARE(labelledRecords(chart), stepsFrom(1, 100, 2));
    }

    void emptyBatchAndBadParameter() {
        Charted c;
        c.chart.DrawTrend(parameter5V, true);
        QCOMPARE(c.chart.drawCount(), 1);
        QVERIFY(c.chart.drawnPoints().isEmpty());
        QVERIFY(c.chart.axisLabels().isEmpty());
        QCOMPARE(c.chart.recordAt(c.chart.plot()->axisRect()->rect().center()), 0);
        QSignalSpy clicked(&c.chart, &TrendChart::recordClicked);
        QTest::mouseClick(c.chart.plot(), Qt::LeftButton, Qt::NoModifier,
                          c.chart.plot()->axisRect()->rect().center());
        QCOMPARE(clicked.size(), 0);

        appendSeries(c.session, 10, [](int k) { return k; });
        c.chart.DrawTrend(parameter5V, true);
        c.chart.DrawTrend(-1, false);
        c.chart.DrawTrend(28, false);
        QCOMPARE(c.chart.drawCount(), 2);
        QCOMPARE(c.chart.parameter(), parameter5V);
        QVERIFY(c.chart.isBarChart());
    }
};

SAVREL3_TEST_MAIN(TestTrendChart)
#include "tst_trendchart.moc"
