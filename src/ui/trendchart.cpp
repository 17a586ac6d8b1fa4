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
    Q_UNUSED(i);
    Q_UNUSED(bars);
}
