#include "trendchart.h"

#include "beacon/parametertable.h"
#include "health/judge.h"
#include "output/csvnumber.h"
#include "output/safefile.h"
#include "session/telemetrysession.h"
#include "text/latin1text.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace chart_detail {

// Category axis ticks: one on every tickStep-th record counted from record 1, and the time of
// day on every labelStep-th. Labels are read from the session as the axis asks for them.
class CategoryTicker : public QCPAxisTicker {
public:
    explicit CategoryTicker(const TelemetrySession& session)
        : m_session(session) {}
    void setSpacing(int count, int tickStep, int labelStep) {
        m_count = count;
        m_tickStep = std::max(tickStep, 1);
        m_labelStep = std::max(labelStep, 1);
    }
    bool labelled(int k) const { return k >= 1 && k <= m_count && (k - 1) % m_labelStep == 0; }
    QString label(int k) const {
        if (k < 1 || k > m_session.recordCount())
            return {}; // a new batch is on its way in; the chart redraws when it is loaded
        const std::string_view text = timeOfDayLabel(m_session.rxTimeBytes(k));
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    // The ticks between keys lower and upper.
    QVector<double> ticksIn(double lower, double upper, int step) const {
        QVector<double> ticks;
        const double from = std::max(lower, 1.0);
        const double to = std::min(upper, static_cast<double>(m_count));
        if (!(to >= from))
            return ticks;
        int k = 1 + static_cast<int>(std::ceil((from - 1) / step)) * step;
        for (; k <= to; k += step)
            ticks.append(k);
        return ticks;
    }

protected:
    double getTickStep(const QCPRange&) override { return m_tickStep; }
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        const int k = static_cast<int>(std::lround(tick));
        return labelled(k) ? label(k) : QString();
    }
    QVector<double> createTickVector(double, const QCPRange& range) override {
        return ticksIn(range.lower, range.upper, m_tickStep);
    }

private:
    const TelemetrySession& m_session;
    int m_count = 0;
    int m_tickStep = 1;
    int m_labelStep = 1;
};

// Bars that, once the series is reduced to pixel columns, draw each column as one-pixel lines
// instead of a polygon per bar (an order of magnitude faster): the column's whole extent from
// zero in the spread colour, and the part every record of the column reaches (zero to the
// extreme nearer to zero, when both lie on one side) in the full colour on top. The points of
// one column share its centre key.
class ChartBars : public QCPBars {
public:
    using QCPBars::QCPBars;
    void setColumnMode(bool on, const QColor& spread, const QColor& reach) {
        m_columnMode = on;
        m_spread = spread;
        m_reach = reach;
    }

protected:
    void draw(QCPPainter* painter) override {
        const QCPAxis* keyAxis = mKeyAxis.data();
        const QCPAxis* valueAxis = mValueAxis.data();
        if (!m_columnMode || !keyAxis || !valueAxis) {
            QCPBars::draw(painter);
            return;
        }
        QVector<QLineF> spread;
        QVector<QLineF> reach;
        spread.reserve(mDataContainer->size());
        reach.reserve(mDataContainer->size());
        const double zero = valueAxis->coordToPixel(0);
        auto it = mDataContainer->findBegin(keyAxis->range().lower);
        const auto end = mDataContainer->findEnd(keyAxis->range().upper);
        while (it != end) {
            const double key = it->key;
            double low = it->value;
            double high = it->value;
            for (++it; it != end && it->key == key; ++it) {
                low = std::min(low, it->value);
                high = std::max(high, it->value);
            }
            const double x = keyAxis->coordToPixel(key);
            spread.append(QLineF(x, valueAxis->coordToPixel(std::min(low, 0.0)), x,
                                 valueAxis->coordToPixel(std::max(high, 0.0))));
            if (low >= 0)
                reach.append(QLineF(x, zero, x, valueAxis->coordToPixel(low)));
            else if (high <= 0)
                reach.append(QLineF(x, zero, x, valueAxis->coordToPixel(high)));
        }
        painter->setAntialiasing(false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(m_spread, 0)); // one device pixel
        painter->drawLines(spread);
        painter->setPen(QPen(m_reach, 0));
        painter->drawLines(reach);
    }

private:
    bool m_columnMode = false;
    QColor m_spread;
    QColor m_reach;
};

// The plot with two hooks around its layout: the series is read before the layout when the
// view changed, and after it the pixel columns and the label spacing are matched to the plot
// width the layout gave (which may take one more layout pass).
class ChartPlot : public QCustomPlot {
public:
    using QCustomPlot::QCustomPlot;
    std::function<void()> prepare;
    std::function<bool()> settle;

protected:
    void updateLayout() override {
        if (prepare)
            prepare();
        QCustomPlot::updateLayout();
        for (int pass = 0; pass < 2 && settle && settle(); ++pass)
            QCustomPlot::updateLayout();
    }
};

} // namespace chart_detail

using chart_detail::CategoryTicker;
using chart_detail::ChartBars;
using chart_detail::ChartPlot;

namespace {
constexpr int minimumLeftMargin = 10;
const QColor barFill(70, 130, 180);
const QColor barOutline(40, 90, 140);
// Bars reduced to pixel columns: the column's spread lighter, the part every record reaches
// in the full colour.
const QColor spreadFill(160, 195, 228);
const QColor lineColour(0, 70, 140);

bool isFlag(int parameter) {
    return ParameterTable::row(parameter).display == DisplayKind::Flag;
}

// Every record from..to, keyed by its number.
template <class Data, class ValueOf> QVector<Data> everyRecord(int from, int to, ValueOf valueOf) {
    QVector<Data> out;
    out.reserve(std::max(0, to - from + 1));
    for (int k = from; k <= to; ++k)
        out.append(Data(k, valueOf(k)));
    return out;
}

// The line through each column's lowest and highest record in record order, from record
// `from` (just left of the view) to `to` (just right of it) so it runs on to the plot's edges.
template <class ValueOf>
QVector<QCPGraphData> lineThroughExtremes(int from, int first, int last, int to,
                                          const std::vector<ColumnExtremes>& extremes,
                                          ValueOf valueOf) {
    QVector<QCPGraphData> out;
    out.reserve(static_cast<qsizetype>(2 * extremes.size() + 2));
    if (from < first)
        out.append(QCPGraphData(from, valueOf(from)));
    for (const ColumnExtremes& e : extremes) {
        if (e.minRecord == e.maxRecord) {
            out.append(QCPGraphData(e.minRecord, e.minValue));
        } else {
            const bool minFirst = e.minRecord < e.maxRecord;
            out.append(QCPGraphData(minFirst ? e.minRecord : e.maxRecord,
                                    minFirst ? e.minValue : e.maxValue));
            out.append(QCPGraphData(minFirst ? e.maxRecord : e.minRecord,
                                    minFirst ? e.maxValue : e.minValue));
        }
    }
    if (to > last)
        out.append(QCPGraphData(to, valueOf(to)));
    return out;
}

// Bars of reduced columns: each column's extremes at the column's centre key, so they land
// on its device pixel, with the record each stands for.
struct ColumnBars {
    QVector<QCPBarsData> outer;
    std::vector<int> records;
};

ColumnBars barsOfExtremes(const std::vector<ColumnExtremes>& extremes,
                          const PixelColumns& columns) {
    ColumnBars bars;
    bars.outer.reserve(static_cast<qsizetype>(2 * extremes.size()));
    bars.records.reserve(2 * extremes.size());
    for (const ColumnExtremes& e : extremes) {
        const double key = columns.centreKey(e.column);
        bars.outer.append(QCPBarsData(key, e.maxValue));
        bars.records.push_back(e.maxRecord);
        if (e.minValue == e.maxValue)
            continue;
        bars.outer.append(QCPBarsData(key, e.minValue));
        bars.records.push_back(e.minRecord);
    }
    return bars;
}
} // namespace

TrendChart::TrendChart(const TelemetrySession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session) {
    setObjectName(QStringLiteral("MSChart1"));
    setToolTip(QStringLiteral("graphical value"));

    m_plot = new ChartPlot(this);
    m_plot->setObjectName(QStringLiteral("plot"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plot);

    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    m_plot->setLocale(locale);
    m_plot->setMouseTracking(true);
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setPlottingHint(QCP::phFastPolylines, true);
    m_plot->installEventFilter(this);
    // The "B" toggle sits over the bottom right corner; the plot area keeps clear of it.
    m_plot->axisRect()->setMinimumMargins(QMargins(minimumLeftMargin, 10, 30, 10));
    m_plot->axisRect()->setRangeDrag(Qt::Horizontal);
    m_plot->axisRect()->setRangeZoom(Qt::Horizontal);

    m_categoryTicker.reset(new CategoryTicker(session));
    m_plot->xAxis->setTicker(m_categoryTicker);
    m_plot->xAxis->setSubTicks(false);
    m_plot->xAxis->grid()->setVisible(false);
    m_valueTicker.reset(new QCPAxisTicker);
    auto* flagTicker = new QCPAxisTickerFixed;
    flagTicker->setTickStep(1.0);
    flagTicker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    m_flagTicker.reset(flagTicker);
    m_plot->yAxis->setTicker(m_valueTicker);
    m_plot->xAxis->setRange(0.5, 1.5);

    m_barSeries = new ChartBars(m_plot->xAxis, m_plot->yAxis);
    m_barSeries->setBaseValue(0);
    m_barSeries->setAntialiased(false);
    m_barSeries->setBrush(barFill);
    m_lineSeries = m_plot->addGraph();
    m_lineSeries->setAdaptiveSampling(false); // already at most two points per pixel column
    m_lineSeries->setVisible(false);
    m_outOfLimits = m_plot->addGraph();
    m_outOfLimits->setLineStyle(QCPGraph::lsNone);
    m_outOfLimits->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssTriangleInverted,
                                                   QColor(192, 0, 0), QColor(192, 0, 0), 7));
    m_outOfLimits->setAdaptiveSampling(false);
    for (QCPAbstractPlottable* series : {static_cast<QCPAbstractPlottable*>(m_barSeries),
                                         static_cast<QCPAbstractPlottable*>(m_lineSeries),
                                         static_cast<QCPAbstractPlottable*>(m_outOfLimits)})
        series->setSelectable(QCP::stNone);
    applySeriesStyle();

    QCPLayer* overlay = m_plot->layer(QStringLiteral("overlay"));
    m_tracer = new QCPItemTracer(m_plot);
    m_tracer->setLayer(overlay);
    m_tracer->setStyle(QCPItemTracer::tsCircle);
    m_tracer->setSize(8);
    m_tracer->setPen(QPen(QColor(200, 40, 40), 1.5));
    m_tracer->setVisible(false);
    m_tracerLabel = new QCPItemText(m_plot);
    m_tracerLabel->setLayer(overlay);
    m_tracerLabel->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_tracerLabel->setPadding(QMargins(4, 2, 4, 2));
    m_tracerLabel->setPen(QPen(QColor(160, 160, 160)));
    m_tracerLabel->setBrush(QColor(255, 255, 240, 230));
    m_tracerLabel->setVisible(false);

    m_plot->prepare = [this] {
        if (m_dirty)
            fill();
    };
    m_plot->settle = [this] { return settleLayout(); };

    connect(m_plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &TrendChart::holdRange);
    connect(m_plot, &QCustomPlot::mouseMove, this, &TrendChart::onMouseMove);
    connect(m_plot, &QCustomPlot::mousePress, this, &TrendChart::onMousePress);
    connect(m_plot, &QCustomPlot::mouseRelease, this, &TrendChart::onMouseRelease);
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this] { showAllRecords(); });

    // The context menu: on the plot, which takes the right click (a menu on this widget alone
    // would never open), and on the chart as a whole for desktop tools.
    m_saveAs = new QAction(QStringLiteral("&Save Chart As..."), this);
    m_saveAs->setObjectName(QStringLiteral("MenuChartSaveAs"));
    m_copyValues = new QAction(QStringLiteral("&Copy Values"), this);
    m_copyValues->setObjectName(QStringLiteral("MenuChartCopyValues"));
    // Keyboard users reach them from anywhere in the window; the chart takes no focus.
    m_saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    m_copyValues->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_plot)}) {
        w->addAction(m_saveAs);
        w->addAction(m_copyValues);
        w->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    updateMenu();
}

TrendChart::~TrendChart() = default;

QCustomPlot* TrendChart::plot() const {
    return m_plot;
}

void TrendChart::DrawTrend(int i, bool bars) {
    if (i < 0 || i >= ParameterTable::count)
        return;
    const int count = m_session.recordCount();
    const bool sameBatch =
        m_drawCount > 0 && count == m_count && m_session.batchGeneration() == m_generation;
    m_parameter = i;
    m_bars = bars;
    ++m_drawCount;
    m_count = count;
    m_generation = m_session.batchGeneration();

    if (!isVisible()) {
        // Layouts and resize events wait for the first show; the plot is laid out for the
        // chart's size already, so a chart filled before it is shown is right at once.
        m_plot->resize(size());
        m_plot->setViewport(QRect(QPoint(0, 0), size()));
    }
    applySeriesStyle();
    m_plot->yAxis->setTicker(isFlag(i) ? m_flagTicker : m_valueTicker);
    m_plot->setInteractions(count > 0 ? QCP::iRangeDrag | QCP::iRangeZoom : QCP::Interactions());
    hideTracer();
    m_dirty = true;
    if (!sameBatch)
        showAllRecords(); // replots
    else
        m_plot->replot();
    updateMenu();
}

void TrendChart::recordsAdded() {
    const int count = m_session.recordCount();
    if (m_drawCount == 0 || m_parameter < 0 || m_generation != m_session.batchGeneration() ||
        count <= m_count)
        return;
    const QCPRange view = m_plot->xAxis->range();
    constexpr double tolerance = 1e-9;
    const bool showedAll = view.lower <= 0.5 + tolerance && view.upper >= m_count + 0.5 - tolerance;
    const bool showedNewest = view.upper >= m_count + 0.5 - tolerance;
    const int added = count - m_count;
    ++m_drawCount;
    m_count = count;
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    hideTracer();
    if (showedAll)
        showAllRecords();
    else if (showedNewest)
        setVisibleRange(view.lower + added, view.upper + added);
    else
        setVisibleRange(view.lower, view.upper);
    updateMenu();
}

void TrendChart::clear() {
    m_count = 0;
    m_generation = m_session.batchGeneration();
    hideTracer();
    m_plot->setInteractions(QCP::Interactions());
    showAllRecords(); // reads nothing: an empty plot
    updateMenu();
}

void TrendChart::setLimits(const Limits& limits) {
    m_limits = limits;
    m_dirty = true;
    m_plot->replot();
}

void TrendChart::markLimits(double& low, double& high) {
    for (QCPItemStraightLine* line : m_limitLines)
        m_plot->removeItem(line);
    m_limitLines.clear();
    m_outOfLimits->data()->clear();
    const int i = m_parameter;
    if (i < 0 || i >= ParameterTable::count || !m_limits.of(i).judged)
        return;
    const ParameterLimits& limits = m_limits.of(i);
    const QColor red(192, 0, 0);
    const QColor amber(200, 130, 0);
    for (const auto& [limit, colour] :
         {std::pair{limits.redLow, red}, std::pair{limits.yellowLow, amber},
          std::pair{limits.yellowHigh, amber}, std::pair{limits.redHigh, red}}) {
        if (!limit)
            continue;
        auto* line = new QCPItemStraightLine(m_plot);
        line->point1->setCoords(0, *limit);
        line->point2->setCoords(1, *limit);
        line->setPen(QPen(colour, 1, Qt::DashLine));
        line->setSelectable(false);
        m_limitLines.push_back(line);
        // The lines are part of the picture: the value axis reaches them.
        low = std::min(low, *limit);
        high = std::max(high, *limit);
    }
    QVector<QCPGraphData> marks;
    const auto markOut = [&](const auto& series) {
        for (auto it = series.constBegin(); it != series.constEnd(); ++it)
            if (classifyShown(limits, i, shownValue(i, it->mainValue())) != HealthState::Ok)
                marks.append(QCPGraphData(it->mainKey(), it->mainValue()));
    };
    if (m_bars)
        markOut(*m_barSeries->data());
    else
        markOut(*m_lineSeries->data());
    m_outOfLimits->data()->set(marks, true);
}

QList<double> TrendChart::limitLines() const {
    QList<double> values;
    for (const QCPItemStraightLine* line : m_limitLines)
        values.append(line->point1->coords().y());
    std::sort(values.begin(), values.end());
    return values;
}

QList<QPointF> TrendChart::markedPoints() const {
    QList<QPointF> points;
    for (auto it = m_outOfLimits->data()->constBegin(); it != m_outOfLimits->data()->constEnd();
         ++it)
        points.append(QPointF(it->key, it->value));
    return points;
}

void TrendChart::updateMenu() {
    const bool drawn = m_parameter >= 0 && m_count > 0;
    m_saveAs->setEnabled(drawn);
    m_copyValues->setEnabled(drawn);
}

Result<> TrendChart::saveImage(const QString& path) {
    const bool pdf = path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    if (!pdf && !path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return {QStringLiteral("a chart is saved as .png or .pdf")};
    // The chart library writes only to a file name, which it would leave half-written on
    // failure: it writes a scratch file, and the bytes reach `path` through writeFileSafely.
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/savrel3-chart-XXXXXX") +
                           (pdf ? QStringLiteral(".pdf") : QStringLiteral(".png")));
    if (!scratch.open())
        return {QStringLiteral("no temporary file: ") + scratch.errorString()};
    scratch.close();
    hideTracer(); // the pointer's label is no part of the chart
    const bool drawn =
        pdf ? m_plot->savePdf(scratch.fileName()) : m_plot->savePng(scratch.fileName());
    if (!drawn)
        return {QStringLiteral("the chart could not be drawn")};
    QFile file(scratch.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {file.errorString()};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return {QStringLiteral("the chart could not be drawn")};
    return writeFileSafely(path, [&bytes](QIODevice& device) -> Result<> {
        if (device.write(bytes) != bytes.size())
            return {device.errorString()};
        return {};
    });
}

TrendChart::Values TrendChart::values() const {
    const int count = m_session.recordCount();
    if (m_parameter < 0 || count == 0 || count != m_count ||
        m_session.batchGeneration() != m_generation)
        return {};
    // UTF-8 bytes first, one QString at the end: a million lines take a moment, not a pause.
    QByteArray bytes = QByteArrayLiteral("time\t");
    bytes += ParameterTable::row(m_parameter).caption;
    bytes += '\n';
    const CsvNumberWriter numbers(m_session.numberText());
    char number[NumberText::maxLength];
    for (int k = 1; k <= count; ++k) {
        appendLatin1AsUtf8(bytes, m_session.rxTimeBytes(k));
        bytes += '\t';
        const std::size_t n = numbers.write(number, m_session.value(k, m_parameter));
        bytes.append(number, static_cast<qsizetype>(n));
        bytes += '\n';
    }
    return {QString::fromUtf8(bytes), count};
}

void TrendChart::applySeriesStyle() {
    // The style value becomes the series pen width (see seriesPenWidth).
    m_barSeries->setVisible(m_bars);
    m_lineSeries->setVisible(!m_bars);
    m_lineSeries->setPen(QPen(lineColour, seriesPenWidth(lineStyleValue)));
    // Only the shown series holds points.
    if (m_bars) {
        m_lineSeries->data()->clear();
    } else {
        m_barSeries->data()->clear();
    }
}

void TrendChart::setVisibleRange(double from, double to) {
    m_plot->xAxis->setRange(from, to);
    m_dirty = true;
    m_plot->replot();
}

void TrendChart::showAllRecords() {
    setVisibleRange(0.5, std::max(m_count, 1) + 0.5);
}

int TrendChart::firstVisibleRecord() const {
    return std::max(1, static_cast<int>(std::ceil(m_plot->xAxis->range().lower)));
}

int TrendChart::lastVisibleRecord() const {
    return std::min(m_count, static_cast<int>(std::floor(m_plot->xAxis->range().upper)));
}

int TrendChart::categoriesPerLabel() const {
    return ::categoriesPerLabel(std::max(0, lastVisibleRecord() - firstVisibleRecord() + 1));
}

void TrendChart::holdRange(const QCPRange& range) {
    // Wheel and drag move freely inside the batch, never past its ends, and keep a few
    // categories in view.
    const double fullLower = 0.5;
    const double fullSpan = std::max(m_count, 1);
    const double span = std::clamp(range.size(), std::min(fullSpan, 3.0), fullSpan);
    double lower = range.center() - span / 2;
    lower = std::clamp(lower, fullLower, fullLower + fullSpan - span);
    const double upper = lower + span;
    m_dirty = true;
    hideTracer();
    constexpr double tolerance = 1e-9;
    if (std::abs(lower - range.lower) > tolerance || std::abs(upper - range.upper) > tolerance)
        m_plot->xAxis->setRange(lower, upper);
}

double TrendChart::pixelsPerCategory() const {
    const double span = m_plot->xAxis->range().size();
    return span > 0 ? m_plot->axisRect()->width() / span : 0.0;
}

TrendChart::ColumnGeometry TrendChart::columnGeometry() const {
    const QRect rect = m_plot->axisRect()->rect();
    return {rect.left(), rect.width() > 0 ? rect.width() : width(),
            std::max(m_plot->bufferDevicePixelRatio(), 1.0)};
}

PixelColumns TrendChart::pixelColumns(const ColumnGeometry& geometry) const {
    const QCPRange view = m_plot->xAxis->range();
    const double left = geometry.left * geometry.ratio;
    return PixelColumns(view.lower, view.upper, geometry.width * geometry.ratio,
                        left - std::floor(left));
}

void TrendChart::fill() {
    m_dirty = false;
    m_filledGeometry = columnGeometry();
    m_reduced = false;
    m_barRecords.clear();
    const int count = m_session.recordCount();
    const int i = m_parameter;
    const int first = firstVisibleRecord();
    const int last = lastVisibleRecord();
    if (count != m_count || i < 0 || count == 0 || last < first) {
        // Nothing to read (or the store changed under the chart): an empty plot.
        m_barSeries->data()->clear();
        m_lineSeries->data()->clear();
        double low = 0;
        double high = 1;
        markLimits(low, high);
        m_outOfLimits->data()->clear();
        m_plot->yAxis->setRange(0, 1);
        return;
    }
    const int from = std::max(1, first - 1);
    const int to = std::min(count, last + 1);
    const auto valueOf = [this, i](int k) { return m_session.value(k, i); };
    const PixelColumns columns = pixelColumns(m_filledGeometry);
    m_reduced = to - from + 1 > columns.count();
    const std::vector<ColumnExtremes> extremes =
        m_reduced ? reduceToColumns(first, last, columns, valueOf) : std::vector<ColumnExtremes>();

    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    const auto extent = [&](const auto& points) {
        for (const auto& p : points) {
            low = std::min(low, p.value);
            high = std::max(high, p.value);
        }
    };
    const double perCategory = pixelsPerCategory();
    if (m_bars && m_reduced) {
        ColumnBars bars = barsOfExtremes(extremes, columns);
        extent(bars.outer);
        m_barSeries->data()->set(bars.outer, true);
        m_barRecords = std::move(bars.records);
        // Exactly one device pixel per column: anything wider would spill into the next
        // column and could hide its extremes.
        m_barSeries->setColumnMode(true, spreadFill, barFill);
    } else if (m_bars) {
        m_barSeries->setColumnMode(false, spreadFill, barFill);
        const auto points = everyRecord<QCPBarsData>(from, to, valueOf);
        extent(points);
        m_barSeries->data()->set(points, true);
        // Narrow bars touch so they do not alias into an uneven comb.
        m_barSeries->setWidthType(QCPBars::wtPlotCoords);
        m_barSeries->setWidth(perCategory >= 4 ? 0.8 : 1.0);
        // The style value becomes the outline's width (see seriesPenWidth).
        m_barSeries->setBrush(barFill);
        m_barSeries->setPen(QPen(barOutline, seriesPenWidth(barStyleValue)));
    } else {
        const auto points = m_reduced
                                ? lineThroughExtremes(from, first, last, to, extremes, valueOf)
                                : everyRecord<QCPGraphData>(from, to, valueOf);
        extent(points);
        m_lineSeries->data()->set(points, true);
        // Points are marked where they stand apart, so the one to click is visible.
        m_lineSeries->setScatterStyle(!m_reduced && perCategory >= 8
                                          ? QCPScatterStyle(QCPScatterStyle::ssDisc, 5)
                                          : QCPScatterStyle(QCPScatterStyle::ssNone));
    }

    if (isFlag(i)) {
        double flagLow = 0;
        double flagHigh = 1;
        markLimits(flagLow, flagHigh);
        m_plot->yAxis->setRange(m_bars ? 0.0 : -0.1, 1.1);
        return;
    }
    markLimits(low, high);
    if (m_bars) {
        // Bars stand on zero, so zero is always in view.
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    double margin = (high - low) * 0.05;
    if (!(margin > 0))
        margin = std::max(std::abs(high) * 0.05, 1.0);
    m_plot->yAxis->setRange(m_bars && low == 0 ? 0 : low - margin,
                            m_bars && high == 0 ? 0 : high + margin);
}

bool TrendChart::settleLayout() {
    bool changed = false;
    if (columnGeometry() != m_filledGeometry) {
        fill();
        changed = true;
    }
    return fitLabels() || changed;
}

bool TrendChart::fitLabels() {
    const int first = firstVisibleRecord();
    const int last = lastVisibleRecord();
    const int k = ::categoriesPerLabel(std::max(0, last - first + 1));
    // Measure the labels the k rule (or, in automatic spacing, every category) would show.
    QFontMetricsF metrics(m_plot->xAxis->tickLabelFont(), m_plot);
    double labelWidth = 0;
    double labelHeight = metrics.tightBoundingRect(QStringLiteral("00:00:00")).height();
    const QVector<double> candidates = m_categoryTicker->ticksIn(first, last, std::max(k, 1));
    constexpr qsizetype measuredAtMost = 200;
    for (qsizetype n = 0; n < std::min(candidates.size(), measuredAtMost); ++n) {
        const QRectF box =
            metrics.tightBoundingRect(m_categoryTicker->label(static_cast<int>(candidates[n])));
        labelWidth = std::max(labelWidth, box.width());
        labelHeight = std::max(labelHeight, box.height());
    }
    const LabelFit fit = fitCategoryLabels(k, pixelsPerCategory(), labelWidth, labelHeight);
    m_categoryTicker->setSpacing(m_count, fit.tickStep, fit.labelStep);
    const bool changed = fit.tickStep != m_labelFit.tickStep ||
                         fit.labelStep != m_labelFit.labelStep ||
                         fit.rotation != m_labelFit.rotation;
    m_labelFit = fit;
    // Turned labels end at their tick and hang to the left (away from the "B" toggle at the
    // right); the left margin leaves room for the first one.
    m_plot->xAxis->setTickLabelRotation(-fit.rotation);
    const double turn = fit.rotation * std::numbers::pi / 180.0;
    const double overhang = fit.rotation > 0
                                ? labelWidth * std::cos(turn) + labelHeight * std::sin(turn)
                                : labelWidth / 2;
    int leftMargin = minimumLeftMargin;
    if (const QVector<double> labelled = m_categoryTicker->ticksIn(first, last, fit.labelStep);
        !labelled.isEmpty()) {
        const double room =
            m_plot->xAxis->coordToPixel(labelled.front()) - m_plot->axisRect()->left();
        leftMargin = std::max(leftMargin, static_cast<int>(std::ceil(overhang - room)) + 2);
    }
    QMargins margins = m_plot->axisRect()->minimumMargins();
    if (margins.left() != leftMargin) {
        margins.setLeft(leftMargin);
        m_plot->axisRect()->setMinimumMargins(margins);
        return true;
    }
    return changed;
}

QList<TrendChart::AxisLabel> TrendChart::axisLabels() const {
    QList<AxisLabel> labels;
    const QVector<double> ticks = m_plot->xAxis->tickVector();
    const QVector<QString> texts = m_plot->xAxis->tickVectorLabels();
    const QCPRange view = m_plot->xAxis->range();
    for (qsizetype n = 0; n < ticks.size() && n < texts.size(); ++n) {
        if (view.contains(ticks[n]) && !texts[n].isEmpty())
            labels.append({static_cast<int>(std::lround(ticks[n])), texts[n]});
    }
    return labels;
}

QList<int> TrendChart::axisTicks() const {
    QList<int> ticks;
    const QCPRange view = m_plot->xAxis->range();
    for (double tick : m_plot->xAxis->tickVector()) {
        if (view.contains(tick))
            ticks.append(static_cast<int>(std::lround(tick)));
    }
    return ticks;
}

QList<QPointF> TrendChart::drawnPoints() const {
    QList<QPointF> points;
    const auto collect = [&](const auto& series) {
        points.reserve(series.size());
        for (auto it = series.constBegin(); it != series.constEnd(); ++it)
            points.append(QPointF(recordOf(it - series.constBegin(), it->key), it->value));
    };
    if (m_bars)
        collect(*m_barSeries->data());
    else
        collect(*m_lineSeries->data());
    return points;
}

int TrendChart::recordOf(qsizetype index, double key) const {
    if (m_bars && m_reduced)
        return m_barRecords[static_cast<std::size_t>(index)];
    return static_cast<int>(std::lround(key));
}

int TrendChart::recordAt(QPoint pos) const {
    if (m_count == 0 || m_count != m_session.recordCount() || m_parameter < 0 ||
        !m_plot->axisRect()->rect().contains(pos))
        return 0;
    const QCPAxis* x = m_plot->xAxis;
    const QCPAxis* y = m_plot->yAxis;
    const double base = y->coordToPixel(0);
    // Candidates: the drawn points within half a category (at least a pixel and a half) of the
    // pointer; the nearest wins, a bar counting as near anywhere along its length.
    const double reach = std::max(0.5 * pixelsPerCategory(), 1.5);
    const auto nearest = [&](const auto& points) -> int {
        if (points.isEmpty())
            return 0;
        const auto begin = points.constBegin();
        auto best = points.constEnd();
        double bestDistance = std::numeric_limits<double>::infinity();
        const auto end = points.findEnd(x->pixelToCoord(pos.x() + reach), false);
        for (auto it = points.findBegin(x->pixelToCoord(pos.x() - reach), false); it != end; ++it) {
            const double dx = x->coordToPixel(it->key) - pos.x();
            const double top = y->coordToPixel(it->value);
            double dy = top - pos.y();
            if (m_bars && pos.y() >= std::min(top, base) && pos.y() <= std::max(top, base))
                dy = 0;
            const double distance = dx * dx + dy * dy;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = it;
            }
        }
        if (best == points.constEnd()) {
            // Between far-apart points: the nearer neighbour along the axis.
            const double key = x->pixelToCoord(pos.x());
            best = points.findBegin(key, false);
            if (best == points.constEnd())
                --best;
            else if (best != begin && key - (best - 1)->key < best->key - key)
                --best;
        }
        return recordOf(best - begin, best->key);
    };
    return m_bars ? nearest(*m_barSeries->data()) : nearest(*m_lineSeries->data());
}

void TrendChart::onMouseMove(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton)
        return; // dragging pans the view
    const int k = recordAt(event->pos());
    if (k == 0) {
        hideTracer();
        return;
    }
    const double v = m_session.value(k, m_parameter);
    const Parameter& row = ParameterTable::row(m_parameter);
    QString valueText = row.display == DisplayKind::Flag ? m_session.numberText().general(v)
                                                         : m_session.displayText(v, m_parameter);
    if (row.unit[0] != '\0')
        valueText += QLatin1Char(' ') + row.unitText();
    m_tracer->position->setCoords(k, v);
    m_tracer->setVisible(true);
    m_tracerLabel->setText(
        QStringLiteral("#%1  %2  %3").arg(QString::number(k), m_session.rxTime(k), valueText));
    // The label sits in the top corner away from the pointer.
    const bool pointerLeft =
        event->pos().x() < m_plot->axisRect()->left() + m_plot->axisRect()->width() / 2;
    m_tracerLabel->setPositionAlignment(Qt::AlignTop |
                                        (pointerLeft ? Qt::AlignRight : Qt::AlignLeft));
    m_tracerLabel->position->setCoords(pointerLeft ? 0.99 : 0.01, 0.02);
    m_tracerLabel->setVisible(true);
    m_plot->layer(QStringLiteral("overlay"))->replot();
}

void TrendChart::onMousePress(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    m_pressPos = event->pos();
}

void TrendChart::onMouseRelease(QMouseEvent* event) {
    constexpr int clickSlack = 3; // pixels the pointer may move and still click
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if ((event->pos() - m_pressPos).manhattanLength() > clickSlack)
        return;
    if (const int k = recordAt(event->pos()); k > 0)
        Q_EMIT recordClicked(k);
}

void TrendChart::hideTracer() {
    if (!m_tracer->visible() && !m_tracerLabel->visible())
        return;
    m_tracer->setVisible(false);
    m_tracerLabel->setVisible(false);
    m_plot->layer(QStringLiteral("overlay"))->replot();
}

void TrendChart::changeEvent(QEvent* event) {
    // The plot copies fonts when it is made; a font given to the chart later reaches the axes
    // and the tracer label here.
    if (event->type() == QEvent::FontChange && m_tracerLabel) {
        for (QCPAxis* axis : {m_plot->xAxis, m_plot->yAxis})
            axis->setTickLabelFont(font());
        m_tracerLabel->setFont(font());
        m_plot->replot();
    }
    QWidget::changeEvent(event);
}

bool TrendChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_plot && event->type() == QEvent::Leave)
        hideTracer();
    return QWidget::eventFilter(watched, event);
}
