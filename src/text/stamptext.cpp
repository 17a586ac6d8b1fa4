/*
 * Converts between seconds after 1970 and the stored 19-character stamp through std::chrono's
 * civil calendar. Writing checks the range before anything else, so a year always fits its four
 * digits, then fills each field at a fixed offset; reading checks the character pattern first,
 * then the calendar and the clock, and sets `seconds` only when both pass.
 */
#include "stamptext.h"

#include <chrono>

namespace {

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Fills `digits` places from the right, zero-padded: 7 with 2 places gives "07"; digits beyond the
// width are dropped.
void writeDigits(char* out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

unsigned readDigits(const char* text, int digits) {
    unsigned value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
}

} // namespace

bool writeStampText(std::int64_t seconds, std::span<char, stampTextLength> out) {
    using namespace std::chrono;
    // 0000-01-01 00:00:00 and 10000-01-01 00:00:00, in seconds after 1970.
    constexpr std::int64_t first = -62167219200;
    constexpr std::int64_t end = 253402300800;
    if (seconds < first || seconds >= end)
        return false;
    const sys_seconds time{std::chrono::seconds{seconds}};
    // floor, not truncation, so a time before 1970 lands on its own day: -1 gives 1969-12-31 with
    // 23:59:59 left over.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char* p = out.data();
    writeDigits(p, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    p[4] = '-';
    writeDigits(p + 5, static_cast<unsigned>(date.month()), 2);
    p[7] = '-';
    writeDigits(p + 8, static_cast<unsigned>(date.day()), 2);
    p[10] = ' ';
    writeDigits(p + 11, static_cast<unsigned>(clock.hours().count()), 2);
    p[13] = ':';
    writeDigits(p + 14, static_cast<unsigned>(clock.minutes().count()), 2);
    p[16] = ':';
    writeDigits(p + 17, static_cast<unsigned>(clock.seconds().count()), 2);
    return true;
}

StampTextCheck readStampText(std::string_view text, std::int64_t& seconds) {
    constexpr std::string_view form = "DDDD-DD-DD DD:DD:DD";
    if (text.size() != form.size())
        return StampTextCheck::NotTheForm;
    // Only digits pass the 'D' places, so readDigits below never sees another character.
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'D' ? !isDigit(text[i]) : text[i] != form[i])
            return StampTextCheck::NotTheForm;
    const char* p = text.data();
    using namespace std::chrono;
    const year_month_day date{year{static_cast<int>(readDigits(p, 4))}, month{readDigits(p + 5, 2)},
                              day{readDigits(p + 8, 2)}};
    const unsigned h = readDigits(p + 11, 2);
    const unsigned m = readDigits(p + 14, 2);
    const unsigned s = readDigits(p + 17, 2);
    // ok() rejects month 00 or 13, day 00 and days past the month's end such as 2019-02-30.
    if (!date.ok() || h > 23 || m > 59 || s > 59)
        return StampTextCheck::NoSuchTime;
    // "1970-01-02 00:00:01" gives 1 * 86400 + 1 = 86401.
    seconds =
        sys_days{date}.time_since_epoch().count() * std::int64_t{86400} + h * 3600 + m * 60 + s;
    return StampTextCheck::Ok;
}
