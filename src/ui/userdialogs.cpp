/*
 * Implements the platform side of the window's dialog interface. Most methods build a modal Qt
 * dialog parented to the stored window pointer, run it with exec(), and turn a cancel or an empty
 * selection into std::nullopt. The open dialogs share chooseToRead, which applies the common
 * filters and starts in the folder given by setStartFolder when that is an existing directory. The
 * save dialogs start from a suggested path, taking its folder and preselecting its file name. The
 * base class's archive range choice always answers nothing.
 */
#include "userdialogs.h"

#include "programinfo.h"

#include "ui/archivedialog.h"
#include "ui/modemdialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

// The order matters: the first filter is the one selected when the dialog opens, so log files show
// first.
QStringList openFileFilters() {
    // Each file is read as what its content shows, so the filters only help finding files.
    // "*.*" would hide names without a dot on Linux; "All Files" means every file.
    return {QStringLiteral("Log Files (*.kss)"), QStringLiteral("Text Files (*.txt)"),
            QStringLiteral("SatNOGS Frames (*.csv *.txt)"),
            QStringLiteral("gr-satellites KISS (*.kiss *.kss)"), QStringLiteral("All Files (*)")};
}

namespace {

// Files of the kinds the program reads (one, or several), chosen in `folder` when it is one.
std::optional<QStringList> chooseToRead(QWidget* parent, const QString& title,
                                        QFileDialog::FileMode mode, const QString& folder) {
    QFileDialog dialog(parent, title);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(openFileFilters());
    // An empty string, a missing path or a path to a file is ignored, and the dialog picks its own
    // start folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
    // A cancel and an accept with nothing selected both give nullopt, so callers never receive an
    // empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}

} // namespace

std::optional<QStringList> PlatformDialogs::chooseFiles() {
    return chooseToRead(m_parent, {}, QFileDialog::ExistingFiles, startFolder());
}

std::optional<QString> PlatformDialogs::chooseChartFile(const QString& suggested) {
    QFileDialog dialog(m_parent, QStringLiteral("Save Chart As"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters{QStringLiteral("PNG Image (*.png)"),
                              QStringLiteral("PDF Document (*.pdf)")};
    dialog.setNameFilters(filters);
    // For example, a suggested "pass.PDF" selects the PDF filter and suffix pdf; any other name,
    // including one without an ending, starts as PNG.
    const bool pdf = suggested.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    dialog.selectNameFilter(filters.at(pdf ? 1 : 0));
    dialog.setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
    // A name typed without its ending gets the one of the type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, filters](const QString& filter) {
                         // The lambda holds its own copy of the filter list and a reference to the
                         // dialog, which lives on the stack until exec() returns. Choosing the
                         // second filter switches the default suffix to pdf, and any other filter
                         // switches it to png.
                         dialog.setDefaultSuffix(filter == filters.at(1) ? QStringLiteral("pdf")
                                                                         : QStringLiteral("png"));
                     });
    const QFileInfo start(suggested);
    // The folder is used only when it exists, but the file name is preselected in either case.
    if (start.absoluteDir().exists())
        dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

void PlatformDialogs::showMessage(const QString& text, const QString& title, MessageIcon icon) {
    // An empty title falls back to programTitle, and any icon other than Information shows no
    // icon.
    QMessageBox box(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        title.isEmpty() ? QString::fromUtf8(programTitle) : title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

std::optional<ModemChoice> PlatformDialogs::chooseModem(const ModemChoice& last) {
    ModemDialog dialog(last, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

std::optional<QString> PlatformDialogs::chooseLogToFollow() {
    const std::optional<QStringList> chosen = chooseToRead(
        m_parent, QStringLiteral("Follow Log"), QFileDialog::ExistingFile, startFolder());
    // chooseToRead never returns an empty list, so first() always has an element here.
    if (!chosen)
        return std::nullopt;
    return chosen->first();
}

std::optional<QString> PlatformDialogs::chooseRecording(const QString& suggested) {
    QFileDialog dialog(m_parent, QStringLiteral("Record Live Session"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The session is appended to an existing log: nothing is replaced, so nothing to confirm.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({QStringLiteral("Log Files (*.kss)"), QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("kss"));
    const QFileInfo start(suggested);
    if (start.absoluteDir().exists())
        dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> PlatformDialogs::chooseLimitsFile() {
    QFileDialog dialog(m_parent, QStringLiteral("Load Limits"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(
        {QStringLiteral("Limits files (*.ini)"), QStringLiteral("All files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

// This base default shows no dialog. A chooser that does not override it, such as one used in
// tests, answers as if the user cancelled.
std::optional<ArchiveChoice> UserDialogs::chooseArchiveRange(const std::vector<Pass>&) {
    return std::nullopt;
}

std::optional<ArchiveChoice> PlatformDialogs::chooseArchiveRange(const std::vector<Pass>& passes) {
    ArchiveDialog dialog(passes, QDateTime::currentDateTimeUtc(), m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

std::optional<QStringList> PlatformDialogs::chooseFilesToImport() {
    // This is the same chooser as chooseFiles, allowing several existing files, but with its own
    // title.
    return chooseToRead(m_parent, QStringLiteral("Import into Archive"), QFileDialog::ExistingFiles,
                        startFolder());
}
