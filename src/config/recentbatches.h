#pragma once
// The batches opened last, newest first, for File > Open Recent and the folder the open-file
// dialog starts in. Kept with QSettings in the user's configuration folder
// ($XDG_CONFIG_HOME/savrel3-decoder/savrel3-decoder.conf), never beside the program, and read
// anew each time, so windows started one after the other share the list.

#include <QList>
#include <QString>
#include <QStringList>

class RecentBatches {
public:
    static constexpr int limit = 8;

    // Newest first; each batch as its files in batch order.
    QList<QStringList> batches() const;
    // Puts `batch` first; the same batch further down goes, and the oldest beyond the limit.
    void add(const QStringList& batch);
    void clear();
    // The folder of the newest batch's last file ("" without one).
    QString lastFolder() const;

private:
    void store(const QList<QStringList>& batches);
};
