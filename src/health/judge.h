#pragma once
// Judges beacons against the limits: each parameter's state, and when it changes. A value is
// judged as the panel shows it (a "45." is 45 whatever digits follow in the stored value), and a
// state changes only after `persistence` beacons in a row agree on the new one.
//
// The values are judged on the stored raw fields: for every 8- and 16-bit field the state of
// each raw value is worked out once, when the judge is made, so a beacon costs a table look-up
// per parameter and no number text.

#include "beacon/beacondecoder.h"
#include "health/limits.h"

#include <QLatin1StringView>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TelemetrySession;

enum class HealthState : std::uint8_t { Ok, YellowLow, YellowHigh, RedLow, RedHigh, Yellow, Red };

// "ok", "yellow low", "yellow high", "red low", "red high", "yellow", "red".
QLatin1StringView healthStateText(HealthState state);
constexpr bool isRed(HealthState state) {
    return state == HealthState::RedLow || state == HealthState::RedHigh ||
           state == HealthState::Red;
}

// The value as the panel shows parameter `parameter`: rounded to its display precision.
double shownValue(int parameter, double value);
// The state of one shown value of parameter `parameter`, persistence aside.
HealthState classifyShown(const ParameterLimits& limits, int parameter, double shown);

// One state change: record (1-based), parameter (0..27), the state it entered.
struct AlarmEvent {
    int record = 0;
    int parameter = 0;
    HealthState state = HealthState::Ok;

    friend bool operator==(const AlarmEvent&, const AlarmEvent&) = default;
};

// The judge of one batch or live pass, fed beacon by beacon.
class HealthJudge {
public:
    explicit HealthJudge(const Limits& limits);
    ~HealthJudge();
    HealthJudge(const HealthJudge&) = delete;
    HealthJudge& operator=(const HealthJudge&) = delete;

    // A new batch: every parameter ok again.
    void reset();
    // Judges `beacon` as record `record` and appends the states it changed, in parameter order.
    void judge(BeaconBytes beacon, int record, std::vector<AlarmEvent>& changes);

    HealthState state(int parameter) const {
        return m_tracks[static_cast<std::size_t>(parameter)].current;
    }
    // Since the last reset, some parameter entered a red state.
    bool redEntered() const { return m_redEntered; }

private:
    struct Track {
        HealthState current = HealthState::Ok;
        HealthState candidate = HealthState::Ok;
        std::uint32_t agreeing = 0; // beacons in a row in `candidate`; 0: none
        std::uint32_t persistence = 1;
    };
    template <std::size_t I>
    void judgeField(BeaconBytes beacon, int record, std::vector<AlarmEvent>& changes);
    void step(std::size_t parameter, HealthState seen, int record,
              std::vector<AlarmEvent>& changes);

    Limits m_limits;
    // For 8-, 16- and 1-bit fields: the state of each raw value (nullptr for the 32-bit ones).
    std::array<const HealthState*, ParameterTable::count> m_tables{};
    std::vector<std::unique_ptr<HealthState[]>> m_storage;
    // The 32-bit counter rarely changes: its last raw value and state.
    std::array<std::uint32_t, ParameterTable::count> m_lastRaw{};
    std::array<HealthState, ParameterTable::count> m_lastState{};
    std::array<bool, ParameterTable::count> m_lastKnown{};
    std::array<Track, ParameterTable::count> m_tracks{};
    bool m_redEntered = false;
};

// Every state change of the session's current batch, in record order and within a record in
// parameter order.
std::vector<AlarmEvent> judgeBatch(const TelemetrySession& session, const Limits& limits);
