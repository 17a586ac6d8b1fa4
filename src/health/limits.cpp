/*
 * Reads limit files. They are INI-like text of [parameter] sections: bounds for numbers, an
 * expected value and a severity for flags, persistence for both, plus one [live] section with
 * stale_after. Parser walks the text line by line and stops at the first problem with a
 * "file:line: reason" message. section() picks the target, and numberKey, flagKey, liveKey and
 * persistence fill a LimitsFile that also records which sections appeared. readLimitsFiles layers
 * files in order: each given section replaces that parameter whole, and a missing file is skipped.
 * limitsPaths lists the program folder's file before the user's.
 */
#include "limits.h"

#include "text/blanktrim.h"
#include "text/filesystem.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

const QLatin1StringView liveSection("live");
const QLatin1StringView resetTimeCaption("last Reset Time");

// A number as the file writes it, "." as decimal separator whatever the locale ("6,6" is no
// number rather than 66).
std::optional<double> number(QStringView text) {
    // One leading '+' is stripped here, because from_chars accepts none. A second one is refused:
    // "+6.5" gives 6.5, "++6.5" gives nothing.
    if (text.startsWith(QLatin1Char('+')))
        text = text.sliced(1);
    const std::string ascii = text.toString().toStdString();
    if (ascii.empty() || ascii.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // from_chars reads with "." only, so "6,6" stops at the comma and fails the end check.
    // Infinities and NaN are refused as well.
    if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The Levenshtein distance with a single rolling row. `diagonal` carries the previous row's value
// at j-1. Characters are compared case-folded, so "battery voltage" is distance 0 from "Battery
// Voltage".
int editDistance(QStringView a, QStringView b) {
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const int same = a[i - 1].toCaseFolded() == b[j - 1].toCaseFolded() ? 0 : 1;
            const int next = std::min({row[uj] + 1, row[uj - 1] + 1, diagonal + same});
            diagonal = row[uj];
            row[uj] = next;
        }
    }
    return row.back();
}

QString closestCaption(QStringView name) {
    QString best;
    int bestDistance = 0;
    for (const Parameter& p : ParameterTable::rows()) {
        const QString caption = p.captionText();
        const int distance = editDistance(name, caption);
        // The first caption with the smallest distance wins; a later tie keeps the earlier one.
        if (best.isEmpty() || distance < bestDistance) {
            best = caption;
            bestDistance = distance;
        }
    }
    return best;
}

// Section names must match a caption exactly, case included. -1 means unknown.
int parameterIndex(QStringView caption) {
    for (int i = 0; i < ParameterTable::count; ++i)
        if (caption == QLatin1StringView(ParameterTable::row(i).caption))
            return i;
    return -1;
}

// One file read: its limits, and which sections it gave (a later file replaces those whole).
struct LimitsFile {
    Limits limits;
    // Which parameter sections the file contained; readLimitsFiles copies only these over earlier
    // files.
    std::array<bool, ParameterTable::count> given{};
    bool liveGiven = false;
};

class Parser {
public:
    explicit Parser(const QString& fileName)
        : m_fileName(fileName) {}

    Result<LimitsFile> parse(QStringView text);

private:
    enum Key { RedLow, YellowLow, YellowHigh, RedHigh, keyCount };

    QString refusal(const QString& reason) const {
        return QStringLiteral("%1:%2: %3").arg(m_fileName, QString::number(m_line), reason);
    }
    QString section(QStringView header);
    QString numberKey(QStringView key, QStringView value);
    QString flagKey(QStringView key, QStringView value);
    QString liveKey(QStringView key, QStringView value);
    QString persistence(QStringView value);

    // A reference: the Parser must not outlive the name it was given, as in parseFile.
    const QString& m_fileName;
    LimitsFile m_file;
    int m_line = 0;
    int m_parameter = -1; // the section being read: a parameter, or -1
    bool m_inLive = false;
    // The line of each section's header, quoted when the section appears a second time.
    std::array<int, ParameterTable::count> m_firstLine{};
    int m_liveLine = 0;
};

const std::array<QLatin1StringView, 4> numberKeys{
    QLatin1StringView("red_low"), QLatin1StringView("yellow_low"), QLatin1StringView("yellow_high"),
    QLatin1StringView("red_high")};

Result<LimitsFile> Parser::parse(QStringView text) {
    for (QStringView line : text.split(QLatin1Char('\n'))) {
        ++m_line;
        // Lines are split on LF, and a trailing CR is dropped so CRLF files read the same.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = trimBlanks(line);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        QString why;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                why = QStringLiteral("a section is written [name]");
            else
                why = section(trimBlanks(line.sliced(1, line.size() - 2)));
        } else {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // With no '=', equals is -1, so first(0) and sliced(0) stay within the line. The
            // result is unused, since the next check refuses the line.
            const QStringView key = trimBlanks(line.first(std::max<qsizetype>(equals, 0)));
            const QStringView value = trimBlanks(line.sliced(equals + 1));
            if (equals < 0)
                why = QStringLiteral("expected key = value, a [section] or a comment");
            else if (m_inLive)
                why = liveKey(key, value);
            else if (m_parameter < 0)
                why = QStringLiteral("%1 stands before any section").arg(key.toString());
            else if (QLatin1StringView(ParameterTable::row(m_parameter).caption) ==
                     resetTimeCaption)
                why = QStringLiteral("\"last Reset Time\" takes no limits");
            else if (ParameterTable::row(m_parameter).display == DisplayKind::Flag)
                why = flagKey(key, value);
            else
                why = numberKey(key, value);
            // A parameter is marked judged only after one of its keys was accepted. [live] lines
            // are excluded because m_parameter is -1 there.
            if (why.isEmpty() && !m_inLive)
                m_file.limits.parameters[static_cast<std::size_t>(m_parameter)].judged = true;
        }
        // The first problem ends the parse; later lines are not read.
        if (!why.isEmpty())
            return Result<LimitsFile>::failure(refusal(why));
    }
    return {std::move(m_file), {}};
}

QString Parser::section(QStringView header) {
    // Leaving a section clears both targets, so a bad header leaves nothing selected.
    m_parameter = -1;
    m_inLive = false;
    if (header == liveSection) {
        // m_liveLine 0 means not seen yet, since line numbers start at 1.
        if (m_liveLine > 0)
            return QStringLiteral("[live] is given twice (first on line %1)").arg(m_liveLine);
        m_liveLine = m_line;
        m_inLive = true;
        m_file.liveGiven = true;
        return {};
    }
    const int index = parameterIndex(header);
    if (index < 0)
        return QStringLiteral("unknown parameter [%1], did you mean [%2]?")
            .arg(header.toString(), closestCaption(header));
    const auto i = static_cast<std::size_t>(index);
    if (m_file.given[i])
        return QStringLiteral("[%1] is given twice (first on line %2)")
            .arg(header.toString(), QString::number(m_firstLine[i]));
    m_file.given[i] = true;
    m_firstLine[i] = m_line;
    m_parameter = index;
    return {};
}

QString Parser::persistence(QStringView value) {
    bool ok = false;
    const int n = value.toInt(&ok);
    // toInt refuses "2.5" and blanks, and values below 1 are refused too: "0" fails.
    if (!ok || n < 1)
        return QStringLiteral("persistence must be a whole number of 1 or more, not \"%1\"")
            .arg(value.toString());
    m_file.limits.parameters[static_cast<std::size_t>(m_parameter)].persistence = n;
    return {};
}

QString Parser::numberKey(QStringView key, QStringView value) {
    if (key.compare(QLatin1StringView("persistence"), Qt::CaseInsensitive) == 0)
        return persistence(value);
    const auto found = std::find_if(numberKeys.begin(), numberKeys.end(), [key](auto name) {
        return key.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (found == numberKeys.end())
        return QStringLiteral("unknown key \"%1\" (a number takes red_low, yellow_low, "
                              "yellow_high, red_high and persistence)")
            .arg(key.toString());
    // The key is checked before the value, so an unknown key is reported even when its value is
    // also bad.
    const std::optional<double> v = number(value);
    if (!v)
        return QStringLiteral("\"%1\" is no number").arg(value.toString());
    ParameterLimits& p = m_file.limits.parameters[static_cast<std::size_t>(m_parameter)];
    std::array<std::optional<double>*, keyCount> limit{&p.redLow, &p.yellowLow, &p.yellowHigh,
                                                       &p.redHigh};
    *limit[static_cast<std::size_t>(found - numberKeys.begin())] = v;

    // Checked as each key arrives, so the line named is the one that makes the contradiction.
    if (p.yellowLow && p.redLow && *p.yellowLow < *p.redLow)
        return QStringLiteral("yellow_low is below red_low");
    if (p.yellowHigh && p.redHigh && *p.yellowHigh > *p.redHigh)
        return QStringLiteral("yellow_high is above red_high");
    // Every low bound is compared with every high bound. For example, red_low 7 followed by
    // yellow_high 6 gives "red_low is above yellow_high" on the yellow_high line.
    for (const Key low : {RedLow, YellowLow})
        for (const Key high : {YellowHigh, RedHigh}) {
            const auto& l = *limit[low];
            const auto& h = *limit[high];
            if (l && h && *l > *h)
                return QStringLiteral("%1 is above %2").arg(numberKeys[low], numberKeys[high]);
        }
    return {};
}

QString Parser::flagKey(QStringView key, QStringView value) {
    ParameterLimits& p = m_file.limits.parameters[static_cast<std::size_t>(m_parameter)];
    if (key.compare(QLatin1StringView("persistence"), Qt::CaseInsensitive) == 0)
        return persistence(value);
    if (key.compare(QLatin1StringView("expected"), Qt::CaseInsensitive) == 0) {
        // True and False are matched without regard to case.
        if (value.compare(QLatin1StringView("True"), Qt::CaseInsensitive) == 0)
            p.expected = true;
        else if (value.compare(QLatin1StringView("False"), Qt::CaseInsensitive) == 0)
            p.expected = false;
        else
            return QStringLiteral("expected must be True or False, not \"%1\"")
                .arg(value.toString());
        return {};
    }
    if (key.compare(QLatin1StringView("severity"), Qt::CaseInsensitive) == 0) {
        if (value.compare(QLatin1StringView("red"), Qt::CaseInsensitive) == 0)
            p.severityRed = true;
        else if (value.compare(QLatin1StringView("yellow"), Qt::CaseInsensitive) == 0)
            p.severityRed = false;
        else
            return QStringLiteral("severity must be yellow or red, not \"%1\"")
                .arg(value.toString());
        return {};
    }
    return QStringLiteral("unknown key \"%1\" (a flag takes expected, severity and persistence)")
        .arg(key.toString());
}

QString Parser::liveKey(QStringView key, QStringView value) {
    if (key.compare(QLatin1StringView("stale_after"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("unknown key \"%1\" ([live] takes stale_after)").arg(key.toString());
    const std::optional<double> v = number(value);
    if (!v)
        return QStringLiteral("\"%1\" is no number").arg(value.toString());
    // Zero and negative values are refused.
    if (*v <= 0)
        return QStringLiteral("stale_after must be a number of seconds above 0");
    m_file.limits.staleAfterSeconds = *v;
    return {};
}

Result<LimitsFile> parseFile(QStringView text, const QString& fileName) {
    // A new Parser for each text, so line numbers and duplicate checks start over for every file.
    return Parser(fileName).parse(text);
}

// The file's text; a file that is not there gives `missing` true and no error.
Result<QString> readText(const QString& path, bool& missing) {
    missing = false;
    const FileStatus status = fileStatus(path);
    // A missing file is flagged apart from other errors: readLimitsFiles skips it, while
    // readLimitsFile reports it with this message.
    if (!status.exists) {
        missing = true;
        return Result<QString>::failure(QStringLiteral("No such file or directory"));
    }
    QFile file;
    QString error;
    if (!openFile(file, path, QIODevice::ReadOnly, error))
        return Result<QString>::failure(error);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<QString>::failure(file.errorString());
    return {decodeIniText(bytes), {}};
}

} // namespace

Result<Limits> parseLimits(QStringView text, const QString& fileName) {
    Result<LimitsFile> file = parseFile(text, fileName);
    // The parsed limits and the error are passed on together, so a caller must check the error.
    return {std::move(file.value.limits), std::move(file.error)};
}

Result<Limits> readLimitsFile(const QString& path) {
    bool missing = false;
    const Result<QString> text = readText(path, missing);
    if (!text.ok())
        return Result<Limits>::failure(QStringLiteral("%1: %2").arg(path, text.error));
    return parseLimits(text.value, path);
}

Result<Limits> readLimitsFiles(const QStringList& paths) {
    Limits limits;
    for (const QString& path : paths) {
        bool missing = false;
        const Result<QString> text = readText(path, missing);
        if (missing)
            continue;
        if (!text.ok())
            return Result<Limits>::failure(QStringLiteral("%1: %2").arg(path, text.error));
        Result<LimitsFile> file = parseFile(text.value, path);
        if (!file.ok())
            return Result<Limits>::failure(file.error);
        // Parameters the file did not name keep what earlier files set, and the stale time changes
        // only if [live] appeared.
        for (std::size_t i = 0; i < limits.parameters.size(); ++i)
            if (file.value.given[i])
                limits.parameters[i] = file.value.limits.parameters[i];
        if (file.value.liveGiven)
            limits.staleAfterSeconds = file.value.limits.staleAfterSeconds;
    }
    // With no file read, this is a default-constructed Limits.
    return {limits, {}};
}

QString programLimitsPath(const QString& programDirectory) {
    return programDirectory + QStringLiteral("/limits.ini");
}

QString userLimitsPath() {
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config when that is not set.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/savrel3-decoder/limits.ini");
}

QStringList limitsPaths(const QString& programDirectory) {
    // Read in this order, the user's file is read last, so its sections replace the program
    // folder's.
    return {programLimitsPath(programDirectory), userLimitsPath()};
}
