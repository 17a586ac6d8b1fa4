#pragma once
// Reception time texts as the session stores them: "YYYY-MM-DD HH:MM:SS", UTC without a zone
// name, the form the recorder writes. Other sources give their times as numbers or in other
// texts; these turn them into that one form, without allocating.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::size_t stampTextLength = 19;

// Writes the text of `seconds` after 1970-01-01 00:00:00 into `out`. False, and nothing
// written, outside the years 0000 to 9999 (the text has four year digits).
bool writeStampText(std::int64_t seconds, std::span<char, stampTextLength> out);

enum class StampTextCheck {
    Ok,
    NotTheForm, // not exactly "DDDD-DD-DD DD:DD:DD" (D a digit)
    NoSuchTime, // the form, but no real date or time of day (2019-02-30, 24:00:00, second 60)
};

// Reads a text of exactly the stored form; `seconds` is set only when it is Ok.
StampTextCheck readStampText(std::string_view text, std::int64_t& seconds);
