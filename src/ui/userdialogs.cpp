#include "userdialogs.h"

#include "programinfo.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

std::optional<QStringList> PlatformDialogs::chooseFiles() {
    QFileDialog dialog(m_parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("Log Files (*.kss)"),
                           QStringLiteral("Text Files (*.txt)"),
                           QStringLiteral("All Files (*.*)")});
    if (!startFolder().isEmpty() && QFileInfo(startFolder()).isDir())
        dialog.setDirectory(startFolder());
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
