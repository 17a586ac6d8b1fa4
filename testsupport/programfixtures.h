#pragma once
// Fixtures of the tests that run one of our programs as a user would: what a run left behind,
// and the options a help text or a manual page names.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace fixture {

// A finished run of a program; exitCode -1 when it did not end normally in time.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The options a text names: words of letters and "-" after "-" or "--", not inside a word.
inline QStringList optionsIn(const QString& text) {
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
    QStringList options;
    for (auto it = option.globalMatch(text); it.hasNext();)
        options.append(it.next().captured());
    options.sort();
    options.removeDuplicates();
    return options;
}

} // namespace fixture
