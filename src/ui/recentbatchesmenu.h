#pragma once
// File > Open Recent: the batches opened last, read anew whenever the File menu opens, since
// another window of the program may have added one.

#include <QObject>
#include <QStringList>

class QMenu;

class RecentBatchesMenu : public QObject {
    Q_OBJECT
public:
    // Adds the submenu to `fileMenu` at its end.
    explicit RecentBatchesMenu(QMenu* fileMenu);

    // Puts `batch` first in the list and the menu.
    void add(const QStringList& batch);
    // Empties the list (File > Open Recent > Clear List).
    void clear();
    // The files of the k-th batch (1 = the newest), none when there is no such batch.
    QStringList batch(int k) const;
    // The folder of the newest batch's last file ("" without one).
    QString lastFolder() const;

Q_SIGNALS:
    void batchChosen(int k);

private:
    void fill();

    QMenu* m_menu = nullptr; // MenuFileRecent
};
