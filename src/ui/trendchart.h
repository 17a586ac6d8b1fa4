#pragma once
// The trend chart: one parameter of every record of the batch as bars or a line.

#include <QWidget>

class TelemetrySession;

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(const TelemetrySession& session, QWidget* parent = nullptr);

    // Fills the chart with parameter i of records 1..count, as bars or as a line.
    void DrawTrend(int i, bool bars);

    // What the last DrawTrend drew, for the window's checks and the tests.
    int parameter() const { return m_parameter; }
    bool isBarChart() const { return m_bars; }
    int drawCount() const { return m_drawCount; }

Q_SIGNALS:
    // The user clicked the bar or point of record k (1-based).
    void recordClicked(int k);

private:
    const TelemetrySession& m_session;
    int m_parameter = -1;
    bool m_bars = true;
    int m_drawCount = 0;
};
