#include "viewerfiles.h"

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
