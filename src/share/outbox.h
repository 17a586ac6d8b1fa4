#pragma once
// The outbox: everything the station is to send somewhere (a SiDS server, a time-series
// database) is written here first, and leaves the waiting list only when the destination has
// answered for it. So a run that is killed, loses its power or its internet sends, when started
// again, exactly what was not yet acknowledged: nothing is lost and nothing is sent twice.
//
// One SQLite file (by default outbox.sqlite in the user's data folder), shared by all
// destinations. An item is
//   destination  what it is sent to, as its sender names it ("sids https://...")
//   key          what makes it unique for that destination (a beacon: its frame and time)
//   payload      what is sent (a request body, a line)
// and is waiting, sent (its key remembered, its payload let go) or rejected (kept with the
// destination's answer). Every change is one transaction, written through to the disk before
// it is reported done (write-ahead log, synchronous=FULL): a state once acknowledged survives a
// power cut.

#include "session/result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct OutboxItem {
    QByteArray key;
    QByteArray payload;
};

// An item that waits, with the id it is marked by.
struct WaitingItem {
    std::int64_t id = 0;
    QByteArray key;
    QByteArray payload;
};

struct RejectedItem {
    std::int64_t id = 0;
    QByteArray key;
    QByteArray payload;
    QString answer; // what the destination said
};

struct EnqueueCounts {
    std::uint64_t added = 0;
    std::uint64_t known = 0; // already waiting, sent or rejected: not added again
};

struct OutboxCounts {
    std::uint64_t waiting = 0;
    std::uint64_t sent = 0;
    std::uint64_t rejected = 0;

    bool operator==(const OutboxCounts&) const = default;
};

class Outbox {
public:
    // "savrel3-decoder/outbox.sqlite" in the user's data folder ($XDG_DATA_HOME, by default
    // ~/.local/share).
    static QString defaultPath();

    // Opens the outbox at `path`, making it (and its folder) when missing. A file that is not
    // an outbox of this program, or one of a newer version, is refused and left as it is.
    // Another program writing the outbox is waited for up to busyTimeoutMs.
    static Result<std::unique_ptr<Outbox>> open(const QString& path, int busyTimeoutMs = 5000);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    const QString& path() const { return m_path; }

    // Adds the items for `destination` in their order, in one transaction; an item whose key
    // the destination already has (waiting, sent or rejected) is counted, not added. A failure
    // (a full disk) adds nothing and says why.
    Result<EnqueueCounts> enqueue(const QString& destination, std::span<const OutboxItem> items);

    // The first `limit` items waiting for `destination`, in the order they were added.
    Result<std::vector<WaitingItem>> pending(const QString& destination, int limit) const;

    // The destination took these items: they wait no more, and their keys are remembered.
    Result<> markSent(std::span<const std::int64_t> ids);
    // The destination refused these items for good; they are kept with its answer.
    Result<> markRejected(std::span<const std::int64_t> ids, const QString& answer);

    Result<OutboxCounts> counts(const QString& destination) const;
    // How many items wait for `destination`: counts().waiting, without counting the sent ones,
    // which grow with every beacon the station ever shared.
    Result<std::uint64_t> waiting(const QString& destination) const;
    // The rejected items of `destination`, oldest first.
    Result<std::vector<RejectedItem>> rejected(const QString& destination) const;

private:
    explicit Outbox(QString path);
    Result<> connect(int busyTimeoutMs);
    Result<> mark(std::span<const std::int64_t> ids, int state, const QString& answer);
    QString failure(const QString& why) const;

    QString m_path;
    QString m_connection; // the name of this outbox's Qt database connection
};
