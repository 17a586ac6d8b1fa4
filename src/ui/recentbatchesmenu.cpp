/*
 * Builds the File > Open Recent submenu from RecentBatches. It is rebuilt whenever the File menu
 * is about to show, and after each add or clear. An entry carries only its 1-based position k:
 * batchChosen(k) reports it, and batch(k) reads the stored list again, so the files come from the
 * current list, not from the one the menu was built from.
 */
#include "recentbatchesmenu.h"

#include "text/pathtext.h"
#include "config/recentbatches.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>

namespace {

// How wide a batch's folder may be in its entry before its middle is left out.
constexpr int folderWidthPx = 400;

} // namespace

RecentBatchesMenu::RecentBatchesMenu(QMenu* fileMenu)
    : QObject(fileMenu) {
    m_menu = fileMenu->addMenu(QStringLiteral("Open &Recent"));
    m_menu->setObjectName(QStringLiteral("MenuFileRecent"));
    m_menu->setAccessibleName(QStringLiteral("Open Recent"));
    m_menu->setToolTipsVisible(true);
    // The connection is on the parent File menu, not on the submenu, so the entries are rebuilt
    // before the submenu can be opened.
    connect(fileMenu, &QMenu::aboutToShow, this, &RecentBatchesMenu::fill);
    fill();
}

void RecentBatchesMenu::add(const QStringList& batch) {
    RecentBatches().add(batch);
    fill();
}

void RecentBatchesMenu::clear() {
    RecentBatches().clear();
    fill();
}

QStringList RecentBatchesMenu::batch(int k) const {
    const QList<QStringList> batches = RecentBatches().batches();
    // k counts from 1 as in the menu. Zero, negative values and any k past the end give an empty
    // list.
    if (k < 1 || k > batches.size())
        return {};
    return batches.at(k - 1);
}

QString RecentBatchesMenu::lastFolder() const {
    return RecentBatches().lastFolder();
}

void RecentBatchesMenu::fill() {
    m_menu->clear();
    const QList<QStringList> batches = RecentBatches().batches();
    // The submenu's own font is used, so the elided folder width matches what the menu draws.
    const QFontMetrics metrics(m_menu->font());
    for (int k = 1; k <= batches.size(); ++k) {
        const QStringList& files = batches.at(k - 1);
        // first() is safe because batches() never returns a batch with an empty file list.
        const QFileInfo first(files.first());
        // "1 a.kss + 2 more - /data/passes": the file, how many more, and their folder.
        QString label = first.fileName();
        if (files.size() > 1)
            label += QStringLiteral(" + %1 more").arg(files.size() - 1);
        label += QStringLiteral(" - ") +
                 metrics.elidedText(QDir::toNativeSeparators(first.absolutePath()), Qt::ElideMiddle,
                                    folderWidthPx);
        label = readableText(label);
        label.replace(QLatin1Char('&'), QStringLiteral("&&")); // no mnemonic inside a name
        // The leading "&k" gives each entry its mnemonic digit; all ampersands inside the label
        // were doubled just above.
        const QString text = QStringLiteral("&%1 ").arg(k) + label;
        // k is captured by value, so each entry reports its own position.
        QAction* entry = m_menu->addAction(text, this, [this, k] { Q_EMIT batchChosen(k); });
        entry->setObjectName(QStringLiteral("MenuFileRecent%1").arg(k));
        QStringList shown;
        for (const QString& file : files)
            shown.append(readableText(QDir::toNativeSeparators(file)));
        entry->setToolTip(shown.join(QLatin1Char('\n')));
        entry->setStatusTip(shown.join(QStringLiteral("; ")));
    }
    m_menu->addSeparator();
    QAction* clearList =
        m_menu->addAction(QStringLiteral("&Clear List"), this, &RecentBatchesMenu::clear);
    clearList->setObjectName(QStringLiteral("MenuFileRecentClear"));
    // With no batches, Clear List and the whole submenu are disabled. The separator and the Clear
    // List entry are still added.
    clearList->setEnabled(!batches.isEmpty());
    m_menu->menuAction()->setEnabled(!batches.isEmpty());
}
