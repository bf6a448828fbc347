#pragma once

#include <QString>

class CommandContext;

// The handlers of the kvt commands; each returns the exit status or throws KvtError.

// Status and scan (StatusCommands.cpp).
int RunStatus(CommandContext &context);
int RunScan(CommandContext &context);

// One parameter: get and set (ParameterCommands.cpp).
int RunGet(CommandContext &context);
int RunSet(CommandContext &context);

// The whole table: read-all, write-all and compare (TableCommands.cpp).
int RunReadAll(CommandContext &context);
int RunWriteAll(CommandContext &context);
int RunCompare(CommandContext &context);

// Single requests: the run commands and raw (RequestCommands.cpp).
int RunControlCommand(CommandContext &context);
int RunRaw(CommandContext &context);

// The clone module (CloneCommands.cpp).
int RunClone(CommandContext &context);

// The serial ports present (PortsCommands.cpp).
int RunPorts(CommandContext &context);
// Drives at unknown line settings (FindCommands.cpp).
QString FindUsage();
int RunFind(CommandContext &context);
// The bus monitor (MonitorCommands.cpp).
int RunMonitor(CommandContext &context);
