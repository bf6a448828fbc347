#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>

// How results are written to stdout: aligned text for people, JSON or CSV for programs.
enum class OutputFormat { Text, Json, Csv };

// A table of results: one key and title per column, rows of texts. Text output pads the
// columns (and is empty without rows); JSON writes an array of objects keyed by the column
// keys; CSV a header line and one line a row.
class OutputTable
{
public:
    struct Column
    {
        QString key;   // JSON key and CSV header
        QString title; // text heading
    };

    explicit OutputTable(QList<Column> columns) : m_columns(std::move(columns)) {}
    void addRow(const QStringList &cells) { m_rows.append(cells); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    QString render(OutputFormat format) const;

    // One row on its own, for output that streams (JSON Lines, one CSV line, text with
    // the column widths given).
    QString renderRow(OutputFormat format, const QStringList &cells, const QList<int> &widths = {}) const;
    QString renderHeader(OutputFormat format, const QList<int> &widths = {}) const;

private:
    QList<Column> m_columns;
    QList<QStringList> m_rows;
};

QString CsvField(const QString &text);

// Progress of long work on stderr: a bar redrawn in place on a terminal, otherwise a
// plain line at every tenth of the work; from the third step on with the time the rest
// will take at the pace so far.
class Progress
{
public:
    Progress(const QString &what, int total);
    void step(int done);
    void finish();

private:
    QString m_what;
    int m_total;
    bool m_terminal;
    int m_lastTenth = -1;
    bool m_drawn = false;
    QElapsedTimer m_clock;
};

void WriteOut(const QString &text);
void WriteErr(const QString &text);
