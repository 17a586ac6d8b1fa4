#pragma once
// Date-time texts: the locale's short date, a blank and its long time without a zone name;
// the date alone at midnight; "" for an empty value. Also the on-board clock conversion.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

// The date-time `seconds` after 1970-01-01 00:00:00 (no time zone): rounded to whole seconds
// (halves to even), empty from 2^31 on, below -2^31, and for values that are no number.
std::optional<QDateTime> UnixTimeToDate(double seconds);

class DateTimeText {
public:
    explicit DateTimeText(const QLocale& locale = QLocale());

    QString text(const std::optional<QDateTime>& value) const;
    QString fromUnixTime(double seconds) const { return text(UnixTimeToDate(seconds)); }

private:
    QLocale m_locale;
    QString m_dateFormat;
    QString m_timeFormat;
};
