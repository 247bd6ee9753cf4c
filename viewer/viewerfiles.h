#pragma once

#include <QString>

class FileDialogs;
class MessageSink;
class QWidget;
class PlotView;

// What the tool windows share for files: the dialogs and message boxes as seams, and saving a
// plot as PNG so that an existing file stays whole until the new one is complete.
struct ViewerServices {
    MessageSink *boxes = nullptr;
    FileDialogs *dialogs = nullptr;
    QString encoding = QStringLiteral("GBK"); // the record file's code page
};

// False with the reason in *error when the file cannot be written.
bool savePlotPng(PlotView &plot, const QString &path, QString *error);

// The box of a file that could not be written or read, titled with the program's title.
void reportFileProblem(MessageSink &boxes, const QString &text);
