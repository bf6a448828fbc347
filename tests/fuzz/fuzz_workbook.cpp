// The workbook readers (.xls through the BIFF reader, .xlsx through the zip reader and our
// XML walk), picked by content as the program picks them.
#include "FuzzInput.h"
#include "clone/WorkbookReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzFile(QStringLiteral("fuzz.xls"),
                                  QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    Workbook::ReadFirstWorksheet(path, 102, 6, QStringLiteral("."));
    return 0;
}
