/*
 * Builds the SQL select statements for the parameter page's tables from one shared field list, and
 * refuses a table file name that holds a blank.
 */
#include "params/ParamTables.h"

#include "base/DataError.h"

namespace {
const QString Fields = QStringLiteral("select CODE,NAME,MIN,MAX,DEFAULT,NOWDATA,MODIFY,WRITEABLE from ");
} // namespace

QString ParamTableStatement(const QString &tableName)
{
    return Fields + tableName + QStringLiteral(" where NAME is not NULL order by CODE ");
}

QString FunctionTableStatement(const QString &tableName)
{
    return Fields + tableName + QStringLiteral(" order by CODE ");
}

void RequireTableFileName(const QString &path, const QString &fileName)
{
    // Only the space character is checked; a tab or other whitespace in the name passes.
    if (fileName.contains(u' '))
        throw DataError(QStringLiteral("The table %1 cannot be opened: a table's file name may not contain blanks.")
                            .arg(path));
}
