#pragma once

#include "cliio.h"

#include <QStringList>

// Runs dialtrace-cli with its arguments (the program name first) and returns its exit status.
int runCli(const QStringList &arguments, CliIo &io);
