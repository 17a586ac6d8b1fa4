#include "chartdata.h"

#include <limits>
#include <numbers>

int categoriesPerLabel(int categories) {
    if (categories <= autoSpacingLimit)
        return 0;
    int q = categories / autoSpacingLimit;
    const int twiceRest = 2 * (categories % autoSpacingLimit);
    if (twiceRest > autoSpacingLimit || (twiceRest == autoSpacingLimit && q % 2 == 1))
        ++q;
    return q;
}

std::string_view timeOfDayLabel(std::string_view rxTime) {
    constexpr std::size_t from = 11; // character 12, counted from 1
    constexpr std::size_t length = 8;
    if (rxTime.size() <= from)
        return {};
    return rxTime.substr(from, length);
}

double seriesPenWidth(float styleValue) {
    constexpr double twipsPerPixel = 15.0;
    const double width = static_cast<double>(styleValue) / twipsPerPixel;
    return width < 1.0 ? 0.0 : width;
}

namespace {
constexpr double angleStep = 5.0;

double labelGap(double labelHeight) {
    return std::max(4.0, 0.5 * labelHeight);
}

// The least turn, a multiple of angleStep, at which labels `spacing` pixels apart clear each
// other; negative when even upright ones would touch. Two equal labels turned by a and offset
// by d along the axis are d*cos(a) apart along their text and d*sin(a) across it; when they do
// not clear each other level, d*cos(a) < d is too short at any turn, so only the distance
// across the text can separate them.
double rotationFor(double spacing, double labelWidth, double labelHeight) {
    const double gap = labelGap(labelHeight);
    if (spacing >= labelWidth + gap)
        return 0.0;
    if (spacing < labelHeight + gap)
        return -1.0;
    const double degrees = std::asin((labelHeight + gap) / spacing) * 180.0 / std::numbers::pi;
    return std::min(std::ceil(degrees / angleStep) * angleStep, 90.0);
}

// The smallest multiple m >= 1 of `step` categories at which labels fit, with its turn.
LabelFit fitMultiple(int tickStep, int step, double pixelsPerCategory, double labelWidth,
                     double labelHeight) {
    const double needed = labelHeight + labelGap(labelHeight);
    const double perStep = step * pixelsPerCategory;
    double m = std::max(1.0, std::floor(needed / perStep));
    // A label step beyond any category count ends the search (no second label then).
    constexpr double largest = std::numeric_limits<int>::max() / 2;
    m = std::min(m, largest / step);
    for (;; ++m) {
        const double rotation = rotationFor(m * perStep, labelWidth, labelHeight);
        if (rotation >= 0 || m * step >= largest)
            return {tickStep, static_cast<int>(m) * step, std::max(rotation, 0.0)};
    }
}
} // namespace

LabelFit fitCategoryLabels(int categoriesPerLabel, double pixelsPerCategory, double labelWidth,
                           double labelHeight) {
    const int step = std::max(categoriesPerLabel, 1);
    if (!(pixelsPerCategory > 0) || !std::isfinite(pixelsPerCategory))
        return {step, step, 0.0};
    return fitMultiple(categoriesPerLabel > 0 ? step : 1, step, pixelsPerCategory, labelWidth,
                       labelHeight);
}
