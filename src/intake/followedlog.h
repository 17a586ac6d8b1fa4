#pragma once
// A KISS log that a recorder is still writing, as a live source (see livesource.h).

#include "intake/livesource.h"

#include <QObject>
#include <QString>

#include <memory>

// A KISS log read as a recorder writes it: first what is there, then what is appended. A file
// watcher tells of changes; a slow poll catches what watchers miss (writes through another
// name, network file systems).
class FollowedLog : public LiveSource {
    Q_OBJECT
public:
    explicit FollowedLog(const QString& path, QObject* parent = nullptr);
    ~FollowedLog() override;

    QString name() const override;
    Stamps stamps() const override { return Stamps::FromLog; }
    void start() override;
    void stop() override;

    // Looks for new bytes, a truncation or a rename now (the watcher and the poll call it).
    void check();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
