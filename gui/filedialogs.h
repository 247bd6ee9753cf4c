#pragma once

#include <QString>

class QWidget;

// What a file dialog of the File menu shows: title, initial folder and name, one filter.
struct FileDialogRequest {
    QString title;
    QString folder;
    QString fileName;
    QString filter; // "文本文件(*.txt)"
};

// The file dialogs as a seam: the chosen full path, or the empty text when cancelled.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    // Asks before overwriting an existing file.
    virtual QString saveFileName(QWidget *parent, const FileDialogRequest &request) = 0;
    // Only an existing file can be chosen.
    virtual QString openFileName(QWidget *parent, const FileDialogRequest &request) = 0;
};

class QtFileDialogs : public FileDialogs
{
public:
    QString saveFileName(QWidget *parent, const FileDialogRequest &request) override;
    QString openFileName(QWidget *parent, const FileDialogRequest &request) override;
};
