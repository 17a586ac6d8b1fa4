#pragma once
// What an operation that can fail gives back: its value, and why it failed as one line a person
// can read ("Permission denied"), empty on success. The one shape of failure above the beacon
// layer; the window puts the reason in its status line, the command-line decoder on standard
// error. Some results keep a partial value beside the reason: a log that fails halfway keeps
// the count of what was read.

#include <QString>

#include <utility>

template <typename T = void> struct [[nodiscard]] Result {
    T value{};
    QString error;

    bool ok() const { return error.isEmpty(); }
    static Result failure(QString why, T partial = T{}) {
        return {std::move(partial), std::move(why)};
    }
};

template <> struct [[nodiscard]] Result<void> {
    QString error;

    bool ok() const { return error.isEmpty(); }
    static Result failure(QString why) { return {std::move(why)}; }
};
