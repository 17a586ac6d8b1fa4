/*
 * Judges beacons through per-parameter look-up tables built from Limits, and applies persistence
 * to the stream. For every 1-, 8- and 16-bit field, the constructor classifies each raw value once
 * through valueOfRaw, the panel's rounding (worked out only near a limit) and classifyShown.
 * judgeField then reads one table entry per parameter; 32-bit fields are classified on demand and
 * cached by raw value. step keeps each parameter's Track and emits an AlarmEvent once
 * `persistence` beacons in a row agree on a new state.
 */
#include "judge.h"

#include "session/telemetrysession.h"
#include "text/numbertext.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <utility>

namespace {

double valueOfRaw(const Parameter& p, std::uint32_t raw) {
    // For S16BE, the low 16 bits are reinterpreted as signed before conversion: raw 0xFFFF gives
    // -1. Every other field is taken unsigned.
    const double x = p.field == FieldKind::S16BE
                         ? static_cast<double>(static_cast<std::int16_t>(raw & 0xFFFFU))
                         : static_cast<double>(raw);
    return ParameterTable::convert(p.conversion, x);
}

std::size_t rawValueCount(FieldKind field) {
    switch (field) {
    case FieldKind::U16BE:
    case FieldKind::S16BE:
        return 65536;
    case FieldKind::U8:
        return 256;
    case FieldKind::Bit:
        return 2;
    case FieldKind::U32BE:
        break;
    }
    // A count of 0 (U32BE) means "no table": the constructor leaves m_tables nullptr for it, and
    // judgeField takes the cached path instead.
    return 0;
}

// How far the shown value can be from the stored one: beyond that from a limit, the stored
// value is on the same side of it as the shown one, and no text needs to be made.
bool nearLimit(const ParameterLimits& l, DisplayKind display, double v) {
    for (const auto& limit : {l.redLow, l.yellowLow, l.yellowHigh, l.redHigh}) {
        if (!limit)
            continue;
        // The relative slack of 1e-12 of the magnitudes absorbs floating-point error. TwoDecimals
        // adds 0.01 for rounding, e.g. v 6.496 against a limit of 6.5 differs by 0.004, so the
        // text is made.
        const double scale = 1e-12 * (std::fabs(v) + std::fabs(*limit));
        const double margin = display == DisplayKind::TwoDecimals ? 0.01 + scale : scale;
        if (std::fabs(v - *limit) <= margin)
            return true;
    }
    return false;
}

} // namespace

QLatin1StringView healthStateText(HealthState state) {
    switch (state) {
    case HealthState::Ok:
        return QLatin1StringView("ok");
    case HealthState::YellowLow:
        return QLatin1StringView("yellow low");
    case HealthState::YellowHigh:
        return QLatin1StringView("yellow high");
    case HealthState::RedLow:
        return QLatin1StringView("red low");
    case HealthState::RedHigh:
        return QLatin1StringView("red high");
    case HealthState::Yellow:
        return QLatin1StringView("yellow");
    case HealthState::Red:
        return QLatin1StringView("red");
    }
    return QLatin1StringView("ok");
}

double shownValue(int parameter, double value) {
    if (parameter < 0 || parameter >= ParameterTable::count)
        return value;
    // The panel's text in the C locale, read back: the number the operator sees.
    static const NumberText numbers(QLocale::c());
    char text[NumberText::maxLength];
    std::size_t n = 0;
    switch (ParameterTable::row(parameter).display) {
    case DisplayKind::Number:
        n = numbers.writeGeneral(text, value);
        break;
    case DisplayKind::TwoDecimals:
        n = numbers.writeTwoDecimals(text, value);
        break;
    case DisplayKind::DateTime:
        return value;
    case DisplayKind::Flag:
        return value != 0 ? 1 : 0;
    }
    double shown = value;
    // The text is parsed back. A parse error or trailing characters fall back to the unrounded
    // value. For example, TwoDecimals turns 6.496 into "6.50", which reads back as 6.5.
    const auto [end, error] = std::from_chars(text, text + n, shown);
    if (error != std::errc() || end != text + n)
        return value;
    return shown;
}

HealthState classifyShown(const ParameterLimits& l, int parameter, double shown) {
    if (!l.judged || parameter < 0 || parameter >= ParameterTable::count)
        return HealthState::Ok;
    const DisplayKind display = ParameterTable::row(parameter).display;
    if (display == DisplayKind::DateTime)
        return HealthState::Ok;
    if (display == DisplayKind::Flag) {
        if (!l.expected || (shown != 0) == *l.expected)
            return HealthState::Ok;
        return l.severityRed ? HealthState::Red : HealthState::Yellow;
    }
    // Red bounds are tested before yellow ones, so with redLow 6 and yellowLow 6.5 a shown 5.9 is
    // RedLow and 6.2 is YellowLow. A value equal to a limit stays inside it.
    if (l.redLow && shown < *l.redLow)
        return HealthState::RedLow;
    if (l.redHigh && shown > *l.redHigh)
        return HealthState::RedHigh;
    if (l.yellowLow && shown < *l.yellowLow)
        return HealthState::YellowLow;
    if (l.yellowHigh && shown > *l.yellowHigh)
        return HealthState::YellowHigh;
    return HealthState::Ok;
}

HealthJudge::HealthJudge(const Limits& limits)
    : m_limits(limits) {
    // Parameters not judged share one table that is ok for every raw value.
    static const auto allOk = std::make_unique<HealthState[]>(65536);
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Parameter& p = ParameterTable::row(i);
        const ParameterLimits& l = m_limits.of(i);
        const std::size_t count = rawValueCount(p.field);
        if (count == 0)
            continue;
        if (!l.judged) {
            m_tables[static_cast<std::size_t>(i)] = allOk.get();
            continue;
        }
        auto table = std::make_unique<HealthState[]>(count);
        for (std::size_t raw = 0; raw < count; ++raw) {
            const double v = valueOfRaw(p, static_cast<std::uint32_t>(raw));
            // Only values within nearLimit's margin pay for number text; the rest are classified
            // on their exact value.
            const double shown = nearLimit(l, p.display, v) ? shownValue(i, v) : v;
            table[raw] = classifyShown(l, i, shown);
        }
        m_tables[static_cast<std::size_t>(i)] = table.get();
        // m_storage owns the array. The pointer stored in m_tables stays valid because moving a
        // unique_ptr does not move what it points to.
        m_storage.push_back(std::move(table));
    }
    // reset loads each Track's persistence from m_limits, so the constructor must call it after
    // m_limits is set.
    reset();
}

HealthJudge::~HealthJudge() = default;

void HealthJudge::reset() {
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
        m_tracks[i] = Track{HealthState::Ok, HealthState::Ok, 0,
                            static_cast<std::uint32_t>(m_limits.parameters[i].persistence)};
    m_redEntered = false;
}

void HealthJudge::step(std::size_t parameter, HealthState seen, int record,
                       std::vector<AlarmEvent>& changes) {
    Track& t = m_tracks[parameter];
    // A beacon back in the current state cancels any pending candidate.
    if (seen == t.current) {
        t.agreeing = 0;
        return;
    }
    // Example with persistence 3 and current Ok: three YellowLow beacons give agreeing 1, 2, 3,
    // and the third makes the change. An Ok in between resets the count to 0, and a different new
    // state restarts it at 1.
    if (t.agreeing > 0 && seen == t.candidate) {
        ++t.agreeing;
    } else {
        t.candidate = seen;
        t.agreeing = 1;
    }
    if (t.agreeing < t.persistence)
        return;
    t.current = seen;
    t.agreeing = 0;
    // The red flag stays set until reset, even after the state returns to ok.
    m_redEntered = m_redEntered || isRed(seen);
    changes.push_back({record, static_cast<int>(parameter), seen});
}

template <std::size_t I>
[[gnu::always_inline]] inline void HealthJudge::judgeField(BeaconBytes beacon, int record,
                                                           std::vector<AlarmEvent>& changes) {
    constexpr Parameter p = ParameterTable::rows()[I];
    const std::uint32_t raw = rawField<I>(beacon);
    HealthState seen;
    if constexpr (p.field == FieldKind::U32BE) {
        if (!m_limits.parameters[I].judged)
            return;
        // The raw value is reclassified only when it differs from the last one seen, or on the
        // first beacon.
        if (!m_lastKnown[I] || m_lastRaw[I] != raw) {
            const double v = valueOfRaw(p, raw);
            m_lastState[I] = classifyShown(m_limits.parameters[I], static_cast<int>(I),
                                           shownValue(static_cast<int>(I), v));
            m_lastRaw[I] = raw;
            m_lastKnown[I] = true;
        }
        seen = m_lastState[I];
    } else {
        // The table is non-null here, because the constructor filled every field whose raw count
        // is not 0, judged or not.
        seen = m_tables[I][raw];
    }
    // Most values stay in their state: one compare and no call.
    const Track& t = m_tracks[I];
    // A zero `agreeing` means no candidate is pending, so step has nothing to update.
    if (seen == t.current && t.agreeing == 0) [[likely]]
        return;
    step(I, seen, record, changes);
}

void HealthJudge::judge(BeaconBytes beacon, int record, std::vector<AlarmEvent>& changes) {
    // The fold expands to one judgeField call per parameter in index order, which is what puts
    // changes in parameter order within a record.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (judgeField<I>(beacon, record, changes), ...);
    }
    (std::make_index_sequence<ParameterTable::count>{});
}

std::vector<AlarmEvent> judgeBatch(const TelemetrySession& session, const Limits& limits) {
    HealthJudge judge(limits);
    std::vector<AlarmEvent> changes;
    const int count = session.recordCount();
    // Records are 1-based, matching AlarmEvent::record; the judge starts fresh for each batch.
    for (int k = 1; k <= count; ++k)
        judge.judge(session.beacon(k), k, changes);
    return changes;
}
