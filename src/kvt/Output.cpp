/*
 * Renders OutputTable as aligned text, CSV or JSON, and writes output to stdout and messages to
 * stderr, flushing after each write. render measures every column over all rows and then builds
 * the header and rows through renderRow, which callers can also use on its own to stream one row
 * at a time. Progress draws a bar in place with carriage returns on a terminal; otherwise it
 * writes a line each time another tenth of the work is done.
 */
#include "kvt/Output.h"

#include "params/WalkRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

QString CsvField(const QString &text)
{
    // Quoting is needed only for a comma, a quote, CR or LF; inner quotes are doubled, so a"b
    // becomes "a""b".
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString OutputTable::renderHeader(OutputFormat format, const QList<int> &widths) const
{
    QStringList cells;
    for (const Column &c : m_columns)
        cells << (format == OutputFormat::Text ? c.title : c.key);
    if (format == OutputFormat::Json)
        return QString();
    return renderRow(format, cells, widths);
}

QString OutputTable::renderRow(OutputFormat format, const QStringList &cells, const QList<int> &widths) const
{
    switch (format) {
    case OutputFormat::Json: {
        QJsonObject object;
        for (int c = 0; c < m_columns.size(); ++c)
            object.insert(m_columns[c].key, cells.value(c));
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
    }
    case OutputFormat::Csv: {
        QStringList fields;
        for (int c = 0; c < m_columns.size(); ++c)
            fields << CsvField(cells.value(c));
        return fields.join(u',') + u'\n';
    }
    case OutputFormat::Text: break;
    }
    QString line;
    for (int c = 0; c < m_columns.size(); ++c) {
        const QString cell = cells.value(c);
        const bool last = c == m_columns.size() - 1;
        // Every column except the last is padded to its width and followed by two spaces; with no
        // widths given, a cell is padded to its own length, so only the separator is added.
        line += last ? cell : cell.leftJustified(widths.value(c, cell.size())) + QStringLiteral("  ");
    }
    // This drops trailing blanks, for example when the last cell is empty.
    while (line.endsWith(u' '))
        line.chop(1);
    return line + u'\n';
}

QString OutputTable::render(OutputFormat format) const
{
    if (format == OutputFormat::Json) {
        QJsonArray array;
        for (const QStringList &row : m_rows) {
            QJsonObject object;
            for (int c = 0; c < m_columns.size(); ++c)
                object.insert(m_columns[c].key, row.value(c));
            array.append(object);
        }
        // The whole table is one indented array, and an empty table gives [].
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    }
    // Headings over nothing tell a reader nothing; programs still get the CSV header.
    if (format == OutputFormat::Text && m_rows.isEmpty())
        return QString();
    QList<int> widths;
    for (int c = 0; c < m_columns.size(); ++c) {
        // Text widths start at the title length so headings fit; CSV widths start at 0 and are
        // never used for padding.
        int width = format == OutputFormat::Text ? int(m_columns[c].title.size()) : 0;
        for (const QStringList &row : m_rows)
            width = std::max(width, int(row.value(c).size()));
        widths << width;
    }
    QString text = renderHeader(format, widths);
    for (const QStringList &row : m_rows)
        text += renderRow(format, row, widths);
    return text;
}

// Whether stderr is a terminal is checked once, when the object is built.
Progress::Progress(const QString &what, int total) : m_what(what), m_total(total), m_terminal(isatty(STDERR_FILENO))
{
    m_clock.start();
}

void Progress::step(int done)
{
    // With a total of 0 or less nothing is written, which also avoids dividing by zero below.
    if (m_total <= 0)
        return;
    constexpr int StepsBeforeEstimate = 3;
    // Estimate = elapsed × remaining / done: after 4 s with 4 of 10 done, about 6 s are left. No
    // estimate is shown before the third step or once done reaches the total.
    const QString left = done >= StepsBeforeEstimate && done < m_total
                             ? QStringLiteral(", about %1 left")
                                   .arg(WalkRules::DurationText(m_clock.elapsed() * (m_total - done) / done))
                             : QString();
    if (m_terminal) {
        constexpr int Width = 30;
        // For example, 5 of 20 done fills 30 × 5 / 20 = 7 of the 30 places.
        const int filled = Width * done / m_total;
        // Blanks wipe what a longer time left drew before.
        WriteErr(QStringLiteral("\r%1 [%2%3] %4/%5%6      ")
                     .arg(m_what, QString(filled, u'#'), QString(Width - filled, u'.'))
                     .arg(done)
                     .arg(m_total)
                     .arg(left));
        m_drawn = true;
        return;
    }
    // The tenth runs from 0 to 10; because m_lastTenth starts at -1, the first step always writes
    // a line.
    const int tenth = 10 * done / m_total;
    if (tenth != m_lastTenth) {
        m_lastTenth = tenth;
        WriteErr(QStringLiteral("%1: %2 of %3%4\n").arg(m_what).arg(done).arg(m_total).arg(left));
    }
}

void Progress::finish()
{
    // The bar is drawn without a newline, so finish ends its line only if a bar was drawn.
    if (m_drawn)
        WriteErr(QStringLiteral("\n"));
    m_drawn = false;
}

void WriteOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushing after each write keeps stdout and stderr in order when both go to a terminal, and
    // sends streamed lines down a pipe at once.
    fflush(stdout);
}

void WriteErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}
