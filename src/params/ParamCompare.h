#pragma once

#include "params/WalkRules.h"

#include <QList>
#include <QObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class DbfQuery;
class ParameterWalk;
struct WalkResult;
struct WalkLeftBehind;

// One parameter of the parameter table shown, as a comparison needs it.
struct ShownParameter
{
    QString name;
    QString min;
    QString max;
    QString defaultValue;
};

// A code and the value a file gives it, as the file has it.
struct FileValue
{
    QString code;
    QString value;
};

// One row of a comparison of a drive's parameters with a file or the defaults.
struct CompareRow
{
    enum class DriveState {
        Waiting,     // not read yet
        Read,        // driveRaw holds the drive's value
        NotReadable, // the drive answered FFFF: the parameter may not be read
        Refused,     // no valid reply (an exception reply, or a damaged one) after every try
        NoReply,     // no reply at all after every try
    };

    QString code; // "F103"
    QString name; // from the table shown; empty when the code is not in it
    QString fileValue;
    QString min; // limits from the table shown
    QString max;
    int decimals = 0;
    // The file's value as a register word; empty when it is no number, does not fit a
    // register or has more decimals than the parameter carries (see fileProblem).
    std::optional<unsigned> fileRaw;
    QString fileProblem;
    DriveState drive = DriveState::Waiting;
    unsigned driveRaw = 0;
    // What became of the last write asked for ("written", or why not); empty before.
    QString writeResult;

    bool Differs() const { return drive == DriveState::Read && (!fileRaw || *fileRaw != driveRaw); }
};

// Compares the parameters a file names with the values the drive holds: a function
// table (.dbf, its NOWDATA), a clone workbook's list (code and value), or the DEFAULT
// column of the table shown. The drive is read by the parameter walk, as read all does;
// writes of the file's values go the same way, each through the modify dialog's checks,
// and only for the rows asked for.
class ParamCompare : public QObject
{
    Q_OBJECT

public:
    // Rows read from one file at most; a function table holds a few hundred.
    static constexpr int MaxRows = 2000;

    // `walk` is the one the window's read all and write all run on too.
    explicit ParamCompare(ParameterWalk &walk);

    // The line the drive is looked for on ("COM1, ASCII 9600 7 N 1"), for the message of
    // a walk that found no drive.
    std::function<QString()> LineDescription;

    // The table shown, by code. Leaves the query where it stands.
    static QMap<QString, ShownParameter> ReadShownTable(const DbfQuery &query);
    // CODE and NOWDATA of every row with a code and a value in a function table file.
    // Throws DataError when the file is no such table.
    static QList<FileValue> ReadFunctionTable(const QString &fileName);
    // Codes (column A) and values (column B) of a clone list sheet: the rows below the
    // heading row down to the first empty code.
    static QList<FileValue> CloneSheetValues(const QList<QStringList> &cells);
    static QList<FileValue> DefaultValues(const QMap<QString, ShownParameter> &table);

    // New rows, none read yet; codes that are no parameter codes are left out and counted.
    void SetRows(const QList<FileValue> &values, const QMap<QString, ShownParameter> &table, int seriesIndex);
    const QList<CompareRow> &rows() const { return m_rows; }
    int leftOut() const { return m_leftOut; }

    // Reads every row from the drive `machineIdText` (a slave address, not 0).
    void StartReading(const QString &machineIdText, const QString &separator);
    // Writes the file's value for each row given, in the given order, each after the
    // modify dialog's checks (limits, decimals, register size); a row that fails a check
    // is not written and its writeResult says why. Returns how many writes were queued.
    int StartWriting(const QList<int> &rowIndexes, const QString &machineIdText, const QString &separator,
                     int seriesIndex);
    void Cancel();

    // A comparison's own walk runs (not read all's or write all's).
    bool walking() const { return m_walking; }
    bool writing() const { return m_writing; }
    // Requests settled and due in the walk now running (or last run).
    int done() const { return m_done; }
    int total() const { return m_jobs.size(); }
    // Why the last walk ended early when it found no drive or lost the port; empty else.
    QString stopMessage() const { return m_stopMessage; }

signals:
    // A row changed or the walk moved on; a write's outcome for the log; the walk ended.
    void rowChanged(int row);
    void writeLogged(const QString &line);
    void finished();

private:
    struct Job
    {
        int row;
        QString body;
        unsigned raw = 0; // the value written
    };
    void Walk();
    bool Answered(int job, const QByteArray &reply);
    void GiveUp(const WalkLeftBehind &row);
    void WalkEnded(const WalkResult &result);
    void Log(const CompareRow &row, const QString &outcome);

    ParameterWalk &m_walk;
    QList<CompareRow> m_rows;
    int m_leftOut = 0;
    QString m_separator;
    QList<Job> m_jobs;
    int m_done = 0;
    bool m_walking = false;
    bool m_writing = false;
    QString m_stopMessage;
};
