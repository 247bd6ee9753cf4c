#pragma once

#include "recordtable.h"
#include "viewerfiles.h"

#include <QWidget>

class PlotView;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class RecordTableModel;

// The record viewer: a patrol record file read in the configured code page, its blocks listed,
// the chosen block as a table and as a plot of one channel, CSV of the block or of the file,
// the plot as PNG.
class RecordViewer : public QWidget
{
    Q_OBJECT

public:
    explicit RecordViewer(ViewerServices services, QWidget *parent = nullptr);
    ~RecordViewer() override;

    // Reads a record file; false (after a box) when it cannot be read.
    bool openFile(const QString &path);
    void chooseFile();
    void showBlock(int block);
    void showChannel(int column);

    int blockCount() const { return m_tables.size(); }
    int currentBlock() const { return m_block; }
    const RecordTable *currentTable() const;
    PlotView *plot() const { return m_plot; }
    // The lines the reader skipped, as reported.
    QStringList problems() const { return m_problems; }

    void exportBlock();
    void exportFile();
    void savePlot();

private:
    ViewerServices m_services;
    QString m_path;
    QList<RecordBlockSummary> m_summaries;
    QList<RecordTable> m_tables;
    QStringList m_problems;
    int m_block = -1;
    int m_column = -1;

    QPushButton *m_open;
    QPushButton *m_exportBlock;
    QPushButton *m_exportFile;
    QPushButton *m_savePlot;
    QLabel *m_fileLabel;
    QLabel *m_problemLabel;
    QTableWidget *m_blocks;
    QComboBox *m_channel;
    QTableView *m_table;
    RecordTableModel *m_model;
    PlotView *m_plot;
};
