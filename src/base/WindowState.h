#pragma once

#include <QString>

// State that several features share through the main window. One instance lives in the
// main window; features hold it by reference.
struct WindowState
{
    // The locale's decimal separator, read again wherever decimal values are handled,
    // and the one in force when the settings were last stored.
    QString decimalSeparator;
    QString storedDecimalSeparator;
    // Folder of the executable and the data folder.
    QString programFolder;
    QString dataFolder;
    // The slave address box's text when it last passed its check.
    QString savedSlaveAddress;
    // Record offset of the slave address in dspara.dbf (series index + 1).
    int slaveRecordOffset = 1;

    // The parameter row being edited: limits and value with the locale separator, and
    // the code's group digit and index ("103" for F103).
    QString currentParamMin;
    QString currentParamMax;
    QString currentParamValue;
    QString currentParamCode;
    // Set by the common parameters panel: the next row selection opens no dialog.
    bool silentRowSelect = false;
    // The parameter table row that the common parameters panel prepared last.
    int commonParamRow = 0;
};
