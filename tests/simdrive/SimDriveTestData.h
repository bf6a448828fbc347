/*
 * Supplies the data for the simulated-drive tests. One helper gives a twelve-row sample that
 * covers every row shape the tables hold: "--" limits, a maximum that names another code, and a
 * comma decimal. Another builds a list of any length with codes and raw values that can be
 * predicted. A third turns hex text into the bytes of an expected frame.
 */
#pragma once

#include "SimDrive.h"
#include "SimDriveBus.h"
#include "SimParameterTable.h"

#include <QByteArray>
#include <vector>

// A small drive parameter set with every kind of row the tables have.
inline std::vector<simdrive::SimParameter> sampleParameters()
{
    using simdrive::parameterFromRow;
    // Rows keep the table's text form, so each of the five fields passes through parameterFromRow
    // exactly as a table cell would.
    struct Row { const char *code, *name, *min, *max, *value; int decimals; };
    const Row rows[] = {
        {"F103", "Rated power", "0.40", "650.00", "7.50", 2},
        {"F104", "Rated voltage", "0", "480", "380", 0},
        {"F105", "Reserved", "--", "--", "0", 0},
        {"F111", "Maximum frequency", "50.00", "400.00", "50.00", 2},
        {"F113", "Target frequency", "0.00", "F111", "40.00", 2},
        {"F114", "Acceleration time", "0.1", "3000.0", "10.0", 1},
        {"F115", "Deceleration time", "0.1", "3000.0", "10.0", 1},
        {"F124", "Jog frequency", "0.00", "F111", "5.00", 2},
        {"F125", "Jog acceleration time", "0.1", "3000.0", "2.0", 1},
        {"F126", "Jog deceleration time", "0.1", "3000.0", "2.0", 1},
        {"F639", "Copy code", "--", "--", "12", 0},
        {"FA05", "PID proportional gain", "0.0", "100.0", "1,5", 1},
    };
    std::vector<simdrive::SimParameter> list;
    // Every row here must be accepted by parameterFromRow, because its result is dereferenced
    // without a check.
    for (const Row &r : rows)
        list.push_back(*parameterFromRow(r.code, r.name, r.min, r.max, r.value, r.decimals));
    return list;
}

// n plain parameters F100, F101, ... (index 0..99 per group, then the next group),
// raw value = 10 x their position.
inline std::vector<simdrive::SimParameter> numberedParameters(int n)
{
    std::vector<simdrive::SimParameter> list;
    for (int i = 0; i < n; ++i) {
        // For example, i = 150 gives group 2 and index 50, so the code is F250; i = 72 gives F172,
        // with raw value 720.
        const QString code = QStringLiteral("F%1%2").arg(1 + i / 100).arg(i % 100, 2, 10, QChar('0'));
        list.push_back(*simdrive::parameterFromRow(code, "Parameter", "0", "60000", QString::number(10 * i), 0));
    }
    return list;
}

inline QByteArray hex(const char *text)
{
    // Expected frames are written as hex text, such as "010A0F00", and compared as the bytes it
    // spells.
    return QByteArray::fromHex(text);
}
