#pragma once

#include "base/ConversionError.h"
#include "base/DataError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

class DbfTable;

// The characters a table's text fields can hold, by the language driver its header names:
// Windows-1252 for the Windows ANSI drivers, Latin-1 for any other. A text is stored only
// when every character has a byte in it; encode never puts "?" in a character's place.
class DbfCodePage
{
public:
    enum class Kind { Latin1, Windows1252 };

    constexpr DbfCodePage() = default;
    constexpr explicit DbfCodePage(Kind kind) : m_kind(kind) {}
    static DbfCodePage ofLanguageDriver(unsigned char id);

    Kind kind() const { return m_kind; }
    QString name() const;
    bool holds(QChar c) const;
    QString decode(QByteArrayView bytes) const;
    // The bytes of `text`; the characters without a byte are left out of them and listed,
    // each once, in *refused.
    QByteArray encode(const QString &text, QString *refused) const;
    // `text` with "?" for each character without a byte, those characters listed, each once,
    // in *refused; for callers that must keep a text they were given rather than lose it.
    QString withQuestionMarks(const QString &text, QString *refused) const;

private:
    Kind m_kind = Kind::Latin1;
};

// One query over the dBASE tables of a data folder: the folder plays the part
// of the database, each .dbf file in it is a table.
//
// Statements (keywords in any case, table and field names matched without
// regard to case):
//   select * from <file>
//   select F1,F2,... from <file> [where F is [not] NULL] [order by F [asc|desc]]
// A file name without extension also finds <name>.dbf. Anything else raises a
// DataError naming the statement.
//
// Values: a blank field is NULL (an invalid QVariant). Character fields read as
// text without trailing blanks, numeric fields as int (no decimals) or double,
// logical fields as bool, date fields as QDate. Text is stored in the table's code page;
// a text with a character the code page lacks is refused with a DataError.
//
// Navigation follows the usual dataset rules: next() on the last row stays
// there and sets eof(), prior() on the first row stays there and sets bof(),
// moveBy(n) from the first row reaches row n + 1 and stops at either end.
//
// Editing: edit(), setValue(), post(). setValue() converts at once, so a value
// that does not fit the field raises there. post() writes the whole record in
// place and syncs the file to disk before it returns. Moving to another row
// while editing posts first; close() and setSql() drop an edit that was not
// posted. A table whose file is not writable (or has no write permission bits)
// can be read; post() then raises a DataError.
//
// A change of more than one record is saved whole: after beginSave(), posts and appends
// change the result only, and commitSave() replaces the file by the whole new table at
// once, so a kill or a power loss leaves the old table or the new one, never a mix.
// Closing without commitSave() drops those changes and leaves the file as it was.
class DbfQuery : public QObject
{
    Q_OBJECT

public:
    explicit DbfQuery(QObject *parent = nullptr);
    ~DbfQuery() override;

    void setFolder(const QString &folder);
    QString folder() const;

    // Closes the query when it is open, then keeps the statement for open().
    void setSql(const QString &statement);
    QString sql() const;

    void open();
    void close();
    bool isOpen() const;
    bool isReadOnly() const;
    // Full path of the file behind the open result; empty when closed.
    QString tablePath() const;

    void first();
    void last();
    void next();
    void prior();
    void moveBy(int distance);
    bool eof() const;
    bool bof() const;
    int recordCount() const;
    int recNo() const; // 1-based position in the result, 0 when empty
    bool isEmpty() const;

    QStringList fieldNames() const;
    bool hasField(const QString &name) const;

    QVariant value(const QString &name) const;
    bool isNull(const QString &name) const;
    // NULL in a numeric field reads as 0; any other field is read as text and
    // converted as a decimal integer, so a blank text field raises the
    // ConversionError for ''.
    int asInteger(const QString &name) const;
    // NULL reads as an empty text; numbers keep their stored digits; logical
    // values read "T" or "F".
    QString asText(const QString &name) const;
    // NULL reads as false; texts "T", "True", "Y", "Yes", "1" and "F",
    // "False", "N", "No", "0" are accepted in any case, others raise.
    bool asBoolean(const QString &name) const;

    // The same readings for any row of the result, without moving to it.
    QVariant valueAt(int row, const QString &name) const;
    QString textAt(int row, const QString &name) const;

    bool isEditing() const;
    void edit();
    // Accepts text, integers, doubles, booleans, dates and NULL. Raises a
    // ConversionError when the value has no form in the field's type and a
    // DataError when it is wider than the field.
    void setValue(const QString &name, const QVariant &value);
    void post();
    // post() without the sync to the disk, for a run of posts that must not wait for the
    // disk each time: the record is in the file at once and reaches the disk at sync(), at
    // the next post() or when the query is closed.
    void postLeavingSync();
    // Syncs what postLeavingSync() wrote; raises a DataError when the disk refuses.
    void sync();
    void cancel();
    // A blank record after the last one, current and in edit; stored by post().
    void append();

    void beginSave();
    bool isSaving() const { return m_saving; }
    // Posts a pending edit and writes the whole table, as changed since beginSave(), over
    // `target` (default: the table's own file, which must be writable). The query then
    // goes on over its own file as before, or is closed when the target was another;
    // raises a DataError naming the file and why
    // when it cannot be written, leaving that file as it was.
    void commitSave(const QString &target = QString());

    // The code page of the open table (Latin-1 when closed).
    DbfCodePage codePage() const;

    // Opaque position of the current record that survives ordering.
    int bookmark() const;
    void gotoBookmark(int bookmark);

    void setFieldVisible(const QString &name, bool visible);
    QStringList visibleFieldNames() const;

signals:
    void opened();
    void closed();
    void currentChanged(int row);
    void rowChanged(int row);
    // The rows of the result changed in number (append, or cancel of one).
    void resultReset();
    void visibleFieldsChanged();

private:
    enum class EditState { Browse, Edit, Append };

    void requireOpen(const char *operation) const;
    void requireCurrentRecord(const char *operation) const;
    int resultFieldIndex(const QString &name) const;
    int tableFieldIndex(const QString &name) const;
    const QByteArray &recordAtRow(int row) const;
    void post(bool syncNow);
    void postIfEditing();
    void moveToRow(int row);

    std::unique_ptr<DbfTable> m_table;
    QString m_folder;
    QString m_sql;
    QVector<int> m_resultFields;     // table field index per result column
    QVector<bool> m_fieldVisible;    // per result column
    QVector<QByteArray> m_records;   // raw records of the file, by physical number
    QVector<int> m_rows;             // physical record number per result row
    int m_row = -1;
    bool m_bof = true;
    bool m_eof = true;
    EditState m_state = EditState::Browse;
    QByteArray m_pending;            // the record being edited, already encoded
    int m_rowBeforeAppend = -1;
    int m_appendRecord = -1;         // physical number the appended record will get
    bool m_saving = false;           // between beginSave() and commitSave()
};
