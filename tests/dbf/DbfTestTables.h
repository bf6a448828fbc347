#pragma once

// Helpers for the table tests: small tables written with shapelib directly
// (the query layer does not create tables), raw file access, seed copies.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <shapefil.h>

#include <gtest/gtest.h>

#include <vector>

namespace DbfTestTables {

struct Column
{
    const char *name;
    char type; // 'C', 'N' or 'L'
    int width;
    int decimals = 0;
};

// Writes a table at path; an empty cell leaves the field blank.
inline void writeTable(const QString &path, const std::vector<Column> &columns, const std::vector<QStringList> &rows)
{
    const QString created = path + QStringLiteral(".new.dbf");
    DBFHandle handle = DBFCreate(QFile::encodeName(created).constData());
    ASSERT_NE(handle, nullptr) << created.toStdString();
    for (const Column &column : columns) {
        const DBFFieldType type = column.type == 'N' ? (column.decimals ? FTDouble : FTInteger)
                                  : column.type == 'L' ? FTLogical
                                                       : FTString;
        ASSERT_GE(DBFAddField(handle, column.name, type, column.width, column.decimals), 0);
    }
    static char blank[] = "";
    for (int row = 0; row < int(rows.size()); ++row) {
        for (int field = 0; field < int(columns.size()); ++field) {
            const QByteArray cell = rows[row].value(field).toLatin1();
            if (cell.isEmpty())
                DBFWriteAttributeDirectly(handle, row, field, blank);
            else
                DBFWriteAttributeDirectly(handle, row, field, const_cast<char *>(cell.constData()));
        }
    }
    DBFClose(handle);
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(created, path));
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Copies a generated seed table into folder (as targetName when given).
inline void copySeedTable(const QString &name, const QString &folder, const QString &targetName = QString())
{
    const QString source = QDir(QStringLiteral(KV_SEED_DATA_DIR)).filePath(name);
    const QString target = QDir(folder).filePath(targetName.isEmpty() ? name : targetName);
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace DbfTestTables
