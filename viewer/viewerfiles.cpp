/*
 * Runs the common path for saving a file: ask for a name, call the caller's save function, and
 * show its error text in a warning box if it returns false. savePlotPng() fits that function's
 * contract and serves the windows that save a plot.
 */
#include "viewerfiles.h"

#include "filedialogs.h"
#include "plotview.h"
#include "prompts.h"

#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>

bool savePlotPng(PlotView &plot, const QString &path, QString *error)
{
    const QPixmap image = plot.grab();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image.toImage())) {
        if (error) *error = writer.errorString();
        // Gives up the partial image. QSaveFile replaces an existing file only in commit(), so the
        // old one survives.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

void reportFileProblem(MessageSink &boxes, const QString &text)
{
    BoxRequest box;
    box.icon = BoxIcon::Warning;
    box.title = QStringLiteral("dialtrace");
    box.text = text;
    boxes.ask(box);
}

void saveChosenFile(QWidget *parent, const ViewerServices &services,
                    const FileDialogRequest &request,
                    const std::function<bool(const QString &path, QString *error)> &save)
{
    if (!services.dialogs) return;
    const QString path = services.dialogs->saveFileName(parent, request);
    if (path.isEmpty()) return;
    QString error;
    // The save runs even without a message sink; boxes only decides whether a failure is shown.
    if (!save(path, &error) && services.boxes)
        reportFileProblem(*services.boxes, QStringLiteral("无法写入文件 %1：%2").arg(path, error));
}
