#pragma once

#include <QString>

#include <functional>

class FileDialogs;
struct FileDialogRequest;
class MessageSink;
class QWidget;
class PlotView;

// What the tool windows share for files: the dialogs and message boxes as seams, and saving a
// plot as PNG so that an existing file stays whole until the new one is complete.
struct ViewerServices {
    MessageSink *boxes = nullptr;
    FileDialogs *dialogs = nullptr;
    QString encoding = QStringLiteral("GBK"); // the record file's code page
    QString auditFile;                        // the trail of changes made to transmitters
    QString auditKeyFile;                     // its key, when the trail is keyed
    QString auditHeadFile;                    // where its head is kept, when it is
};

// False with the reason in *error when the file cannot be written.
bool savePlotPng(PlotView &plot, const QString &path, QString *error);

// The box of a file that could not be written or read, titled with the program's title.
void reportFileProblem(MessageSink &boxes, const QString &text);

// Asks where to save with `request` and saves there with `save`; a file that cannot be written
// is reported as "无法写入文件 PATH：REASON". Nothing is saved when the dialog is cancelled.
void saveChosenFile(QWidget *parent, const ViewerServices &services,
                    const FileDialogRequest &request,
                    const std::function<bool(const QString &path, QString *error)> &save);
