#pragma once

#include "kvt/Output.h"

#include <QString>
#include <QStringList>
#include <optional>

// The command line as given: the command, its words and every option.
struct KvtArguments
{
    QString command;
    QStringList words; // the command's arguments after its name
    bool help = false;
    bool version = false;
    OutputFormat format = OutputFormat::Text;
    bool verbose = false;

    // Connection; empty: what the window saved in the data folder.
    QString port;
    QString mode;
    QString baud;
    QString parity;
    QString stopBits;
    QString timeout;
    QString series;
    QString address;
    QString dataFolder;
    bool fast = false;
    QString turnaround;
    QString gap;

    // Command options.
    QString watch;
    QString hold;
    QString out;
    QString in;
    QString codes;
    QString bauds;
    QString framings;
    QString addresses;
    bool first = false;
    bool dryRun = false;
    bool defaults = false;
    bool noRetry = false;
    bool force = false;
    // The bus monitor.
    QString seconds;
    QString capture;
    QString read;
    QString slave;
    QString function;
    bool failures = false;
};

// Splits the command line (without the program name). Throws KvtError (bad usage) for an
// unknown option or an option without its value.
KvtArguments ParseArguments(const QStringList &arguments);

// Runs kvt; returns the exit status. `programFolder` is where the executable lies (the
// data folder is found from it). Messages go to stderr, results to stdout.
int RunKvt(const QStringList &arguments, const QString &programFolder);

// The usage text of a command, or of kvt as a whole for an empty name.
QString UsageText(const QString &command);
