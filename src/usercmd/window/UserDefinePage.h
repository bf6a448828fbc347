#pragma once

#include "dbf/DbfQuery.h"

#include <QPixmap>
#include <QWidget>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class RadioGroup;
class StringGrid;

// The third page ("User's Define"): the user command list with its mode, read/write
// choice and the buttons that shape the list. The sequence runner reads it.
class UserDefinePage : public QWidget
{
    Q_OBJECT
public:
    explicit UserDefinePage(QWidget *parent = nullptr);

    StringGrid *StringGrid1;
    RadioGroup *UMODE;       // "Function mode", "Command mode"
    RadioGroup *RadioGroup1; // "Read", "Write"
    QCheckBox *SelectAll;
    QPushButton *Ustradd;    // "New"
    QPushButton *ustrdel;    // "Delete"
    QPushButton *ustrinsert; // "Insert"
    // Where a running sequence stands and how the last one ended.
    QLabel *RunNote;

    bool CommandMode() const;
    bool ReadChosen() const;
    // The pictures the "Select" column shows for "Yes" and for anything else.
    void setCheckBoxPictures(const QPixmap &unchecked, const QPixmap &checked);
    const QPixmap &checkedImage() const { return m_checkedImage; }
    const QPixmap &uncheckedImage() const { return m_uncheckedImage; }
    // While a sequence runs the list keeps its shape: grid and row buttons are locked.
    void setListEditable(bool editable);

    // The characters the stored list can keep (the user command table's code page): the
    // cells take no other, typed or pasted.
    void setStorableText(DbfCodePage codePage) { m_storable = codePage; }
    DbfCodePage storableText() const { return m_storable; }
    bool AcceptsCharacter(int column, QChar c) const;

    void StringGrid1Click(int row, int column);
    // Returns false when the key is dropped.
    bool StringGrid1KeyPress(const QKeyEvent &key) const;
    void UMODEClick();
    void SelectAllClick();
    void UstraddClick();
    void ustrdelClick();
    void ustrinsertClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildListControls();

    QPixmap m_uncheckedImage;
    QPixmap m_checkedImage;
    DbfCodePage m_storable;
};
