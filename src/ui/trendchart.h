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

Q_SIGNALS:
    // The user clicked the bar or point of record k (1-based).
    void recordClicked(int k);

private:
    const TelemetrySession& m_session;
};
