#pragma once
// How the core tells its host (the window, the command-line decoder, a test) what happened.
// The core never opens a window; every notification has a do-nothing default.

#include <QString>

enum class MessageIcon { None, Information };

class SessionObserver {
public:
    virtual ~SessionObserver() = default;

    // Busy pointer on while a file is read, off again afterwards (also when it could not be
    // opened).
    virtual void busyPointer(bool /*busy*/) {}
    // A file of a batch has been read to its end and closed.
    virtual void fileLoaded() {}
    // A new batch starts: the record count is 0 and the shown values are stale.
    virtual void batchStarted() {}
    // The one-line report of the last command.
    virtual void statusReported(const QString& /*text*/) {}
    // A message the user has to acknowledge; an empty title means the program's own title.
    virtual void userMessage(const QString& /*text*/, const QString& /*title*/,
                             MessageIcon /*icon*/) {}
    // Between the files of a batch and between the blocks of a file: the host may let pending
    // events run (commands included: one that starts another batch or gives this one up ends
    // its reading there).
    virtual void letEventsRun() {}
    // How far a batch has been read: bytes of all its files, before each letEventsRun() within a
    // file.
    virtual void readProgress(qint64 /*bytesRead*/, qint64 /*bytesTotal*/) {}
};
