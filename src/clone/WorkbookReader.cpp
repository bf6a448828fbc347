// The libgsf headers come first: glib's headers use names that Qt defines as macros.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include "clone/WorkbookReader.h"

#include "base/IsolatedCall.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <freexl.h>
#include <memory>

namespace Workbook {

namespace {

// A worksheet whose stated size would need more cells than this in memory is refused
// before the .xls library allocates them.
constexpr qint64 MaxStatedCells = 4'000'000;
// Parts of an .xlsx package are unpacked into memory; larger parts are refused.
constexpr qint64 MaxPartBytes = 64 * 1024 * 1024;

// ReadFirstWorksheet compares the file's first bytes with these two values: OleSignature selects
// the .xls path, ZipSignature the .xlsx path, and any other start is refused.
const QByteArray OleSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const QByteArray ZipSignature("PK\x03\x04", 4);

// Deleter for the libgsf smart pointers: it drops the GObject reference a libgsf call handed over,
// when the pointer holds one.
struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
using InputPtr = std::unique_ptr<GsfInput, GObjectUnref>;
using InfilePtr = std::unique_ptr<GsfInfile, GObjectUnref>;

// Thrown inside the reader and turned into a ReadResult at its edge.
struct ReadFailure
{
    // The ReadResult status this failure turns into; Damaged always uses NotReadable.
    ReadResult::Status status;
    QString reason;
};

// Every damaged-file case ends here; the throw unwinds the smart pointers and the freexl Closer on
// its way out.
[[noreturn]] void Damaged(const QString &reason)
{
    throw ReadFailure{ReadResult::NotReadable, reason};
}

// Keeps a cell only inside the maxRows x maxColumns window and only when it has text, padding rows
// and cells with empty texts up to it. Text at row 2, column 3 in an empty table adds rows 0, 1
// and 2, and row 2 gets four cells with only the last one set.
void Store(SheetCells &cells, int row, int column, const QString &text, int maxRows, int maxColumns)
{
    if (row < 0 || column < 0 || row >= maxRows || column >= maxColumns || text.isEmpty())
        return;
    while (cells.size() <= row)
        cells.append(QStringList());
    QStringList &line = cells[row];
    while (line.size() <= column)
        line.append(QString());
    line[column] = text;
}

QByteArray ReadWholeInput(GsfInput *input, const QString &what)
{
    // The stated size is checked before allocation, so no part above 64 MB is ever allocated; a
    // negative size means unknown and is refused.
    const gsf_off_t size = gsf_input_size(input);
    if (size < 0 || size > MaxPartBytes)
        Damaged(QStringLiteral("its part %1 is larger than this program reads.").arg(what));
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    gsf_off_t done = 0;
    while (done < size) {
        // Reads in pieces of at most 1 MiB; gsf_input_read returns null when the part ends early,
        // and that case goes to Damaged.
        const size_t chunk = size_t(std::min<gsf_off_t>(size - done, 1 << 20));
        if (!gsf_input_read(input, chunk, reinterpret_cast<guint8 *>(data.data() + done)))
            Damaged(QStringLiteral("its part %1 is damaged or cut short.").arg(what));
        done += gsf_off_t(chunk);
    }
    return data;
}

// ---- Excel 97-2003 (.xls)

uint32_t Le16(const QByteArray &b, qsizetype at)
{
    // Little-endian: bytes 34 12 give 0x1234.
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8;
}

uint32_t Le32(const QByteArray &b, qsizetype at)
{
    // The low word comes first: bytes 78 56 34 12 give 0x12345678.
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// Looks through the workbook stream for worksheet sizes before the .xls library
// allocates a cell table for each of them.
void CheckStatedSheetSizes(const QByteArray &file)
{
    // FALSE means the memory input does not free the bytes of `file`, so `file` must outlive
    // input, container and stream.
    InputPtr input(gsf_input_memory_new(reinterpret_cast<const guint8 *>(file.constData()), file.size(), FALSE));
    if (!input)
        throw ReadFailure{ReadResult::EngineUnavailable, QStringLiteral("the workbook library did not start.")};
    GError *error = nullptr;
    InfilePtr container(gsf_infile_msole_new(input.get(), &error));
    // Only the returned container decides the outcome; the error detail is freed and not reported.
    if (error)
        g_error_free(error);
    if (!container)
        Damaged(QStringLiteral("its compound document structure is damaged."));
    InputPtr stream(gsf_infile_child_by_name(container.get(), "Workbook"));
    // The name of the stream that was found selects the field layout used for the size records
    // below.
    const bool biff8 = bool(stream);
    if (!stream)
        stream.reset(gsf_infile_child_by_name(container.get(), "Book"));
    if (!stream)
        Damaged(QStringLiteral("it holds no Excel workbook."));
    const QByteArray records = ReadWholeInput(stream.get(), QStringLiteral("Workbook"));

    qint64 statedCells = 0;
    // Each record is a 2-byte type and a 2-byte length followed by that many data bytes. A record
    // that runs past the stream ends the scan without a failure.
    for (qsizetype at = 0; at + 4 <= records.size();) {
        const uint32_t type = Le16(records, at);
        const uint32_t length = Le16(records, at + 2);
        const qsizetype data = at + 4;
        if (data + length > records.size())
            break;
        // Record type 0x0200 is read as a worksheet's stated size. In the Workbook layout the rows
        // come from a 32-bit field at offset 4 and the columns from a 16-bit field at 10; in the
        // Book layout both are 16-bit fields, at 2 and 6.
        if (type == 0x0200) {
            qint64 rows = 0;
            qint64 columns = 0;
            if (biff8 && length >= 14) {
                rows = Le32(records, data + 4);
                columns = Le16(records, data + 10);
            } else if (!biff8 && length >= 10) {
                rows = Le16(records, data + 2);
                columns = Le16(records, data + 6);
            }
            // Sizes add up over all sheets: two sheets of 2000 x 1000 make exactly 4,000,000,
            // which is still allowed, and one cell more is refused.
            statedCells += rows * columns;
            if (statedCells > MaxStatedCells)
                Damaged(QStringLiteral("its worksheets claim more cells than this program reads."));
        }
        at = data + length;
    }
}

// Turns freexl's return code into a reason; codes without their own text are passed on with their
// number.
QString XlsErrorText(int code)
{
    switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return QStringLiteral("it needs more memory than is available.");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return QStringLiteral("it holds no Excel workbook.");
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return QStringLiteral("it has no worksheet.");
    default: return QStringLiteral("it is damaged or not an Excel 97-2003 workbook (reader code %1).").arg(code);
    }
}

void ReadXls(const QString &fileName, const QByteArray &file, int maxRows, int maxColumns,
             const QString &decimalSeparator, SheetCells &cells)
{
    // This runs before freexl_open, so an oversized stated sheet is refused before the library
    // allocates its tables.
    CheckStatedSheetSizes(file);

    const void *handle = nullptr;
    const QByteArray path = QFile::encodeName(fileName);
    // freexl opens by path, given in the local file-name encoding, rather than taking the bytes
    // already read.
    int rc = freexl_open(path.constData(), &handle);
    // Closes the handle on every way out, including the ReadFailure throws below. It holds a
    // reference, so it sees the handle that freexl_open wrote.
    struct Closer
    {
        const void *&h;
        ~Closer()
        {
            if (h)
                freexl_close(h);
        }
    } closer{handle};
    // A file freexl cannot find becomes CannotOpen with an empty reason.
    if (rc == FREEXL_FILE_NOT_FOUND)
        throw ReadFailure{ReadResult::CannotOpen, {}};
    if (rc != FREEXL_OK)
        Damaged(XlsErrorText(rc));
    unsigned int password = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
        Damaged(QStringLiteral("it is protected by a password."));
    // Index 0 selects the first worksheet, the only one that is read.
    rc = freexl_select_active_worksheet(handle, 0);
    if (rc != FREEXL_OK)
        Damaged(XlsErrorText(rc));
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK)
        Damaged(XlsErrorText(rc));

    // Cells outside the window are never requested: a 70000-row sheet with maxRows 100 reads rows
    // 0..99 only.
    const unsigned int rowEnd = std::min<unsigned int>(rows, unsigned(maxRows));
    const unsigned short columnEnd = std::min<unsigned short>(columns, (unsigned short)maxColumns);
    for (unsigned int r = 0; r < rowEnd; ++r) {
        for (unsigned short c = 0; c < columnEnd; ++c) {
            FreeXL_CellValue value;
            // A cell freexl cannot return stays empty instead of failing the whole sheet.
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK)
                continue;
            QString text;
            switch (value.type) {
            case FREEXL_CELL_INT: text = QString::number(value.value.int_value); break;
            // Doubles go through NumberText, so 2.5 with separator "," becomes "2,5".
            case FREEXL_CELL_DOUBLE: text = NumberText(value.value.double_value, decimalSeparator); break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            // Dates and times arrive from freexl as text and are kept as that text.
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (value.value.text_value)
                    text = QString::fromUtf8(value.value.text_value);
                break;
            default: break;
            }
            // Store drops empty texts, which also covers the cell types not handled above.
            Store(cells, int(r), int(c), text, maxRows, maxColumns);
        }
    }
}

// ---- Excel 2007 and later (.xlsx)

QByteArray ReadPart(GsfInfile *package, const QString &path)
{
    // Walks the zip folders one path segment at a time; `folder` owns the current sub-folder, so
    // each one is released when the next replaces it or on return.
    InfilePtr folder;
    GsfInfile *current = package;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray name = parts[i].toUtf8();
        GsfInput *child = gsf_infile_child_by_name(current, name.constData());
        // A missing part reads as an empty array, and the callers treat empty as absent.
        if (!child)
            return {};
        if (i + 1 == parts.size()) {
            InputPtr input(child);
            // The last segment is the part itself; it is read whole, under the 64 MB limit.
            return ReadWholeInput(input.get(), path);
        }
        // A middle segment that is not a folder cannot lead any further.
        if (!GSF_IS_INFILE(child)) {
            g_object_unref(child);
            return {};
        }
        folder.reset(GSF_INFILE(child));
        current = folder.get();
    }
    return {};
}

void CheckXml(const QXmlStreamReader &xml, const QString &part)
{
    // A part that stops mid-document gets its own reason; any other XML error is reported with the
    // reader's message.
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        Damaged(QStringLiteral("its part %1 is not well-formed (%2).").arg(part, xml.errorString()));
    if (xml.hasError())
        Damaged(QStringLiteral("its part %1 is cut short.").arg(part));
}

// Only the first <sheet> element is used. Its relationship id is an attribute named id in a
// namespace ending in "relationships"; without one the file is refused, and later sheets are not
// tried.
QString FirstSheetRelationId(const QByteArray &workbookXml)
{
    QXmlStreamReader xml(workbookXml);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("sheet"))
            continue;
        for (const QXmlStreamAttribute &a : xml.attributes()) {
            if (a.name() == QLatin1String("id") && a.namespaceUri().endsWith(QLatin1String("relationships")))
                return a.value().toString();
        }
        Damaged(QStringLiteral("its first worksheet has no reference."));
    }
    // Reached only when no <sheet> was found: an XML error is reported first, otherwise the
    // workbook lists no sheet.
    CheckXml(xml, QStringLiteral("xl/workbook.xml"));
    Damaged(QStringLiteral("it lists no worksheet."));
}

QString ResolveTarget(const QString &target)
{
    QStringList resolved;
    // A target starting with / is taken from the package root, any other from xl/:
    // "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and "../xl/sheet.xml" gives
    // "xl/sheet.xml".
    const QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            resolved.removeLast();
        else if (part != QLatin1String("."))
            resolved.append(part);
        // The walk stops once more than 16 segments have gathered, which bounds the length of the
        // resolved path.
        if (resolved.size() > 16)
            break;
    }
    return resolved.join(QLatin1Char('/'));
}

QString SheetPartOf(const QByteArray &relsXml, const QString &relationId)
{
    QXmlStreamReader xml(relsXml);
    while (!xml.atEnd()) {
        xml.readNext();
        // The Id is matched exactly, and the first matching Relationship wins.
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")
            && xml.attributes().value(QLatin1String("Id")) == relationId)
            return ResolveTarget(xml.attributes().value(QLatin1String("Target")).toString());
    }
    CheckXml(xml, QStringLiteral("xl/_rels/workbook.xml.rels"));
    Damaged(QStringLiteral("the part of its first worksheet is not named."));
}

// Text of the <t> elements inside the element just started, leaving out phonetic runs.
QString InlineText(QXmlStreamReader &xml)
{
    // depth starts at 1 for the element already started and reaches 0 on its end element.
    // phoneticDepth above 0 skips the <t> elements inside <rPh>, so the runs of a rich string are
    // joined without the phonetic ones.
    QString text;
    int phoneticDepth = 0;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // readElementText leaves the reader on the end of <t>, so that element never changes
            // depth.
            if (xml.name() == QLatin1String("t") && phoneticDepth == 0) {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                continue; // the reader stands on the end of <t> now
            }
            ++depth;
            if (xml.name() == QLatin1String("rPh"))
                ++phoneticDepth;
        } else if (xml.isEndElement()) {
            --depth;
            if (xml.name() == QLatin1String("rPh"))
                --phoneticDepth;
        }
    }
    return text;
}

// Each <si> becomes one entry, so shared index 0 picks the first <si>. An absent part gives an
// empty list, and any "s" cell then fails in ReadSheetXml.
QStringList SharedStringsOf(const QByteArray &sstXml)
{
    QStringList strings;
    if (sstXml.isEmpty())
        return strings;
    QXmlStreamReader xml(sstXml);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings.append(InlineText(xml));
    }
    CheckXml(xml, QStringLiteral("xl/sharedStrings.xml"));
    return strings;
}

// "BC12" -> column 54, row 11 (both from 0); false when the reference is not one.
bool ParseCellReference(QStringView ref, int &row, int &column)
{
    qsizetype i = 0;
    int col = 0;
    // At most three letters are read as base-26 digits with A as 1. After three letters the rest
    // must parse as the row, so "ABCD1" fails.
    while (i < ref.size() && ref[i].isLetter() && i < 3) {
        col = col * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
        ++i;
    }
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    // On failure row and column are left untouched, so the caller's defaults stand.
    if (i == 0 || !ok || r < 1)
        return false;
    row = r - 1;
    column = col - 1;
    return true;
}

void ReadSheetXml(const QByteArray &sheetXml, const QStringList &shared, const QString &part, int maxRows,
                  int maxColumns, const QString &decimalSeparator, SheetCells &cells)
{
    QXmlStreamReader xml(sheetXml);
    int row = -1;
    int column = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int r = xml.attributes().value(QLatin1String("r")).toInt(&ok);
            // A row without a usable r attribute follows the previous row.
            row = ok && r >= 1 ? r - 1 : row + 1;
            column = -1;
            if (row >= maxRows)
                return; // rows come in ascending order; nothing below is wanted
        } else if (xml.name() == QLatin1String("c")) {
            // These are the defaults for a cell without a usable reference: the current row and
            // the column after the last cell. The parse result is ignored, so the defaults are
            // kept when it fails.
            int r = row;
            int c = column + 1;
            const QXmlStreamAttributes attributes = xml.attributes();
            ParseCellReference(attributes.value(QLatin1String("r")), r, c);
            row = r;
            column = c;
            const QString type = attributes.value(QLatin1String("t")).toString();
            QString value;
            QString inlineText;
            // Reads up to the cell's own end, taking <v> and <is> wherever they occur inside it.
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                    break;
                if (xml.isStartElement() && xml.name() == QLatin1String("v"))
                    value = xml.readElementText();
                else if (xml.isStartElement() && xml.name() == QLatin1String("is"))
                    inlineText = InlineText(xml);
            }
            QString text;
            // An "s" cell holds an index into the shared texts; an index that is missing or out of
            // range refuses the whole file.
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (!ok || index < 0 || index >= shared.size())
                    Damaged(QStringLiteral("cell %1 refers to a shared text that does not exist.")
                                .arg(attributes.value(QLatin1String("r")).toString()));
                text = shared[index];
            } else if (type == QLatin1String("inlineStr")) {
                text = inlineText;
            } else if (type == QLatin1String("b")) {
                // Boolean cells become TRUE when the value is 1 and FALSE for any other value.
                text = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
                text = value;
            } else {
                // Cells without a type are treated as numbers and rendered again by NumberText, so
                // <v>0.1</v> with "," is stored as "0,1". A value that does not parse is kept as
                // written.
                bool ok = false;
                const double number = value.toDouble(&ok);
                text = ok ? NumberText(number, decimalSeparator) : value;
            }
            // The cell's own reference decides whether Store keeps it; only a <row> element past
            // maxRows stops the reading early.
            Store(cells, r, c, text, maxRows, maxColumns);
        }
    }
    // Reached only when the sheet is read to its end; the early return above skips this check.
    CheckXml(xml, part);
}

void ReadXlsx(const QByteArray &file, int maxRows, int maxColumns, const QString &decimalSeparator,
              SheetCells &cells)
{
    // As in CheckStatedSheetSizes, the memory input does not free the bytes of `file`, which must
    // outlive the package.
    InputPtr input(gsf_input_memory_new(reinterpret_cast<const guint8 *>(file.constData()), file.size(), FALSE));
    if (!input)
        throw ReadFailure{ReadResult::EngineUnavailable, QStringLiteral("the workbook library did not start.")};
    GError *error = nullptr;
    InfilePtr package(gsf_infile_zip_new(input.get(), &error));
    if (error)
        g_error_free(error);
    if (!package)
        Damaged(QStringLiteral("its zip structure is damaged."));

    const QByteArray workbookXml = ReadPart(package.get(), QStringLiteral("xl/workbook.xml"));
    if (workbookXml.isEmpty())
        Damaged(QStringLiteral("it holds no Excel workbook."));
    // Without a relationships part, the first sheet is assumed to be at this usual place.
    QString sheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
    const QByteArray relsXml = ReadPart(package.get(), QStringLiteral("xl/_rels/workbook.xml.rels"));
    // With a relationships part, the target named for the first sheet replaces that default.
    if (!relsXml.isEmpty())
        sheetPart = SheetPartOf(relsXml, FirstSheetRelationId(workbookXml));
    // Shared texts are optional: a missing part gives empty bytes and therefore an empty list.
    const QStringList shared = SharedStringsOf(ReadPart(package.get(), QStringLiteral("xl/sharedStrings.xml")));
    const QByteArray sheetXml = ReadPart(package.get(), sheetPart);
    if (sheetXml.isEmpty())
        Damaged(QStringLiteral("its first worksheet is missing."));
    ReadSheetXml(sheetXml, shared, sheetPart, maxRows, maxColumns, decimalSeparator, cells);
}

// The .xls library trusts the lengths written inside a workbook's records: a damaged file
// can make it copy past its buffers and end the program. It therefore reads in a child
// process, which hands back the cells or the reason; a child that dies or hangs means a
// workbook the program cannot read.
void ReadXlsIsolated(const QString &fileName, const QByteArray &file, int maxRows, int maxColumns,
                     const QString &decimalSeparator, SheetCells &cells)
{
    // The lambda runs in the child process, and the bytes it returns are the answer the parent
    // reads below.
    const std::optional<QByteArray> answer = RunIsolated(
        [&] {
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            try {
                SheetCells read;
                ReadXls(fileName, file, maxRows, maxColumns, decimalSeparator, read);
                // Status, reason and cells are written in this order and read back in the same
                // order below; a failure sends an empty table.
                out << int(ReadResult::Ok) << QString() << read;
            } catch (const ReadFailure &failure) {
                out << int(failure.status) << failure.reason << SheetCells();
            }
            return bytes;
        },
        10000);
    // No answer means that the child died or did not finish.
    if (!answer)
        Damaged(QStringLiteral("it is damaged: the workbook reader failed on it."));
    QDataStream in(*answer);
    int readStatus = ReadResult::NotReadable;
    QString reason;
    SheetCells read;
    in >> readStatus >> reason >> read;
    // A short or garbled answer counts as a failed read.
    if (in.status() != QDataStream::Ok)
        Damaged(QStringLiteral("it is damaged: the workbook reader failed on it."));
    // A failure inside the child is thrown again with its own status and reason, so CannotOpen and
    // EngineUnavailable pass from the child to the caller.
    if (readStatus != ReadResult::Ok)
        throw ReadFailure{ReadResult::Status(readStatus), reason};
    cells = read;
}

} // namespace

QString NumberText(double value, const QString &decimalSeparator)
{
    // Gives up to 15 significant digits in 'g' style, upper-cased so that 1e20 gives "1E+20"; then
    // the dot is swapped, so 0.5 with "," gives "0,5".
    QString text = QString::number(value, 'g', 15).toUpper();
    text.replace(QLatin1Char('.'), decimalSeparator);
    return text;
}

ReadResult ReadFirstWorksheet(const QString &fileName, int maxRows, int maxColumns,
                              const QString &decimalSeparator)
{
    ReadResult result;
    QFile file(fileName);
    // A file that cannot be opened becomes CannotOpen; the reason stays empty when the file does
    // not exist.
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = ReadResult::CannotOpen;
        const QFileInfo info(fileName);
        if (info.isDir())
            result.reason = QStringLiteral("it is a folder.");
        else if (info.exists())
            result.reason = file.errorString() + QLatin1Char('.');
        return result;
    }
    try {
        // The size is checked before the whole file is read into memory.
        if (file.size() > MaxFileBytes)
            Damaged(QStringLiteral("it is larger than the 32 MB this program reads."));
        const QByteArray content = file.readAll();
        file.close();
        // InitLibrary is needed by both readers, and its work runs only once per program.
        InitLibrary();
        // The file's first bytes, not its name, choose the reader.
        if (content.startsWith(OleSignature))
            ReadXlsIsolated(fileName, content, maxRows, maxColumns, decimalSeparator, result.cells);
        else if (content.startsWith(ZipSignature))
            ReadXlsx(content, maxRows, maxColumns, decimalSeparator, result.cells);
        else
            Damaged(QStringLiteral("it is not an Excel workbook."));
    } catch (const ReadFailure &failure) {
        result.status = failure.status;
        result.reason = failure.reason;
        // Cells stored before a failure are dropped, so a failed result carries no partial sheet.
        result.cells.clear();
    }
    return result;
}

} // namespace Workbook
