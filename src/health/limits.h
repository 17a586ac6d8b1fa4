#pragma once
// The limits file "limits.ini": for each parameter, named by its caption as the panel shows it,
// the ranges its values should stay in (numbers) or the value it should have (flags), and how
// many beacons in a row must agree before its state changes; and when a live pass calls its
// link stale.
//
//   # comment          ; comment too
//   [Battery Voltage]
//   red_low = 6.6      (also yellow_low, yellow_high, red_high; any of them)
//   persistence = 3    (a whole number >= 1, default 1)
//   [Transponder ON]
//   expected = True    (or False; severity = yellow or red, default red)
//   [live]
//   stale_after = 120  (seconds)
//
// Read as conf.ini is: blanks around key and value are trimmed, a line starting with "#" or ";"
// is a comment. A section with no keys leaves its parameter unjudged, as does no section.
// Anything else is refused with "FILE:LINE: reason", and nothing of that file is used.

#include "beacon/parametertable.h"
#include "session/result.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

struct ParameterLimits {
    bool judged = false; // its section has keys
    // Numbers: a value equal to a limit is inside it; a limit left out is not checked.
    std::optional<double> redLow;
    std::optional<double> yellowLow;
    std::optional<double> yellowHigh;
    std::optional<double> redHigh;
    // Flags: a value other than `expected` is red, or yellow with severity = yellow.
    std::optional<bool> expected;
    bool severityRed = true;
    int persistence = 1;
};

struct Limits {
    static constexpr double defaultStaleAfterSeconds = 120;

    std::array<ParameterLimits, ParameterTable::count> parameters{};
    double staleAfterSeconds = defaultStaleAfterSeconds;

    const ParameterLimits& of(int parameter) const {
        return parameters[static_cast<std::size_t>(parameter)];
    }
};

// The limits of one file's text; `fileName` is the FILE of the refusals.
Result<Limits> parseLimits(QStringView text, const QString& fileName);

// The limits of the file `path` alone (the command line's --limits FILE): a file that cannot be
// read is refused too, as "FILE: reason".
Result<Limits> readLimitsFile(const QString& path);

// The files in order, each section of a later file replacing the same section of an earlier one
// whole (an empty one included); files that do not exist are skipped. The first refusal stops.
Result<Limits> readLimitsFiles(const QStringList& paths);

// The program's limits.ini beside its conf.ini (in `programDirectory`), and the user's own in
// $XDG_CONFIG_HOME/savrel3-decoder/ (by default ~/.config), in the order they are read.
QString programLimitsPath(const QString& programDirectory);
QString userLimitsPath();
QStringList limitsPaths(const QString& programDirectory);
