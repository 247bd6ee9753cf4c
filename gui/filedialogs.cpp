/*
 * Runs a modal Qt file dialog for saving or opening; both public methods go through run(), which
 * returns the chosen path, or empty text on cancel.
 */
#include "filedialogs.h"

#include <QDir>
#include <QFileDialog>

namespace
{
QString run(QWidget *parent, const FileDialogRequest &request, bool save)
{
    QFileDialog dialog(parent, request.title, request.folder, request.filter);
    dialog.setObjectName(save ? QStringLiteral("saveDialog") : QStringLiteral("openDialog"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // ExistingFile refuses a name that is not there, while AnyFile lets a new one be typed for
    // saving.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.selectFile(QDir(request.folder).filePath(request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}
} // namespace

QString QtFileDialogs::saveFileName(QWidget *parent, const FileDialogRequest &request)
{
    return run(parent, request, true);
}

QString QtFileDialogs::openFileName(QWidget *parent, const FileDialogRequest &request)
{
    return run(parent, request, false);
}
