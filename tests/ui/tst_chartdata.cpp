// The chart's arithmetic: the k rule, the label text, label turning and thinning, the style
// value's pen, and the reduction to pixel-column extremes against a brute-force reference.

#include "testmain.h"
#include "ui/chartdata.h"

#include <QPolygonF>
#include <QTest>
#include <QTransform>

#include <algorithm>
#include <map>
#include <random>

namespace {
// Do two labels w x h, turned by `degrees` and `spacing` pixels apart along the axis, come
// closer than the gap the chart keeps between labels (half their height, 4 pixels at least)?
bool labelsOverlap(double spacing, double degrees, double w, double h) {
    // The gap grows with the label height, e.g. a 9-pixel-high label gets 4.5 pixels, while 0-high
    // labels still keep 4.
    const double gap = std::max(4.0, 0.5 * h);
    // Padding the right and bottom of each box by the gap makes the two boxes meet whenever the
    // bare labels come nearer than the gap.
    const QPolygonF box(QRectF(0, 0, w + gap, h + gap));
    // At 90 degrees the footprint along the axis is the padded height, e.g. 13.5 pixels for
    // 9-pixel text, instead of the padded width of 52.5 at 0 degrees.
    const QTransform turn = QTransform().rotate(-degrees);
    const QPolygonF a = turn.map(box);
    // The neighbour is the same turned box, shifted only along the axis, so only `spacing`
    // separates them.
    const QPolygonF b = QTransform().translate(spacing, 0).map(a);
    return a.intersects(b);
}

// Slot 0 stays 0 so that record k reads v[k] for k from 1 to count; the fixed seed gives every run
// the same noise, and an unknown kind leaves all values 0.
std::vector<double> pattern(const QString& kind, int count) {
    std::vector<double> v(static_cast<std::size_t>(count) + 1);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-50.0, 50.0);
    for (int k = 1; k <= count; ++k) {
        double x = 0;
        if (kind == QLatin1String("random"))
            x = noise(random);
        else if (kind == QLatin1String("constant"))
            x = 3.5;
        else if (kind == QLatin1String("ascending"))
            x = k;
        else if (kind == QLatin1String("descending"))
            x = -k;
        else if (kind == QLatin1String("alternating"))
            x = k % 2 ? -k : k;
        else if (kind == QLatin1String("plateaus"))
            x = (k / 7) % 3; // runs of equal values: ties must pick the first record
        v[static_cast<std::size_t>(k)] = x;
    }
    return v;
}
} // namespace

class TestChartData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected values follow categories/40 rounded half to even, with 40 or fewer giving 0:
    // 60/40 = 1.5 gives 2, 100/40 = 2.5 gives 2, 1000060/40 = 25001.5 gives 25002.
    void categoriesPerLabel_data() {
        QTest::addColumn<int>("categories");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 0;
        QTest::newRow("40 automatic") << 40 << 0;
        QTest::newRow("41") << 41 << 1;
        QTest::newRow("59") << 59 << 1;
        QTest::newRow("60 half to even up") << 60 << 2;
        QTest::newRow("100 half to even down") << 100 << 2;
        QTest::newRow("101") << 101 << 3;
        QTest::newRow("140 half to even up") << 140 << 4;
        QTest::newRow("180 half to even down") << 180 << 4;
        QTest::newRow("220") << 220 << 6;
        QTest::newRow("million") << 1000000 << 25000;
        QTest::newRow("25000.5 to even") << 1000020 << 25000;
        QTest::newRow("25001.5 to even") << 1000060 << 25002;
    }
    void categoriesPerLabel() {
        QFETCH(int, categories);
        QFETCH(int, expected);
        // The global qualifier is needed because, inside the class, the unqualified name would
        // find this slot instead of the free function.
        QCOMPARE(::categoriesPerLabel(categories), expected);
    }

    // The expected text is what follows the date and its blank, at most eight characters, and is
    // empty when nothing follows.
    void timeOfDayLabel_data() {
        QTest::addColumn<QString>("rxTime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("time stamp") << "2019-02-13 12:34:56"
                                    << "12:34:56";
        QTest::newRow("longer") << "2019-02-13 12:34:56.789"
                                << "12:34:56";
        QTest::newRow("cut short") << "2019-02-13 12:3"
                                   << "12:3";
        QTest::newRow("date and blank") << "2019-02-13 "
                                        << "";
        QTest::newRow("date only") << "2019-02-13"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void timeOfDayLabel() {
        QFETCH(QString, rxTime);
        QFETCH(QString, expected);
        // The returned view points into `bytes`, so the array must stay alive until the comparison
        // below has read it.
        const QByteArray bytes = rxTime.toLatin1();
        const std::string_view label = ::timeOfDayLabel(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        QCOMPARE(QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())), expected);
    }

    void seriesPen() {
        // These values imply 15 style units per pixel, so 30 gives 2 and 15 gives 1.
        QCOMPARE(seriesPenWidth(lineStyleValue), 2.0); // 30 twips
        QCOMPARE(seriesPenWidth(15.0f), 1.0);
        // A width of 0 is Qt's cosmetic pen, drawn one device pixel wide at any scale.
        QCOMPARE(seriesPenWidth(barStyleValue), 0.0); // 1 twip: a hairline
    }

    // Labels are turned no more than needed, thinned only when even upright ones would touch,
    // and never overlap.
    void fitCategoryLabels_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<double>("pixelsPerCategory");
        QTest::addColumn<double>("labelWidth");
        QTest::addColumn<double>("labelHeight");
        QTest::addColumn<bool>("level");
        QTest::addColumn<bool>("thinned");
        // A k of 0 asks for automatic spacing; 80 pixels per category fits a 48-pixel label plus
        // its gap without turning.
        QTest::newRow("auto, wide") << 0 << 80.0 << 48.0 << 9.0 << true << false;
        QTest::newRow("auto, turned") << 0 << 20.0 << 48.0 << 9.0 << false << false;
        QTest::newRow("auto, crowded") << 0 << 4.0 << 48.0 << 9.0 << false << true;
        QTest::newRow("k 2, level") << 2 << 30.0 << 48.0 << 9.0 << true << false;
        QTest::newRow("k 2, turned") << 2 << 8.0 << 48.0 << 9.0 << false << false;
        // A tiny spacing is still covered because k = 25000 spreads labels 25000 * 0.00059 = 14.75
        // pixels apart, just enough for upright 9-pixel text.
        QTest::newRow("k 25000, turned") << 25000 << 0.00059 << 48.0 << 9.0 << false << false;
        QTest::newRow("k 1, too narrow") << 1 << 10.0 << 48.0 << 9.0 << false << true;
        QTest::newRow("k 3, large font") << 3 << 6.0 << 96.0 << 18.0 << false << true;
        // Labels with no size never overlap, so they stay level at every tick.
        QTest::newRow("empty labels") << 1 << 5.0 << 0.0 << 0.0 << true << false;
    }
    void fitCategoryLabels() {
        QFETCH(int, k);
        QFETCH(double, pixelsPerCategory);
        QFETCH(double, labelWidth);
        QFETCH(double, labelHeight);
        QFETCH(bool, level);
        QFETCH(bool, thinned);
        const LabelFit fit = ::fitCategoryLabels(k, pixelsPerCategory, labelWidth, labelHeight);
        // The ticks always follow k, with automatic spacing treated as a tick on every category.
        QCOMPARE(fit.tickStep, std::max(k, 1));
        // Labels are only ever placed on ticks.
        QVERIFY(fit.labelStep % fit.tickStep == 0);
        QCOMPARE(fit.rotation == 0.0, level);
        QVERIFY(fit.rotation >= 0 && fit.rotation <= 90);
        // Spacing is measured between labels actually drawn, not between ticks.
        const double spacing = fit.labelStep * pixelsPerCategory;
        QVERIFY(!labelsOverlap(spacing, fit.rotation, labelWidth, labelHeight));
        if (fit.rotation > 0) // a smaller turn would not have done
            QVERIFY(labelsOverlap(spacing, fit.rotation - 5, labelWidth, labelHeight));
        // Thinning is detected as a label step wider than the tick step.
        QCOMPARE(fit.labelStep > std::max(k, 1), thinned);
        if (thinned) // one step fewer and even upright labels touch
            QVERIFY(labelsOverlap(spacing - fit.tickStep * pixelsPerCategory, 90, labelWidth,
                                  labelHeight));
    }

    // Every column's lowest and highest record (first on ties), against a brute-force pass.
    void reduceToColumns_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("pixels");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // The lambda keeps each row on one line and turns the kind into the QString column type.
        const auto row = [](const char* name, const char* kind, int count, double lower,
                            double upper, double pixels, double offset, int first, int last) {
            QTest::newRow(name) << QString::fromLatin1(kind) << count << lower << upper << pixels
                                << offset << first << last;
        };
        row("random, all in view", "random", 10000, 0.5, 10000.5, 600, 0, 1, 10000);
        row("random, offset edge", "random", 10000, 0.5, 10000.5, 599.5, 0.5, 1, 10000);
        row("random, 144 dpi", "random", 100000, 0.5, 100000.5, 887.0, 0.25, 1, 100000);
        // Only records whose keys lie inside the visible range, 1235 to 9876, are handed to the
        // reduction.
        row("random, zoomed", "random", 50000, 1234.25, 9876.75, 600, 0, 1235, 9876);
        row("constant", "constant", 5000, 0.5, 5000.5, 300, 0, 1, 5000);
        row("ascending", "ascending", 7777, 0.5, 7777.5, 640, 0, 1, 7777);
        row("descending", "descending", 7777, 0.5, 7777.5, 640, 0, 1, 7777);
        row("alternating sign", "alternating", 3001, 0.5, 3001.5, 1000, 0, 1, 3001);
        row("ties", "plateaus", 9000, 0.5, 9000.5, 500, 0, 1, 9000);
        // With 601 records over 600 columns, most columns hold one record and some hold two.
        row("barely over one per column", "random", 601, 0.5, 601.5, 600, 0, 1, 601);
        // A single column gathers all 100 records, so only the overall minimum and maximum remain.
        row("one column", "random", 100, 0.5, 100.5, 1, 0, 1, 100);
    }
    void reduceToColumns() {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, pixels);
        QFETCH(double, offset);
        QFETCH(int, first);
        QFETCH(int, last);
        const std::vector<double> values = pattern(kind, count);
        const PixelColumns columns(lower, upper, pixels, offset);
        // Counting accessor calls checks that each record in range is read exactly once.
        int calls = 0;
        const std::vector<ColumnExtremes> reduced =
            ::reduceToColumns(first, last, columns, [&](int k) {
                ++calls;
                return values[static_cast<std::size_t>(k)];
            });
        QCOMPARE(calls, last - first + 1);

        // Reference: the column of each record straight from the geometry, then min/max over
        // each column's members.
        std::map<int, std::vector<int>> members;
        // Example: 600 pixels over keys 0.5 to 10000.5 give 0.06 pixels per key, so record 1 lands
        // at 0.03, column 0, and record 10000 at 599.97, column 599.
        const double scale = pixels / (upper - lower);
        for (int k = first; k <= last; ++k) {
            // Clamping matches columnOf, which pins keys left of the plot to column 0 and keys
            // past it to the last column.
            const int c = std::clamp(static_cast<int>(std::floor(offset + (k - lower) * scale)), 0,
                                     columns.count() - 1);
            members[c].push_back(k);
        }
        // The map is ordered and holds only columns with members, so the reduction must list
        // non-empty columns in ascending order.
        QCOMPARE(reduced.size(), members.size());
        std::size_t n = 0;
        for (const auto& [column, records] : members) {
            const auto value = [&](int k) { return values[static_cast<std::size_t>(k)]; };
            // std::min_element and std::max_element both return the first of equal elements, which
            // is the tie rule the reduction must keep.
            const int lowest = *std::min_element(records.begin(), records.end(),
                                                 [&](int a, int b) { return value(a) < value(b); });
            const int highest = *std::max_element(
                records.begin(), records.end(), [&](int a, int b) { return value(a) < value(b); });
            const ColumnExtremes& e = reduced[n++];
            QCOMPARE(e.column, column);
            QCOMPARE(e.minRecord, lowest);
            QCOMPARE(e.maxRecord, highest);
            // Exact comparison holds because both sides read the same stored doubles.
            QCOMPARE(e.minValue, value(lowest));
            QCOMPARE(e.maxValue, value(highest));
        }
        // With at least one record per column, no column is left empty.
        if (last - first + 1 >= 2 * columns.count())
            QCOMPARE(static_cast<int>(reduced.size()), columns.count());
    }

    void pixelColumnsCoverThePlot() {
        // Columns are device pixels: the left edge sits `offset` into column 0, and the centre
        // key of a column lies in that column.
        const PixelColumns columns(0.5, 1000.5, 887.5, 0.75);
        QCOMPARE(columns.count(), 889);
        for (int c = 0; c < columns.count(); ++c)
            QCOMPARE(columns.columnOf(columns.centreKey(c)), c);
        // The left edge key 0.5 sits 0.75 pixel into column 0.
        QCOMPARE(columns.columnOf(0.5), 0);
        // Keys beyond either end are clamped to the first or last column instead of falling
        // outside.
        QCOMPARE(columns.columnOf(-100.0), 0);
        QCOMPARE(columns.columnOf(1e9), columns.count() - 1);
    }
};

SAVREL3_TEST_MAIN(TestChartData)
#include "tst_chartdata.moc"
