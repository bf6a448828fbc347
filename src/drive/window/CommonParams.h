#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

class DbfQuery;
class ParamPage;
class QLineEdit;
class TInputBox;
struct WindowState;

// The six common parameter fields of the first page (frequency, acceleration and
// deceleration time, jog frequency and jog ramps). A click prepares the parameter's row of
// the table silently, as if it had been selected on the parameter page, and opens the
// modify dialog with the field's text as the value to write. The row is looked up by its
// code: an imported table may hold more or fewer rows than a series table.
class CommonParams : public QObject
{
    Q_OBJECT
public:
    // One field: the parameter it stands for and the caption beside it.
    struct Field
    {
        const char *codeChars;
        const char *caption;
    };
    static constexpr Field Fields[6] = {{"113", "Frequency"},     {"114", "Acc Time"},    {"115", "Dec Time"},
                                        {"124", "Jog Frequency"}, {"125", "Jog AccTime"}, {"126", "Jog Dec Time"}};

    // Row (from 0) of the first record of the open table whose code is a letter followed
    // by `codeChars`; empty when the table is closed or has no such record.
    static std::optional<int> FindParameterRow(const DbfQuery &query, const QString &codeChars);

    // `edits` are Edit9 to Edit14, in that order.
    CommonParams(WindowState &shared, DbfQuery &query, ParamPage &page, TInputBox &dialog, QList<QLineEdit *> edits,
                 QObject *parent = nullptr);

    std::function<bool()> DriveSeriesSelected;

    void Edit9Click() { FieldClick(0); }
    void Edit10Click() { FieldClick(1); }
    void Edit11Click() { FieldClick(2); }
    void Edit12Click() { FieldClick(3); }
    void Edit13Click() { FieldClick(4); }
    void Edit14Click() { FieldClick(5); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FieldClick(int field);
    void PrepareRow(int row);

    WindowState &m_shared;
    DbfQuery &m_query;
    ParamPage &m_page;
    TInputBox &m_dialog;
    QList<QLineEdit *> m_edits;
};
