#include "trendchart.h"

#include "core/telemetrysession.h"

TrendChart::TrendChart(const TelemetrySession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("MSChart1"));
    setToolTip(QStringLiteral("graphical value"));
}

void TrendChart::DrawTrend(int i, bool bars)
{
    m_parameter = i;
    m_bars = bars;
    ++m_drawCount;
}
