// The dBASE reader on a damaged or foreign file: the header is checked before any
// record is read, and every record and field is read as the program reads tables.
#include "FuzzInput.h"
#include "dbf/DbfQuery.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzFile(QStringLiteral("fuzz.dbf"),
                                  QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    DbfQuery query;
    query.setFolder(QFileInfo(path).absolutePath());
    query.setSql(QStringLiteral("select * from fuzz.dbf"));
    try {
        query.open();
        const QStringList names = query.fieldNames();
        query.first();
        for (int row = 0; row < query.recordCount() && row < 64; ++row) {
            for (const QString &name : names) {
                query.asText(name);
                query.isNull(name);
            }
            query.next();
        }
    } catch (const std::exception &) {
        // a file the reader refuses raises the data layer's error, shown to the user
    }
    return 0;
}
