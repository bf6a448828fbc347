// The libgsf headers come first: glib's headers use names that Qt defines as macros.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include "clone/WorkbookWriter.h"

#include <QHash>
#include <cstdint>
#include <vector>

namespace Workbook {

namespace {

// Record types of the BIFF8 format.
enum RecordType : uint16_t {
    RecEof = 0x000A,
    RecDateMode = 0x0022,
    RecCodePage = 0x0042,
    RecWindow1 = 0x003D,
    RecFont = 0x0031,
    RecContinue = 0x003C,
    RecBoundSheet = 0x0085,
    RecSst = 0x00FC,
    RecLabelSst = 0x00FD,
    RecExtSst = 0x00FF,
    RecXf = 0x00E0,
    RecDimensions = 0x0200,
    RecWindow2 = 0x023E,
    RecStyle = 0x0293,
    RecBof = 0x0809,
};

// Largest data part of one record. The SST's 8-byte head leaves 8216 bytes for strings in its
// first record, and the string table goes on in CONTINUE records past this size.
constexpr int MaxRecordData = 8224;
// Every LABELSST cell points at this format. It is the 16th XF record BuildBiff8Stream writes, so
// it must follow any change to how many style formats come before it.
constexpr uint16_t CellXfIndex = 15; // the first cell format after the 15 style formats
// Streams below this size would go to the compound document's small-block area, which
// some readers handle poorly; Excel pads its own workbook streams the same way.
constexpr int MinimumStreamSize = 4096;

// Appends little-endian integers: u16(0x1234) adds 0x34 then 0x12, and u32 writes its low half
// first. Bits above the written width are cut off.
class ByteWriter
{
public:
    QByteArray bytes;
    void u8(unsigned v) { bytes.append(char(v & 0xFF)); }
    void u16(unsigned v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void raw(const QByteArray &b) { bytes.append(b); }
};

// Collects the whole workbook stream. record() returns the offset of each record's 4-byte header,
// so a field can be filled in later with patchU32, as the BOUNDSHEET position is.
class RecordStream
{
public:
    QByteArray stream;

    // The length field holds 16 bits. Every record built in this file keeps its data within
    // MaxRecordData bytes.
    int record(uint16_t type, const QByteArray &data)
    {
        const int at = int(stream.size());
        ByteWriter header;
        header.u16(type);
        header.u16(unsigned(data.size()));
        stream.append(header.bytes);
        stream.append(data);
        return at;
    }
    // Overwrites four bytes little-endian at `at`, which must lie inside the stream.
    void patchU32(int at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            stream[at + i] = char((v >> (8 * i)) & 0xFF);
    }
};

// True when every UTF-16 unit is at most 0xFF, so the text can be stored at one byte per
// character; an empty text fits.
bool FitsOneByteEncoding(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

// Encodes characters from `from` to `from + count`, either as low bytes or as 16-bit units. With
// highByte false the caller must have checked FitsOneByteEncoding, since u8 keeps only the low 8
// bits.
QByteArray EncodedChars(const QString &text, int from, int count, bool highByte)
{
    ByteWriter w;
    for (int i = from; i < from + count; ++i) {
        if (highByte)
            w.u16(text[i].unicode());
        else
            w.u8(text[i].unicode());
    }
    return w.bytes;
}

// The data part of a BOF record; BuildBiff8Stream writes two, each opening a part that an EOF
// closes.
QByteArray Bof(uint16_t substreamType)
{
    ByteWriter w;
    w.u16(0x0600); // BIFF8
    w.u16(substreamType);
    w.u16(0x0DBB); // build
    w.u16(0x07CC); // year
    w.u32(0x00000000);
    w.u32(0x00000006); // lowest version that can read the file
    return w.bytes;
}

QByteArray Font()
{
    ByteWriter w;
    w.u16(200);    // 10 points
    w.u16(0);      // no attributes
    w.u16(0x7FFF); // automatic colour
    w.u16(400);    // normal weight
    w.u16(0);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    const QByteArray name("Arial");
    // The name length in characters, then a flag byte of 0, so the characters follow one byte
    // each.
    w.u8(unsigned(name.size()));
    w.u8(0);
    w.raw(name);
    return w.bytes;
}

// All formats use font 0 and the General number format. They differ only in being a style or a
// cell format and in the attribute byte.
QByteArray Xf(bool styleFormat, unsigned attributeFlags)
{
    ByteWriter w;
    w.u16(0);                             // font
    w.u16(0);                             // number format "General"
    w.u16(styleFormat ? 0xFFF5 : 0x0001); // locked; a style format has no parent
    w.u8(0x20);                           // general alignment, bottom
    w.u8(0);
    w.u8(0);
    w.u8(attributeFlags);
    w.u32(0);                             // no borders
    w.u32(0);
    w.u16(0x20C0);                        // automatic pattern colours
    return w.bytes;
}

QByteArray Window1()
{
    ByteWriter w;
    for (unsigned v : {0x01E0u, 0x005Au, 0x3FCFu, 0x2A4Eu, 0x0038u, 0u, 0u, 1u, 0x0258u})
        w.u16(v);
    return w.bytes;
}

// The one-byte length stays valid because CheckContent limits the name to 31 characters. The flag
// byte says whether each following character takes two bytes.
QByteArray BoundSheet(const QString &name, bool highByte)
{
    ByteWriter w;
    w.u32(0); // stream position of the sheet, patched once known
    w.u8(0);  // visible
    w.u8(0);  // worksheet
    w.u8(unsigned(name.size()));
    w.u8(highByte ? 1 : 0);
    w.raw(EncodedChars(name, 0, int(name.size()), highByte));
    return w.bytes;
}

// The shared string table, split into SST and CONTINUE records as the format requires:
// a string whose characters do not fit goes on in the next record, which starts with
// the string's encoding flag again.
struct SharedStrings
{
    // strings holds each distinct text once, in first-seen order, and indexOf maps a text to its
    // position there. references counts every add call, duplicates included, and goes into the SST
    // head.
    QStringList strings;
    QHash<QString, uint32_t> indexOf;
    uint32_t references = 0;

    // Adding "a", "b", "a" returns 0, 1, 0 and leaves two strings with references 3.
    uint32_t add(const QString &text)
    {
        ++references;
        auto it = indexOf.constFind(text);
        if (it != indexOf.constEnd())
            return it.value();
        const auto index = uint32_t(strings.size());
        indexOf.insert(text, index);
        strings.append(text);
        return index;
    }

    // Strings per EXTSST bucket: at least 8, and few enough buckets for one record.
    int bucketSize() const
    {
        // Each bucket entry takes 8 bytes after the 2-byte EXTSST head, so maxBuckets is (8224 -
        // 2) / 8 = 1027. 100 strings give buckets of 8, and 20000 strings give (20000 + 1026) /
        // 1027 = 20.
        const int maxBuckets = (MaxRecordData - 2) / 8;
        return std::max(8, int((strings.size() + maxBuckets - 1) / maxBuckets));
    }

    void write(RecordStream &out) const
    {
        // records[0] becomes the SST itself and later entries become CONTINUE records; the SST
        // starts with the reference count and the number of distinct strings.
        std::vector<QByteArray> records(1);
        ByteWriter first;
        first.u32(references);
        first.u32(uint32_t(strings.size()));
        records[0] = first.bytes;

        // Where each bucket's first string starts: which record, and the byte offset within that
        // record's data.
        struct Position { size_t record; int offset; };
        std::vector<Position> bucketStarts;
        const int bucket = bucketSize();

        for (int s = 0; s < strings.size(); ++s) {
            const QString &text = strings[s];
            const bool highByte = !FitsOneByteEncoding(text);
            const int charSize = highByte ? 2 : 1;
            // The header and at least one character stay together.
            const int headerNeed = 3 + (text.isEmpty() ? 0 : charSize);
            // If the 3-byte head and the first character would not fit, the string starts a fresh
            // record. With 8222 bytes used, a one-byte string needs 4 and moves on.
            if (records.back().size() + headerNeed > MaxRecordData)
                records.emplace_back();
            // The bucket start is taken after any move to a new record, so it points at the
            // string's head.
            if (s % bucket == 0)
                bucketStarts.push_back({records.size() - 1, int(records.back().size())});
            ByteWriter header;
            header.u16(unsigned(text.size()));
            header.u8(highByte ? 1 : 0);
            records.back().append(header.bytes);
            int done = 0;
            while (done < text.size()) {
                // room counts whole characters, so for two-byte text a single free byte at the end
                // stays unused.
                int room = (MaxRecordData - int(records.back().size())) / charSize;
                // A full record makes the text go on in a CONTINUE record, which must begin with
                // the encoding flag again; that byte leaves MaxRecordData - 1 for characters.
                if (room == 0) {
                    records.emplace_back();
                    records.back().append(char(highByte ? 1 : 0));
                    room = (MaxRecordData - 1) / charSize;
                }
                // A 20000-character one-byte string that opens a new record puts 8221 characters
                // there, 8223 in the next and the last 3556 in a third.
                const int n = std::min(room, int(text.size()) - done);
                records.back().append(EncodedChars(text, done, n, highByte));
                done += n;
            }
        }

        // Records are written only after every string is placed, because EXTSST needs each
        // record's stream offset.
        std::vector<int> recordStarts;
        for (size_t i = 0; i < records.size(); ++i)
            recordStarts.push_back(out.record(i == 0 ? RecSst : RecContinue, records[i]));

        ByteWriter ext;
        ext.u16(unsigned(bucket));
        for (const Position &p : bucketStarts) {
            // The stream offset of the string is its record's start, plus the 4-byte record
            // header, plus its offset in the data. The 16-bit field is the same offset counted
            // from the record header.
            ext.u32(uint32_t(recordStarts[p.record] + 4 + p.offset));
            ext.u16(unsigned(4 + p.offset));
            ext.u16(0);
        }
        out.record(RecExtSst, ext.bytes);
    }
};

// Runs before anything is built, so refused content throws WorkbookContentError and yields no
// stream. The 31-character name limit also keeps BoundSheet's one-byte length valid.
void CheckContent(const QString &sheetName, const SheetCells &cells)
{
    if (sheetName.isEmpty() || sheetName.size() > 31)
        throw WorkbookContentError("A worksheet name must have 1 to 31 characters.");
    if (cells.size() > MaxRows)
        throw WorkbookContentError("The list has " + std::to_string(cells.size())
                                   + " rows; an Excel 97-2003 worksheet holds at most 65536.");
    for (int r = 0; r < cells.size(); ++r) {
        if (cells[r].size() > MaxColumns)
            throw WorkbookContentError("An Excel 97-2003 worksheet holds at most 256 columns.");
        for (int c = 0; c < cells[r].size(); ++c) {
            if (cells[r][c].size() > MaxCellLength)
                throw WorkbookContentError("The cell in row " + std::to_string(r + 1) + ", column "
                                           + std::to_string(c + 1)
                                           + " is longer than the 32767 characters a workbook cell holds.");
        }
    }
}

} // namespace

QByteArray BuildBiff8Stream(const QString &sheetName, const SheetCells &cells)
{
    CheckContent(sheetName, cells);

    struct Cell { int row; int column; uint32_t sst; };
    SharedStrings strings;
    std::vector<Cell> written;
    // The sheet's used range is the whole list, empty cells included.
    const int rowCount = int(cells.size());
    int columnCount = 0;
    for (int r = 0; r < cells.size(); ++r) {
        columnCount = std::max(columnCount, int(cells[r].size()));
        for (int c = 0; c < cells[r].size(); ++c) {
            if (!cells[r][c].isEmpty())
                written.push_back({r, c, strings.add(cells[r][c])});
        }
    }

    RecordStream out;
    // The first part holds the workbook-wide records, ending with the sheet entry, the string
    // table and EOF.
    out.record(RecBof, Bof(0x0005));
    ByteWriter codePage;
    codePage.u16(0x04B0); // strings are stored as Unicode
    out.record(RecCodePage, codePage.bytes);
    out.record(RecWindow1, Window1());
    out.record(RecDateMode, QByteArray(2, '\0'));
    for (int i = 0; i < 4; ++i)
        out.record(RecFont, Font());
    // Style formats 0 to 14 come first: format 0 without attribute flags, the other 14 with the
    // same flags. The cell format that takes index CellXfIndex follows them.
    for (int i = 0; i < 15; ++i)
        out.record(RecXf, Xf(true, i == 0 ? 0x00 : 0xF4));
    out.record(RecXf, Xf(false, 0x00));
    ByteWriter style;
    style.u16(0x8000); // built-in style on format 0
    style.u8(0);       // "Normal"
    style.u8(0xFF);
    out.record(RecStyle, style.bytes);
    // Its offset is kept so the sheet's stream position can be filled in once the sheet part
    // begins.
    const int boundSheetAt = out.record(RecBoundSheet, BoundSheet(sheetName, !FitsOneByteEncoding(sheetName)));
    strings.write(out);
    out.record(RecEof, {});

    // +4 skips the record header to the position field that BoundSheet wrote as 0. The value is
    // the offset where the sheet's BOF is written next.
    out.patchU32(boundSheetAt + 4, uint32_t(out.stream.size()));
    out.record(RecBof, Bof(0x0010));
    // First row 0, then the row count, which is one past the last row index, then first column 0,
    // the column count and a reserved 0. An empty list gives 0 and 0.
    ByteWriter dimensions;
    dimensions.u32(0);
    dimensions.u32(uint32_t(rowCount));
    dimensions.u16(0);
    dimensions.u16(unsigned(columnCount));
    dimensions.u16(0);
    out.record(RecDimensions, dimensions.bytes);
    // Cells go out in the order they were collected: row by row, left to right.
    for (const Cell &cell : written) {
        ByteWriter w;
        w.u16(unsigned(cell.row));
        w.u16(unsigned(cell.column));
        w.u16(CellXfIndex);
        w.u32(cell.sst);
        out.record(RecLabelSst, w.bytes);
    }
    ByteWriter window2;
    for (unsigned v : {0x06B6u, 0u, 0u, 0x0040u, 0u, 0u, 0u, 0u, 0u})
        window2.u16(v);
    out.record(RecWindow2, window2.bytes);
    out.record(RecEof, {});

    // A short stream gets zero bytes after its final EOF; a 1200-byte stream gets 2896.
    if (out.stream.size() < MinimumStreamSize)
        out.stream.append(QByteArray(MinimumStreamSize - out.stream.size(), '\0'));
    return out.stream;
}

QByteArray BuildXlsFile(const QString &sheetName, const SheetCells &cells)
{
    // Content is checked and the stream built before the library is started, so a content error
    // creates no gsf objects.
    const QByteArray stream = BuildBiff8Stream(sheetName, cells);
    InitLibrary();

    // Every gsf object made here is released with g_object_unref on each path, and the memory
    // output is read only after the container is closed.
    GsfOutput *memory = gsf_output_memory_new();
    if (!memory)
        throw WorkbookEngineError("The workbook library could not create its output.");
    GsfOutfile *container = gsf_outfile_msole_new(memory);
    if (!container) {
        g_object_unref(memory);
        throw WorkbookEngineError("The workbook library could not create a compound document.");
    }
    GsfOutput *workbook = gsf_outfile_new_child(container, "Workbook", FALSE);
    // written must hold through the write, closing the child and closing the container. Any
    // failure leaves the file empty and throws after the memory output is released.
    bool written = workbook
                   && gsf_output_write(workbook, size_t(stream.size()), reinterpret_cast<const guint8 *>(stream.constData()));
    if (workbook) {
        // Closing is tried even after a failed write, and "&& written" keeps an earlier failure.
        written = gsf_output_close(workbook) && written;
        g_object_unref(workbook);
    }
    written = gsf_output_close(GSF_OUTPUT(container)) && written;
    g_object_unref(container);
    QByteArray file;
    if (written) {
        // The bytes are copied into the QByteArray before the memory output is released.
        const gsf_off_t size = gsf_output_size(memory);
        file = QByteArray(reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
                          qsizetype(size));
    }
    g_object_unref(memory);
    if (!written)
        throw WorkbookEngineError("The workbook library could not write the compound document.");
    return file;
}

} // namespace Workbook
