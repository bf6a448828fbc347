/*
 * Shows a DbfQuery as a flat, read-only Qt table. Rows come from the query's record count, and
 * columns come from a cached copy of its visible field names. The constructor connects the query's
 * open, close, result-reset and visible-fields signals to a full model reset that reloads that
 * list. It connects the row signal to a dataChanged for one row. Cell text is read from the query
 * on demand through textAt, so the column list is the only data the model keeps.
 */
#include "dbf/DbfQueryModel.h"

#include "dbf/DbfQuery.h"

DbfQueryModel::DbfQueryModel(DbfQuery *query, QObject *parent) : QAbstractTableModel(parent), m_query(query)
{
    connect(query, &DbfQuery::opened, this, &DbfQueryModel::reset);
    connect(query, &DbfQuery::closed, this, &DbfQueryModel::reset);
    connect(query, &DbfQuery::resultReset, this, &DbfQueryModel::reset);
    connect(query, &DbfQuery::visibleFieldsChanged, this, &DbfQueryModel::reset);
    connect(query, &DbfQuery::rowChanged, this, &DbfQueryModel::refreshRow);
    // Signal-to-signal connection: users of the model learn that the current record moved without
    // the model's own data changing.
    connect(query, &DbfQuery::currentChanged, this, &DbfQueryModel::currentRowChanged);
    m_columns = query->visibleFieldNames();
}

DbfQuery *DbfQueryModel::query() const
{
    return m_query;
}

int DbfQueryModel::currentRow() const
{
    // recNo counts from 1 and model rows count from 0, so record 5 is row 4. A destroyed query
    // (the QPointer turns null) or an empty one gives -1.
    return m_query && !m_query->isEmpty() ? m_query->recNo() - 1 : -1;
}

QString DbfQueryModel::fieldName(int column) const
{
    return m_columns.value(column);
}

int DbfQueryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_query ? 0 : m_query->recordCount();
}

int DbfQueryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DbfQueryModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the query's record count at the time of the call.
    if (role != Qt::DisplayRole || !index.isValid() || !m_query || index.row() >= m_query->recordCount()
        || index.column() >= m_columns.size())
        return {};
    try {
        return m_query->textAt(index.row(), m_columns[index.column()]);
    } catch (const std::exception &) {
        return QStringLiteral("?"); // a damaged value must not take the view down while painting
    }
}

QVariant DbfQueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Vertical headers number the rows from 1, the same way recNo counts records.
    if (orientation == Qt::Vertical)
        return section + 1;
    return m_columns.value(section);
}

Qt::ItemFlags DbfQueryModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void DbfQueryModel::reset()
{
    // The column list changes between begin and end, so attached views never see a column count
    // that disagrees with the list.
    beginResetModel();
    m_columns = m_query ? m_query->visibleFieldNames() : QStringList();
    endResetModel();
}

void DbfQueryModel::refreshRow(int row)
{
    // A negative row or an empty column list would give index() invalid indexes, so nothing is
    // emitted then.
    if (row < 0 || m_columns.isEmpty())
        return;
    emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1), {Qt::DisplayRole});
}
