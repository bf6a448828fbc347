/*
 * Builds the clone-module page: a two-column StringGrid whose cells stay read-only until first
 * clicked, six buttons in a grid, four hidden caption-and-field pairs below them and a
 * word-wrapped note. Typed characters reaching the list, its cell editors and the header fields
 * pass through eventFilter, which swallows printable keys ModifyKeyAccepted refuses, except in
 * Edit1. Text that arrives without key presses is held to IsValueCharacter by CharacterFilter
 * validators, which FilteredEditorDelegate puts on each line-edit cell editor and the constructor
 * puts on Edit2, Edit3 and Edit4.
 */
#include "clone/window/ClonePage.h"

#include "ui/window/CharacterFilter.h"
#include "ui/window/StringGrid.h"
#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>

namespace {
// Character rule for pasted or dropped text: code 8 is refused outright, and any other character
// is judged by ModifyKeyAccepted against the decimal separator read at the moment of the check.
bool IsValueCharacter(QChar c)
{
    return c.unicode() != 8 && ModifyKeyAccepted(c, DecimalSeparator::ReadDecimalSeparator());
}

// Gives every cell editor of the list the page's key filter, and filters what is pasted
// or dropped into it the same way.
class FilteredEditorDelegate : public QStyledItemDelegate
{
public:
    // The page is both the delegate's parent, so it owns the delegate, and the event filter given
    // to each editor.
    explicit FilteredEditorDelegate(QObject *filter) : QStyledItemDelegate(filter), m_filter(filter) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor)
            editor->installEventFilter(m_filter);
        // Only an editor that is a QLineEdit gets the validator; any other editor is filtered for
        // keys alone.
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            line->setValidator(new CharacterFilter(IsValueCharacter, line));
        return editor;
    }

private:
    QObject *m_filter;
};
} // namespace

ClonePage::ClonePage(QWidget *parent) : QWidget(parent)
{
    StringGrid2 = new StringGrid(2, 100, this);
    StringGrid2->setColumnWidths({116, 137});
    // A value cut off at the right edge would be read as another number.
    StringGrid2->setMinimumWidth(StringGrid2->WidthShowingEveryColumn());
    // Cells start read-only; the cellClicked connection at the end of the constructor turns
    // editing on.
    StringGrid2->setCellsEditable(false);
    StringGrid2->setItemDelegate(new FilteredEditorDelegate(this));
    StringGrid2->installEventFilter(this);
    Button3 = new QPushButton(QStringLiteral("Enable Clone Module"), this);
    Button7 = new QPushButton(QStringLiteral("Disable Clone Module"), this);
    Button1 = new QPushButton(QStringLiteral("Upload"), this);
    Button2 = new QPushButton(QStringLiteral("Download"), this);
    Button6 = new QPushButton(QStringLiteral("Export"), this);
    Button5 = new QPushButton(QStringLiteral("Import"), this);

    auto *buttons = new QGridLayout;
    buttons->addWidget(Button3, 0, 0);
    buttons->addWidget(Button7, 0, 1);
    buttons->addWidget(Button1, 1, 0);
    buttons->addWidget(Button2, 1, 1);
    buttons->addWidget(Button6, 2, 0);
    buttons->addWidget(Button5, 2, 1);

    // Creates a hidden caption and field pair on the given row of the button grid, with the
    // caption in column 0 and the field in column 1, below the three button rows; each field also
    // passes its keys through eventFilter.
    auto field = [&](QLineEdit *&edit, QLabel *&label, const QString &caption, int row) {
        label = new QLabel(caption, this);
        edit = new QLineEdit(this);
        edit->installEventFilter(this);
        label->hide();
        edit->hide();
        buttons->addWidget(label, row, 0);
        buttons->addWidget(edit, row, 1);
    };
    field(Edit1, PackageNumberLabel, QStringLiteral("Package Number:"), 3);
    field(Edit2, CopyCodeLabel, QStringLiteral("Copy Code:"), 4);
    field(Edit3, VoltageLabel, QStringLiteral("Voltage:"), 5);
    field(Edit4, PowerLabel, QStringLiteral("Power"), 6);
    // Edit1 gets no validator, matching its exemption in eventFilter.
    for (QLineEdit *edit : {Edit2, Edit3, Edit4})
        edit->setValidator(new CharacterFilter(IsValueCharacter, edit));
    TransferNote = new QLabel(this);
    TransferNote->setWordWrap(true);
    buttons->addWidget(TransferNote, 7, 0, 1, 2);
    buttons->setRowStretch(8, 1);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(StringGrid2);
    layout->addLayout(buttons, 1);

    // The row and column of the click are dropped: any cell click enables editing for the whole
    // list, and nothing here turns it off again.
    connect(StringGrid2, &QTableWidget::cellClicked, this, [this] { StringGrid2Click(); });
}

void ClonePage::StringGrid2Click()
{
    StringGrid2->setCellsEditable(true);
}

bool ClonePage::eventFilter(QObject *watched, QEvent *event)
{
    // Edit1 holds the package number the transfer computes; it takes no typing rule.
    if (event->type() == QEvent::KeyPress && watched != Edit1) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        // Keys without a printable character (arrows, Enter, Delete) edit or move as usual.
        const bool printable = !text.isEmpty() && text.at(0).isPrint();
        // Returning true swallows the key, so a refused character never reaches the widget.
        if (printable && !ModifyKeyAccepted(text.at(0), DecimalSeparator::ReadDecimalSeparator()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
