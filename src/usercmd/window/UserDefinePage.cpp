/*
 * Builds the user command page: a grid whose cells stay locked until a click allows typing, and a
 * side panel with the mode and read/write choices, select-all, the row buttons and a run-state
 * label. A delegate draws the selection cells as pictures and fits each typed editor to the stored
 * width. Key presses on the grid and in open editors pass through the page's event filter, which
 * applies the column's key rule and the code page check. Cell clicks decide whether typing is
 * allowed and toggle the selection, and the row buttons forward to the row edit helpers.
 */
#include "usercmd/window/UserDefinePage.h"

#include "ui/window/CharacterFilter.h"
#include "ui/window/StringGrid.h"
#include "modbus/FrameCodec.h"
#include "usercmd/window/RadioGroup.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserCommandRows.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace UserCommandGrid;

namespace {
// Draws the "Select" column as check-box pictures and gives typed cells an editor that
// holds no more than the stored list keeps and passes its keys through the page's filter.
class UserCommandDelegate : public QStyledItemDelegate
{
public:
    explicit UserCommandDelegate(UserDefinePage *page) : QStyledItemDelegate(page), m_page(page) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The title row and every column except Select are painted as ordinary text.
        if (index.column() != SelectColumn || index.row() == 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const bool selected = index.data().toString() == QLatin1String(Selected);
        // Any text other than "Yes", empty included, shows the unchecked picture.
        const QPixmap &picture = selected ? m_page->checkedImage() : m_page->uncheckedImage();
        const QRect cell = option.rect;
        // Either picture is centred using the checked picture's logical size.
        const QSize size = m_page->checkedImage().deviceIndependentSize().toSize();
        // The base colour is painted first, so a selection highlight does not show around the
        // picture.
        painter->fillRect(cell, option.palette.base());
        // A cell at left 100 that is 93 wide, with a picture 13 wide, gives (100+100+93-13)/2 =
        // 140.
        const int left = (cell.left() + cell.left() + cell.width() - size.width()) / 2;
        const int top = (cell.top() + cell.top() + cell.height() - size.height()) / 2;
        painter->drawPixmap(left, top, picture);
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            // Limits typing to the stored field width, for example 254 for the command column.
            line->setMaxLength(StoredWidth(index.column()));
            // What is pasted is filtered as typed keys are.
            line->setValidator(new CharacterFilter(
                [page = m_page, column = index.column()](QChar c) {
                    // AcceptsKey lets the backspace key through, but a backspace character in
                    // pasted text is refused.
                    return c != QChar(8) && page->AcceptsCharacter(column, c);
                },
                line));
            // Keys typed in an open editor reach the page's eventFilter, so the editor drops the
            // same keys the grid does.
            line->installEventFilter(m_page);
        }
        return editor;
    }

private:
    UserDefinePage *m_page;
};
} // namespace

UserDefinePage::UserDefinePage(QWidget *parent) : QWidget(parent)
{
    StringGrid1 = new StringGrid(ColumnCount, InitialRowCount, this);
    StringGrid1->setColumnWidths({93, 117, 122, 203, 148, 64});
    StringGrid1->setItemDelegate(new UserCommandDelegate(this));
    // Cells start locked; each click decides whether typing may begin in that column.
    StringGrid1->setCellsEditable(false);
    // Keys on the grid itself pass through the page's filter before the grid sees them.
    StringGrid1->installEventFilter(this);
    connect(StringGrid1, &StringGrid::cellClicked, this, &UserDefinePage::StringGrid1Click);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(StringGrid1, 1);
    layout->addWidget(buildListControls());
}

QWidget *UserDefinePage::buildListControls()
{
    auto *panel = new QWidget(this);
    auto *column = new QVBoxLayout(panel);
    UMODE = new RadioGroup(QStringLiteral("UMODE"), {QStringLiteral("Function mode"), QStringLiteral("Command mode")},
                           panel);
    RadioGroup1 = new RadioGroup(QString(), {QStringLiteral("Read"), QStringLiteral("Write")}, panel);
    SelectAll = new QCheckBox(QStringLiteral("SelectAll"), panel);
    Ustradd = new QPushButton(QStringLiteral("New"), panel);
    ustrdel = new QPushButton(QStringLiteral("Delete"), panel);
    ustrinsert = new QPushButton(QStringLiteral("Insert"), panel);
    RunNote = new QLabel(panel);
    RunNote->setWordWrap(true);
    for (QWidget *w : std::initializer_list<QWidget *>{UMODE, RadioGroup1, SelectAll, Ustradd, ustrdel, ustrinsert})
        column->addWidget(w);
    column->addWidget(RunNote);
    column->addStretch(1);

    connect(UMODE, &RadioGroup::clicked, this, &UserDefinePage::UMODEClick);
    connect(SelectAll, &QCheckBox::clicked, this, &UserDefinePage::SelectAllClick);
    connect(Ustradd, &QPushButton::clicked, this, &UserDefinePage::UstraddClick);
    connect(ustrdel, &QPushButton::clicked, this, &UserDefinePage::ustrdelClick);
    connect(ustrinsert, &QPushButton::clicked, this, &UserDefinePage::ustrinsertClick);
    return panel;
}

bool UserDefinePage::CommandMode() const
{
    // Index 1 is "Command mode".
    return UMODE->ItemIndex() == 1;
}

bool UserDefinePage::ReadChosen() const
{
    // Index 0 is "Read".
    return RadioGroup1->ItemIndex() == 0;
}

void UserDefinePage::setCheckBoxPictures(const QPixmap &unchecked, const QPixmap &checked)
{
    m_uncheckedImage = unchecked;
    m_checkedImage = checked;
    // Repaints the grid so the Select column shows the new pictures at once.
    StringGrid1->viewport()->update();
}

void UserDefinePage::setListEditable(bool editable)
{
    for (QWidget *w : std::initializer_list<QWidget *>{StringGrid1, Ustradd, ustrdel, ustrinsert})
        w->setEnabled(editable);
}

void UserDefinePage::StringGrid1Click(int row, int column)
{
    // Row 0 is the title and is never edited or toggled.
    if (row < 1)
        return;
    // Editability is set for the whole grid on every click, from the mode, the read choice and the
    // column clicked.
    StringGrid1->setCellsEditable(CellEditable(CommandMode(), ReadChosen(), column));
    if (column == SelectColumn)
        StringGrid1->setCells(column, row, ToggledSelection(StringGrid1->Cells(column, row)));
}

bool UserDefinePage::StringGrid1KeyPress(const QKeyEvent &key) const
{
    const QString text = key.text();
    // Keys without a character (arrows, Delete) and the editing keys Tab, Enter and Escape
    // are not filtered.
    if (text.size() != 1)
        return true;
    const QChar c = text.at(0);
    if (c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(27))
        return true;
    // The grid's current column decides, since that is the cell receiving the key.
    return AcceptsCharacter(StringGrid1->Col(), c);
}

bool UserDefinePage::AcceptsCharacter(int column, QChar c) const
{
    // A character must pass both the column's key rule and the table's code page. The decimal
    // separator is fetched on every call.
    return AcceptsKey(column, c, DecimalSeparator::ReadDecimalSeparator()) && m_storable.holds(c);
}

bool UserDefinePage::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows a rejected key; every other event continues to the usual handling.
    if (event->type() == QEvent::KeyPress && !StringGrid1KeyPress(*static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void UserDefinePage::UMODEClick()
{
    // The read/write choice can only be changed in function mode.
    RadioGroup1->setEnabled(!CommandMode());
}

void UserDefinePage::SelectAllClick()
{
    // The state of the box after the click chooses the direction.
    SetAllSelected(*StringGrid1, SelectAll->isChecked());
}

void UserDefinePage::UstraddClick()
{
    // Passing RowCount clamps the new row to the end, so "New" always appends a row.
    InsertRowAfter(*StringGrid1, StringGrid1->RowCount());
}

void UserDefinePage::ustrdelClick()
{
    // DeleteGridRow does nothing when the current row is the title or out of range.
    DeleteGridRow(*StringGrid1, StringGrid1->Row());
}

void UserDefinePage::ustrinsertClick()
{
    // The new row goes under the current row; with the cursor on the title row, the new row
    // becomes row 1.
    InsertRowAfter(*StringGrid1, StringGrid1->Row());
}
