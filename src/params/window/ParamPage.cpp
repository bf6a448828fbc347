/*
 * Shows the parameter table of the chosen drive series in a grid and ties it to the modify dialog.
 * The grid's current row and the query's current record follow each other both ways: a new current
 * row in the grid moves the query, and the query's `currentChanged` moves the grid. A click or
 * double click in the MODIFY column, or a silent select asked through `silentRowSelect`, copies
 * the current record's code, limits and value into `WindowState`. A click then opens `TInputBox`;
 * a silent select does not. Leaving the series box reopens the query on that series' table. A
 * reopen can be put off until a walk ends. Rows a read all did not read are kept in a set and
 * drawn grey by the delegate.
 */
#include "params/window/ParamPage.h"

#include "dbf/DbfQuery.h"
#include "dbf/DbfQueryModel.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "datafolder/SeriesCatalogue.h"
#include "modbus/FrameCodec.h"
#include "params/window/InputBox.h"
#include "params/ParamRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// Paints the whole current row white on dark violet, so the selected parameter stands
// out across every column and not only in the clicked cell. A row a read all did not
// read has grey italic text (light violet on the current row).
class CurrentRowDelegate : public QStyledItemDelegate
{
public:
    // The delegate is parented to the view, and `paint` finds the view again through `parent()`.
    CurrentRowDelegate(const ParamPage &page, QTableView *view) : QStyledItemDelegate(view), m_page(page) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const auto *view = qobject_cast<const QTableView *>(parent());
        // Selection and focus states are cleared so the style draws no highlight of its own; the
        // current row is the only one.
        opt.state &= ~QStyle::State_Selected;
        opt.state &= ~QStyle::State_HasFocus;
        const bool notRead = m_page.rowNotRead(index.row());
        if (notRead) {
            opt.font.setItalic(true);
            opt.palette.setColor(QPalette::Text, QColor(150, 150, 150));
        }
        // Compared by row only, so every cell of the current row gets the fill.
        if (view && view->currentIndex().row() == index.row()) {
            painter->fillRect(opt.rect, QColor(64, 0, 128));
            opt.palette.setColor(QPalette::Text, notRead ? QColor(190, 170, 230) : QColor(Qt::white));
        }
        QStyledItemDelegate::paint(painter, opt, index);
    }

private:
    const ParamPage &m_page;
};
} // namespace

ParamPage::ParamPage(DbfQuery &query, QWidget *parent) : QWidget(parent), m_query(query)
{
    DBGrid1 = new QTableView(this);
    m_model = new DbfQueryModel(&m_query, this);
    DBGrid1->setModel(m_model);
    DBGrid1->setItemDelegate(new CurrentRowDelegate(*this, DBGrid1));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    // The wheel moves the current record itself, one record a notch.
    DBGrid1->viewport()->installEventFilter(this);
    // Grid rows count from 0 and `recNo` from 1. Grid row 4 with `recNo` 3 moves the query by 4 +
    // 1 - 3 = 2. The check skips a move when the query is already there, which ends the round trip
    // through `followCurrentRecord`. A repaint is needed because the delegate draws the highlight
    // from the current row, with selection turned off.
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid() && current.row() + 1 != m_query.recNo())
                    m_query.moveBy(current.row() + 1 - m_query.recNo());
                DBGrid1->viewport()->update();
            });
    connect(&m_query, &DbfQuery::currentChanged, this, &ParamPage::followCurrentRecord);

    auto *hints = new QVBoxLayout;
    for (const char *text :
         {"Hint:", "1. How to read function's parameters?", "Select functon line and click the  ",
          "corresponding cell in  'MODIFY' column.", "and click 'read' button.",
          "2. How to modify function's parameters?", "Select functon line and click the  ",
          "corresponding cell in  'MODIFY' column.", "and click 'write' button."})
        hints->addWidget(new QLabel(QString::fromLatin1(text), this));
    ReadAll = new QPushButton(QStringLiteral("Read all functions_ok"), this);
    WriteAll = new QPushButton(QStringLiteral("Write all functions_ok"), this);
    CheckBox2 = new QCheckBox(QStringLiteral("Continue when communication errors happen "), this);
    hints->addSpacing(12);
    hints->addWidget(ReadAll);
    hints->addWidget(WriteAll);
    hints->addWidget(CheckBox2);
    WalkProgress = new QLabel(this);
    WalkNote = new QLabel(this);
    WalkNote->setWordWrap(true);
    WalkNote->setMaximumWidth(260);
    hints->addWidget(WalkProgress);
    hints->addWidget(WalkNote);
    CompareFile = new QPushButton(QStringLiteral("Compare with file..."), this);
    CompareDefaults = new QPushButton(QStringLiteral("Compare with defaults"), this);
    hints->addSpacing(12);
    hints->addWidget(CompareFile);
    hints->addWidget(CompareDefaults);
    hints->addStretch();

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(hints);
}

// The click handlers are connected only here, after both pointers are set, because
// `SelectParameterRow` uses them without a check.
void ParamPage::connectModifyDialog(WindowState &shared, TInputBox &dialog)
{
    m_shared = &shared;
    m_dialog = &dialog;
    connect(DBGrid1, &QTableView::clicked, this, &ParamPage::DBGrid1CellClick);
    connect(DBGrid1, &QTableView::doubleClicked, this, &ParamPage::DBGrid1DblClick);
}

void ParamPage::watchSeriesBox(QComboBox *driveSeries)
{
    m_driveSeries = driveSeries;
    // Focus leaving the box reaches `eventFilter`, which reopens the table for the series then
    // shown.
    driveSeries->installEventFilter(this);
}

// The not-read marks are cleared because their row numbers belong to the old table. An index
// outside `KnownDriveSeries` keeps the previous `paramTableName`. WRITEABLE is hidden again after
// each open.
void ParamPage::DriveSeriesExit(int seriesIndex)
{
    clearRowsNotRead();
    m_query.close();
    if (!seriesTableFolder.isEmpty())
        m_query.setFolder(seriesTableFolder);
    m_query.setSql(QString());
    if (seriesIndex >= 0 && seriesIndex < KnownDriveSeries().size())
        paramTableName = KnownDriveSeries()[seriesIndex].tableFile;
    m_query.setSql(ParamTableStatement(paramTableName));
    m_query.open();
    m_query.setFieldVisible(QStringLiteral("WRITEABLE"), false);
}

void ParamPage::markRowsNotRead(const QList<int> &rows)
{
    for (int row : rows)
        m_rowsNotRead.insert(row);
    DBGrid1->viewport()->update();
}

void ParamPage::clearRowNotRead(int row)
{
    // Repaints only when the row was marked.
    if (m_rowsNotRead.remove(row))
        DBGrid1->viewport()->update();
}

void ParamPage::clearRowsNotRead()
{
    m_rowsNotRead.clear();
    DBGrid1->viewport()->update();
}

// Keeps the statement and the current column; with no current index, the column -1 becomes 0.
// Clears a put-off reopen, since this one covers it.
void ParamPage::reopenTable()
{
    m_reopenPutOff = false;
    const QString statement = m_query.sql();
    const int column = qMax(0, DBGrid1->currentIndex().column());
    m_query.close();
    m_query.setSql(statement);
    m_query.open();
    m_query.setFieldVisible(QStringLiteral("WRITEABLE"), false);
    // Re-opening resets the grid; the highlight comes back on the first record, same column.
    if (!m_query.isEmpty())
        DBGrid1->setCurrentIndex(m_model->index(m_query.recNo() - 1, column));
}

void ParamPage::reopenWhenWalkEnds()
{
    m_reopenPutOff = true;
}

// Only a put-off reopen is done here, and the flag is cleared first. A closed or empty table drops
// the reopen. The bookmark is taken before the reopen, which puts the current record on the first
// row, and restored after it.
void ParamPage::reopenPutOffTable()
{
    if (!m_reopenPutOff)
        return;
    m_reopenPutOff = false;
    if (!m_query.isOpen() || m_query.isEmpty())
        return;
    const int bookmark = m_query.bookmark();
    m_query.sync();
    reopenTable();
    m_query.gotoBookmark(bookmark);
}

bool ParamPage::modifyColumnSelected() const
{
    const QModelIndex current = DBGrid1->currentIndex();
    return current.isValid() && m_model->fieldName(current.column()) == QLatin1String("MODIFY");
}

void ParamPage::DBGrid1CellClick(const QModelIndex &)
{
    SelectParameterRow();
}

void ParamPage::DBGrid1DblClick(const QModelIndex &)
{
    SelectParameterRow();
}

// Outside the MODIFY column it returns unless a silent select was asked for. Past that check, each
// way out clears `silentRowSelect`, so a request covers one select. MIN and MAX are used only as a
// pair, with '.' changed to the current separator, so "0.01" with ',' becomes "0,01". The code
// keeps 3 characters from the second, so "F113" gives "113". A silent select fills the dialog's
// fields but does not show it.
void ParamPage::SelectParameterRow()
{
    WindowState &s = *m_shared;
    if (!modifyColumnSelected() && !s.silentRowSelect)
        return;
    if (!m_query.isOpen() || m_query.isEmpty()) {
        s.silentRowSelect = false;
        return;
    }
    if (m_query.asText(QStringLiteral("NAME")) == QLatin1String("Reserved")) {
        s.silentRowSelect = false;
        UiSeam::instance().information(this, QStringLiteral("This parameter is not allowed to read or write!"));
        return;
    }
    s.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
    const QString code = m_query.asText(QStringLiteral("CODE"));
    if (!m_query.isNull(QStringLiteral("MIN")) && !m_query.isNull(QStringLiteral("MAX"))) {
        s.currentParamMin = m_query.asText(QStringLiteral("MIN")).replace(QStringLiteral("."), s.decimalSeparator,
                                                                         Qt::CaseInsensitive);
        s.currentParamMax = m_query.asText(QStringLiteral("MAX")).replace(QStringLiteral("."), s.decimalSeparator,
                                                                         Qt::CaseInsensitive);
    } else {
        s.currentParamMin.clear();
        s.currentParamMax.clear();
    }
    m_dialog->Label3->setText(RangeLabelText(s.currentParamMin, s.currentParamMax));
    m_dialog->ParamName->setText(code.trimmed() + QStringLiteral("  ") + m_query.asText(QStringLiteral("NAME")).trimmed());
    s.currentParamCode = code.mid(1, 3);
    m_dialog->paramRow = m_query.recNo() - 1;
    if (m_query.isNull(QStringLiteral("NOWDATA"))) {
        s.currentParamValue.clear();
    } else {
        s.currentParamValue = m_query.asText(QStringLiteral("NOWDATA"));
        // A stored value's separator is changed to the current one only when the stored separator
        // is known.
        if (!s.storedDecimalSeparator.isEmpty())
            s.currentParamValue.replace(s.storedDecimalSeparator, s.decimalSeparator, Qt::CaseInsensitive);
    }
    m_dialog->InputboxHint->setText(QStringLiteral("Hint:"));
    if (s.silentRowSelect) {
        s.silentRowSelect = false;
        return;
    }
    m_dialog->ShowModal();
}

// With no `tableMayChange` set, leaving the box always reopens the table.
bool ParamPage::eventFilter(QObject *watched, QEvent *event)
{
    // The box's own drop-down list taking the focus is no leaving of the box.
    if (watched == m_driveSeries && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason && (!tableMayChange || tableMayChange()))
        DriveSeriesExit(m_driveSeries->currentIndex());
    // A wheel turned toward the user (negative y) moves to the next record, and any other turn to
    // the prior one. The event is consumed even with the query closed, so the view never scrolls
    // on its own.
    if (watched == DBGrid1->viewport() && event->type() == QEvent::Wheel) {
        if (m_query.isOpen()) {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            if (wheel->angleDelta().y() < 0)
                m_query.next();
            else
                m_query.prior();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// `row` comes from the query and counts from 0. The column is kept, or 0 with none. Setting the
// index fires `currentRowChanged`, whose handler finds the query already on that record and does
// not move it again.
void ParamPage::followCurrentRecord(int row)
{
    const QModelIndex current = DBGrid1->currentIndex();
    if (current.row() != row)
        DBGrid1->setCurrentIndex(m_model->index(row, qMax(0, current.column())));
    DBGrid1->viewport()->update();
}
