#pragma once
// The arithmetic of the trend chart, free of widgets so it can be checked on its own: which
// categories carry a label and a tick, the label text of a record, how crowded labels are
// rotated or thinned, the series pen from the chart's style value, and the reduction of a long
// series to the extremes of each pixel column.

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

// Up to this many categories in view the axis spaces its labels by itself.
inline constexpr int autoSpacingLimit = 40;

// Categories per label and per tick for `categories` categories in view: 0 (automatic spacing)
// up to 40, else categories / 40 rounded half to even (60 -> 2, 100 -> 2, 140 -> 4, 41 -> 1).
int categoriesPerLabel(int categories);

// Characters 12 to 19 of a reception time "yyyy-mm-dd hh:mm:ss", i.e. the time of day;
// shorter or empty when the text is.
std::string_view timeOfDayLabel(std::string_view rxTime);

// Style value of the first series: 1 for bars, 30 for a line. It is taken as the pen width of
// the series in twips (15 twips per pixel at 96 dpi): bars get a hairline outline, the line is
// 2 pixels wide.
inline constexpr float barStyleValue = 1.0f;
inline constexpr float lineStyleValue = 30.0f;
// Pen width in device-independent pixels for a style value; 0 means a one-device-pixel
// hairline (what every width below one pixel becomes, so thin bars never vanish).
double seriesPenWidth(float styleValue);

// Where ticks and labels go along the category axis, and how far labels are turned.
struct LabelFit {
    int tickStep = 1;      // a tick on every tickStep-th category, counted from category 1
    int labelStep = 1;     // a label on every labelStep-th category (a multiple of tickStep)
    double rotation = 0.0; // degrees, 0 (level) to 90 (upright)
};

// Ticks and labels for the categories per label of the k rule (0: automatic spacing),
// `pixelsPerCategory` along the axis and the widest and tallest label text. Labels are turned
// as little as needed to clear each other; where even upright labels would touch, only every
// m-th labelled tick keeps its text (the ticks stay on the k rule). Automatic spacing ticks
// every category and labels the smallest spacing that fits.
LabelFit fitCategoryLabels(int categoriesPerLabel, double pixelsPerCategory, double labelWidth,
                           double labelHeight);

// The device pixel columns of a plot that shows keys lower..upper across `pixels` device
// pixels, its left edge `offset` (0 <= offset < 1) pixels into the first column. Column c is
// device pixel c counted from the one holding the left edge, so a bar one pixel wide centred on
// centreKey(c) fills exactly that pixel.
class PixelColumns {
public:
    PixelColumns(double lower, double upper, double pixels, double offset = 0.0)
        : m_lower(lower)
        , m_scale(upper > lower && pixels > 0 ? pixels / (upper - lower) : 0.0)
        , m_offset(offset)
        , m_columns(std::max(1, static_cast<int>(std::ceil(offset + std::max(pixels, 0.0))))) {}
    int count() const { return m_columns; }
    // The column key falls in, held to 0..count-1.
    int columnOf(double key) const {
        const double x = std::floor(m_offset + (key - m_lower) * m_scale);
        if (!(x >= 0))
            return 0;
        return x >= m_columns ? m_columns - 1 : static_cast<int>(x);
    }
    // The key at the middle of column c.
    double centreKey(int column) const {
        return m_scale > 0 ? m_lower + (column + 0.5 - m_offset) / m_scale : m_lower;
    }

private:
    double m_lower;
    double m_scale;
    double m_offset;
    int m_columns;
};

// The lowest and highest value among the records of one pixel column; on ties the first record.
struct ColumnExtremes {
    int column;
    int minRecord;
    double minValue;
    int maxRecord;
    double maxValue;
};

// Records first..last (ascending keys) reduced to one entry per non-empty pixel column, in
// column order. valueOf(k) gives the value of record k; it is called once per record.
template <class ValueOf>
std::vector<ColumnExtremes> reduceToColumns(int first, int last, const PixelColumns& columns,
                                            ValueOf&& valueOf) {
    std::vector<ColumnExtremes> out;
    if (last < first)
        return out;
    out.reserve(static_cast<std::size_t>(std::min(columns.count(), last - first + 1)));
    for (int k = first; k <= last; ++k) {
        const int c = columns.columnOf(k);
        const double v = valueOf(k);
        if (out.empty() || out.back().column != c) {
            out.push_back({c, k, v, k, v});
            continue;
        }
        ColumnExtremes& e = out.back();
        if (v < e.minValue) {
            e.minRecord = k;
            e.minValue = v;
        }
        if (v > e.maxValue) {
            e.maxRecord = k;
            e.maxValue = v;
        }
    }
    return out;
}
