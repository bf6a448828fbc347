/*
 * Shows the shared query's parameter table in a grid and keeps the grid's current row and the
 * query's current record in step. Moving the grid's current index moves the query, and the query's
 * currentChanged moves the grid back. A mouse-wheel notch on the grid steps the query one record.
 * DriveSeriesExit picks the table file by series, and reopenTable reopens it with
 * ParamTableStatement.
 */
#include "params/ParamPage.h"

#include "app/DbfQuery.h"
#include "app/DbfQueryModel.h"

#include <QCheckBox>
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
// out across every column and not only in the clicked cell.
class CurrentRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // parent() is the grid, because the delegate is created with DBGrid1 as its parent.
        const auto *view = qobject_cast<const QTableView *>(parent());
        // The selected and focus states are removed so the style draws no highlight of its own;
        // the only marking is the fill below.
        opt.state &= ~QStyle::State_Selected;
        opt.state &= ~QStyle::State_HasFocus;
        if (view && view->currentIndex().row() == index.row()) {
            painter->fillRect(opt.rect, QColor(64, 0, 128));
            opt.palette.setColor(QPalette::Text, Qt::white);
        }
        QStyledItemDelegate::paint(painter, opt, index);
    }
};
} // namespace

QString ParamTableStatement(const QString &tableName)
{
    // Rows with a NULL name are left out and the rest come ordered by code, so grid rows follow
    // that order.
    return QStringLiteral("select CODE,NAME,MIN,MAX,DEFAULT,NOWDATA,MODIFY,WRITEABLE from ") + tableName
           + QStringLiteral(" where NAME is not NULL order by CODE ");
}

ParamPage::ParamPage(DbfQuery &query, QWidget *parent) : QWidget(parent), m_query(query)
{
    DBGrid1 = new QTableView(this);
    m_model = new DbfQueryModel(&m_query, this);
    DBGrid1->setModel(m_model);
    DBGrid1->setItemDelegate(new CurrentRowDelegate(DBGrid1));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With no selection, the delegate's fill of the current row is the only highlight.
    DBGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    // The wheel moves the current record itself, one record a notch.
    DBGrid1->viewport()->installEventFilter(this);
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // recNo is one-based and the row zero-based; for example, recNo 3 with row 5 moves
                // by 3. The guard skips the move when the query is already there, so a change made
                // by followCurrentRecord is not sent back.
                if (current.isValid() && current.row() + 1 != m_query.recNo())
                    m_query.moveBy(current.row() + 1 - m_query.recNo());
                // The delegate reads the current index at paint time, so the viewport is repainted
                // to move the highlight.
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
    hints->addStretch();

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(hints);
}

void ParamPage::DriveSeriesExit(int seriesIndex)
{
    m_query.close();
    m_query.setSql(QString());
    // Any other index keeps the previous paramTableName and reopens that table.
    if (seriesIndex == 0)
        paramTableName = QStringLiteral("QX70_L.DBF");
    else if (seriesIndex == 1)
        paramTableName = QStringLiteral("QX70_H.DBF");
    reopenTable();
}

void ParamPage::reopenTable()
{
    m_query.close();
    m_query.setSql(ParamTableStatement(paramTableName));
    m_query.open();
    // Hidden again after every open, since each open shows all fields of the statement.
    m_query.setFieldVisible(QStringLiteral("WRITEABLE"), false);
}

bool ParamPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DBGrid1->viewport() && event->type() == QEvent::Wheel) {
        if (m_query.isOpen()) {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            if (wheel->angleDelta().y() < 0)
                m_query.next();
            else
                m_query.prior();
        }
        // The wheel event is consumed even while the query is closed, so the view never scrolls by
        // wheel. A downward turn (negative y) moves to the next record.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ParamPage::followCurrentRecord(int row)
{
    const QModelIndex current = DBGrid1->currentIndex();
    // Set only when the rows differ, which stops a loop with the currentRowChanged handler. The
    // column is kept, or 0 when there is no current index.
    if (current.row() != row)
        DBGrid1->setCurrentIndex(m_model->index(row, qMax(0, current.column())));
    DBGrid1->viewport()->update();
}
