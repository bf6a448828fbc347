#pragma once

#include <QAbstractTableModel>
#include <QPointer>

class DbfQuery;

// Read-only table view of a DbfQuery: one row per result row, one column per
// visible field (header = field name). It follows the query: resets when the
// query opens, closes, grows or changes its visible fields, and refreshes a row
// after it was posted.
class DbfQueryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DbfQueryModel(DbfQuery *query, QObject *parent = nullptr);

    DbfQuery *query() const;
    // Row of the query's current record, -1 when there is none.
    int currentRow() const;
    // Name of the field shown in a column, empty when out of range.
    QString fieldName(int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void currentRowChanged(int row);

private:
    void reset();
    void refreshRow(int row);

    QPointer<DbfQuery> m_query;
    QStringList m_columns;
};
