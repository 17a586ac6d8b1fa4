#pragma once
// One line of the CSV table from a record's bytes, at the speed of copying: every value but the
// 32-bit counters is a fixed function of one 16-bit, 8-bit or 1-bit field, so its text (made by
// CsvNumberWriter, the general number text) is made once per distinct raw value and then
// copied. The line is the one writeCsv has always written; the tests compare them.
//
// A writer keeps its texts for its lifetime and is not shared between threads: each thread
// that formats lines has its own.

#include "beacon/beacondecoder.h"
#include "beacon/parametertable.h"
#include "output/csvnumber.h"
#include "text/numbertext.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace csvline {

// Which text cache a parameter uses: one per kind of field and conversion, so parameters that
// compute their value the same way share their texts. -1: no cache (32-bit and bit fields).
struct CacheLayout {
    std::array<int, ParameterTable::count> cacheOf{};
    int count = 0;
};

constexpr bool cached(const Parameter& p) {
    return p.field == FieldKind::U16BE || p.field == FieldKind::S16BE || p.field == FieldKind::U8;
}

inline constexpr CacheLayout cacheLayout = [] {
    CacheLayout layout;
    for (std::size_t i = 0; i < ParameterTable::rows().size(); ++i) {
        const Parameter& p = ParameterTable::rows()[i];
        layout.cacheOf[i] = -1;
        if (!cached(p))
            continue;
        for (std::size_t j = 0; j < i; ++j) {
            const Parameter& q = ParameterTable::rows()[j];
            if (cached(q) && q.field == p.field && q.conversion == p.conversion)
                layout.cacheOf[i] = layout.cacheOf[j];
        }
        if (layout.cacheOf[i] < 0)
            layout.cacheOf[i] = layout.count++;
    }
    return layout;
}();

} // namespace csvline

class CsvLineWriter {
public:
    // keepTexts false: every value is formatted each time, as for a short table, where the
    // pages of texts would take more memory than the table itself.
    explicit CsvLineWriter(const NumberText& numbers, bool keepTexts = true);
    CsvLineWriter(const CsvLineWriter&) = delete;
    CsvLineWriter& operator=(const CsvLineWriter&) = delete;

    // Room writeLine needs at `out` for a record whose reception time has `rxTimeLength` bytes:
    // the longest line plus the few bytes a copied text may run past its end.
    static constexpr std::size_t lineRoom(std::size_t rxTimeLength) {
        return 2 * rxTimeLength + 3 + ParameterTable::count * (NumberText::maxLength + 1) + 2 + 32;
    }

    // Writes "time;v1;...;v28;" CR LF at `out`; returns the end of the line.
    char* writeLine(char* out, std::string_view rxTime, BeaconBytes beacon);
    // Writes a reception time as the line's first field, ";" included: quoted when it holds ";",
    // '"', CR or LF, Latin-1 as UTF-8; at most 2 * size + 3 bytes. The alarm table's time too.
    static char* writeRxTime(char* out, std::string_view rxTime);

private:
    // The texts of one cache in pages of 256 raw values (raw >> 8 picks the page), each made
    // when a value in it first shows up: a batch uses few raw values, and only their pages
    // cost memory.
    struct TextCache {
        std::array<std::uint8_t*, 256> pages{};
    };

    template <std::size_t I> char* field(char* out, BeaconBytes beacon);
    std::uint8_t* newPage(TextCache& cache, std::uint32_t raw, std::size_t width);
    // A slot whose text is not made yet or too long for it.
    char* unusualField(char* out, int index, std::uint32_t raw, std::uint8_t* slot,
                       std::size_t width) const;
    char* writeNumber(char* out, double v) const;

    CsvNumberWriter m_numbers;
    bool m_keepTexts;
    std::array<TextCache, csvline::cacheLayout.count> m_caches{};
    std::vector<std::unique_ptr<std::uint8_t[]>> m_pages;
    // The 32-bit counters rarely change from one beacon to the next: the last text of each.
    struct LastCounter {
        std::uint32_t raw = 0;
        std::uint8_t length = 0; // 0: none yet
        char text[15]{};
    };
    std::array<LastCounter, ParameterTable::count> m_lastCounter{};
};
