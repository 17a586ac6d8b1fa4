#pragma once
// The trend chart: one parameter of every record of the batch as bars or a line, one category
// per record, labelled with the time of day the beacon came in. It reads the session's records
// whenever it draws and holds only what one plot width of pixel columns needs, so it costs the
// same memory for ten beacons as for a million.

#include "health/limits.h"
#include "session/result.h"
#include "ui/chartdata.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QAction;
class QCustomPlot;
class QCPAxisTicker;
class QCPBars;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCPItemTracer;
class QCPRange;
class QMouseEvent;
class TelemetrySession;

namespace chart_detail {
class CategoryTicker;
class ChartBars;
class ChartPlot;
} // namespace chart_detail

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(const TelemetrySession& session, QWidget* parent = nullptr);
    ~TrendChart() override;

    // Fills the chart with parameter i of records 1..count, as bars or as a line. Within the
    // same batch and record count the records in view stay as they were (switching parameter
    // or chart type keeps a zoom); a new batch shows all records.
    void DrawTrend(int i, bool bars);
    // Records came in at the end of the batch (a live session): they are drawn too. A view
    // that showed the newest record moves on with them, keeping its width (all records stay in
    // view when all were); a view the user put elsewhere stays where it is.
    void recordsAdded();
    // A new batch starts: the chart is emptied until its next draw.
    void clear();
    // The limits the chart draws as lines for the parameter shown (red and amber, dashed), and
    // the bars or points out of them it marks; taken at the next draw.
    void setLimits(const Limits& limits);

    // What the last DrawTrend drew, for the window's checks and the tests.
    int parameter() const { return m_parameter; }
    bool isBarChart() const { return m_bars; }
    int drawCount() const { return m_drawCount; }

    // --- The view along the time axis (what wheel, drag and double-click change) ---
    // Shows the categories between keys `from` and `to` (record k sits at key k), held to the
    // batch.
    void setVisibleRange(double from, double to);
    void showAllRecords();
    // The records whose category centre is in view; last < first when there are none.
    int firstVisibleRecord() const;
    int lastVisibleRecord() const;

    // --- The chart as drawn, for the window and the tests ---
    // The k rule for the records in view: 0 while the axis spaces labels automatically.
    int categoriesPerLabel() const;
    // Ticks, labels and label turn after the last layout.
    LabelFit labelFit() const { return m_labelFit; }
    struct AxisLabel {
        int record;
        QString text;
    };
    // The labelled ticks inside the view after the last layout, left to right.
    QList<AxisLabel> axisLabels() const;
    // The ticks inside the view after the last layout, left to right.
    QList<int> axisTicks() const;
    // The points of the shown series (record, value) in record order.
    QList<QPointF> drawnPoints() const;
    // The limit lines drawn (their values, low to high) and the marked points out of limits.
    QList<double> limitLines() const;
    QList<QPointF> markedPoints() const;
    // The record the pointer at pos (chart coordinates) picks: the drawn bar or point nearest
    // to it; 0 outside the plot or without records.
    int recordAt(QPoint pos) const;

    QCustomPlot* plot() const;

    // --- The context menu: "Save Chart As..." and "Copy Values"; the window acts on them ---
    QAction* saveAsAction() const { return m_saveAs; }
    QAction* copyValuesAction() const { return m_copyValues; }
    // Saves the chart as it is drawn: a PDF when `path` ends in ".pdf", a PNG when in ".png",
    // anything else is refused. Written through a temporary file and then writeFileSafely, so
    // a failed save leaves an older file as it was. The error is the reason alone.
    Result<> saveImage(const QString& path);
    // The chart's records as text for a spreadsheet, one line each (the header "time" and the
    // parameter's caption first): the reception time and the value, tab-separated, the value
    // as the CSV table writes it. Nothing before a draw or while the batch changes under it.
    struct Values {
        QString text;
        int count = 0;
    };
    Values values() const;

Q_SIGNALS:
    // The user clicked the bar or point of record k (1-based).
    void recordClicked(int k);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    bool settleLayout();
    bool fitLabels();
    void holdRange(const QCPRange& range);
    void applySeriesStyle();
    // The limit lines and out-of-limit marks of what fill() drew.
    void markLimits(double& low, double& high);
    // Where the plot area lies, in what the series was reduced for.
    struct ColumnGeometry {
        int left = 0;
        int width = 0;
        double ratio = 1.0; // device pixels per pixel
        bool operator==(const ColumnGeometry&) const = default;
    };
    ColumnGeometry columnGeometry() const;
    PixelColumns pixelColumns(const ColumnGeometry& geometry) const;
    int recordOf(qsizetype index, double key) const;
    void onMouseMove(QMouseEvent* event);
    void onMousePress(QMouseEvent* event);
    void onMouseRelease(QMouseEvent* event);
    void hideTracer();
    double pixelsPerCategory() const;
    void updateMenu();

    const TelemetrySession& m_session;
    chart_detail::ChartPlot* m_plot = nullptr;
    chart_detail::ChartBars* m_barSeries = nullptr; // every record, or each column's extremes
    QCPGraph* m_lineSeries = nullptr;
    QCPGraph* m_outOfLimits = nullptr; // marks over the bars or points out of limits
    std::vector<QCPItemStraightLine*> m_limitLines;
    Limits m_limits;
    QCPItemTracer* m_tracer = nullptr;
    QCPItemText* m_tracerLabel = nullptr;
    QAction* m_saveAs = nullptr;     // MenuChartSaveAs
    QAction* m_copyValues = nullptr; // MenuChartCopyValues
    QSharedPointer<chart_detail::CategoryTicker> m_categoryTicker;
    QSharedPointer<QCPAxisTicker> m_valueTicker;
    QSharedPointer<QCPAxisTicker> m_flagTicker;

    int m_parameter = -1;
    bool m_bars = true;
    int m_drawCount = 0;
    int m_count = 0;                 // record count of the last draw
    std::uint64_t m_generation = 0;  // batch of the last draw
    ColumnGeometry m_filledGeometry; // plot area the series was last read for
    std::vector<int> m_barRecords;   // reduced bars: the record each bar stands for
    bool m_reduced = false;          // the series holds column extremes, not every record
    bool m_dirty = false;            // the series must be read again before drawing
    LabelFit m_labelFit;
    QPoint m_pressPos;
    bool m_pressed = false;
};
