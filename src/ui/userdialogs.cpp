#include "userdialogs.h"

#include "programinfo.h"

#include <QFileDialog>
#include <QMessageBox>

QStringList openFileFilters() {
    // Each file is read as what its content shows, so the filters only help finding files.
    // "*.*" would hide names without a dot on Linux; "All Files" means every file.
    return {QStringLiteral("Log Files (*.kss)"), QStringLiteral("Text Files (*.txt)"),
            QStringLiteral("SatNOGS Frames (*.csv *.txt)"),
            QStringLiteral("gr-satellites KISS (*.kiss *.kss)"), QStringLiteral("All Files (*)")};
}

std::optional<QStringList> PlatformDialogs::chooseFiles() {
    QFileDialog dialog(m_parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(openFileFilters());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

void PlatformDialogs::showMessage(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        title.isEmpty() ? QString::fromUtf8(programTitle) : title, text, QMessageBox::Ok, m_parent);
    box.exec();
}
