#pragma once

#include "kvt/Kvt.h"
#include "kvt/LineSession.h"
#include "kvt/Output.h"

#include <QString>

// What a command works with: the options, else what the window saved.
struct Setup
{
    QString dataFolder;
    QString separator;
    LineSettings line;
    int seriesIndex = -1;
    QString savedAddress;
    OutputFormat format = OutputFormat::Text;
    bool verbose = false;
};

// The data folder, the line, the series and the saved address: each option given, else
// the window's saved choice. Throws KvtError (bad usage) when neither holds one.
Setup ResolveSetup(const KvtArguments &args, const QString &programFolder);

// A whole number typed on the command line; throws KvtError (bad usage) naming `what`
// when it is not one from `low` to `high`.
int ParseNumber(const QString &text, int low, int high, const QString &what);
