// The help file readers: the #SYSTEM record, the contents and index sitemaps, and the
// archive itself through chmlib and our page reading.
#include "FuzzInput.h"
#include "help/ChmArchive.h"
#include "help/HelpSitemap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t which = input.byte();
    const QByteArray bytes = input.rest();
    switch (which % 3) {
    case 0:
        ParseChmSystem(bytes);
        break;
    case 1:
        ParseSitemap(bytes);
        break;
    default: {
        ChmArchive archive;
        QString error;
        if (archive.open(FuzzFile(QStringLiteral("fuzz.chm"), bytes), &error)) {
            for (const QString &page : archive.pages().mid(0, 8))
                archive.read(page);
        }
        break;
    }
    }
    return 0;
}
