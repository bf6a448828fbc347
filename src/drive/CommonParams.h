#pragma once

#include <QList>
#include <QObject>
#include <functional>

class DbfQuery;
class ParamPage;
class QLineEdit;
class TInputBox;
struct WindowState;

// The six common parameter fields of the first page (frequency, acceleration and
// deceleration time, jog frequency and jog ramps). A click prepares the parameter's row of
// the table silently, as if it had been selected on the parameter page, and opens the
// modify dialog with the field's text as the value to write.
class CommonParams : public QObject
{
    Q_OBJECT
public:
    // One field: the parameter it stands for and its row in a series table (from 0).
    struct Field
    {
        const char *codeChars;
        int row;
    };
    static constexpr Field Fields[6] = {{"113", 11}, {"114", 12}, {"115", 13}, {"124", 21}, {"125", 22}, {"126", 23}};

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
