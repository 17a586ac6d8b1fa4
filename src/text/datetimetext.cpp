#include "datetimetext.h"

#include <cmath>

std::optional<QDateTime> UnixTimeToDate(double seconds) {
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double whole = std::nearbyint(seconds); // default rounding mode: halves to even
    if (whole >= 2147483648.0 || whole < -2147483648.0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(whole), Qt::UTC);
}

namespace {
// The long time format names the zone with "t"; the clock has no zone, so drop that token
// together with the blank in front of it.
QString withoutZone(QString format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out.append(c);
    }
    return out.trimmed();
}
} // namespace

DateTimeText::DateTimeText(const QLocale& locale)
    : m_locale(locale)
    , m_dateFormat(locale.dateFormat(QLocale::ShortFormat))
    , m_timeFormat(withoutZone(locale.timeFormat(QLocale::LongFormat))) {}

QString DateTimeText::text(const std::optional<QDateTime>& value) const {
    if (!value || !value->isValid())
        return {};
    const QString date = m_locale.toString(value->date(), m_dateFormat);
    const QTime time = value->time();
    if (time == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + m_locale.toString(time, m_timeFormat);
}
