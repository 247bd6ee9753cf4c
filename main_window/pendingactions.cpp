// Temporary definitions until the search, selection and read-back land; replaced by them.
#include "mainwindow.h"

void MainWindow::searchClicked() {}
void MainWindow::selectEntry(int) {}
void MainWindow::readBack() {}
