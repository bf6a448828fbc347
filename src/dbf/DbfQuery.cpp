/*
 * Runs a small subset of SELECT statements on dBASE tables in a data folder and edits the records
 * it finds. open() parses the statement, finds the file, checks its header byte by byte
 * (readHeaderLayout) and only then opens it through shapelib with file hooks (DbfTable). All
 * records are then read into m_records, and m_rows maps each result row to a physical record
 * number after deleted, filtered and ordered rows are dealt with. Navigation moves m_row through
 * m_rows. edit() or append() copy a record into m_pending, setValue encodes fields into it, and
 * post writes it through DbfTable and into m_records. A whole-table save runs beginSave and then
 * commitSave, which writes a fresh file image, while DbfCodePage converts field text between
 * Unicode and the table's single-byte code page.
 */
#include "dbf/DbfQuery.h"

#include "base/AtomicFile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <shapefil.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

// ---------------------------------------------------------------------------
// File access for shapelib. The hooks open exactly the file we resolved (the
// library would otherwise only try the spellings "<base>.dbf" and "<base>.DBF"),
// skip the code-page side file, and remember write errors, which the library's
// header update does not report.
namespace {

// Each SAFile handed to shapelib points at one of these. writeError keeps the first errno of a
// failed write or flush, so DbfTable::writeRecord can still report it after the library's own
// calls have returned without saying so.
struct HookFile
{
    FILE *stream = nullptr;
    int writeError = 0;
};

// The hooks get no context pointer, so the path to open, the errno of a failed open and the
// library's last error message pass through this state. openWithHooks sets it. Being thread-local,
// opens on different threads do not mix their values.
thread_local QByteArray t_openTarget;
thread_local int t_openErrno = 0;
thread_local QString t_libraryMessage;

// Valid only for handles created by hookOpen, which every handle of a table opened through
// openWithHooks is.
HookFile *hookFile(SAFile file)
{
    return reinterpret_cast<HookFile *>(file);
}

// Compares without case, so "A.DBF" matches. Names shorter than four characters never match.
bool hasDbfSuffix(const char *name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".dbf") == 0;
}

// The name the library passes in is used only to tell the table from its side files. Any other
// name gets null, which the library treats as a missing file. The file actually opened is always
// t_openTarget. errno is saved at once because later calls may overwrite it.
SAFile hookOpen(const char *name, const char *access)
{
    if (!hasDbfSuffix(name))
        return nullptr;
    FILE *stream = std::fopen(t_openTarget.constData(), access);
    if (!stream) {
        t_openErrno = errno;
        return nullptr;
    }
    return reinterpret_cast<SAFile>(new HookFile{stream, 0});
}

SAOffset hookRead(void *buffer, SAOffset size, SAOffset count, SAFile file)
{
    return std::fread(buffer, size, count, hookFile(file)->stream);
}

// Only the first error is kept. A short write that leaves errno at zero still counts and is
// recorded as EIO.
SAOffset hookWrite(void *buffer, SAOffset size, SAOffset count, SAFile file)
{
    HookFile *target = hookFile(file);
    const SAOffset written = std::fwrite(buffer, size, count, target->stream);
    if (written != count && target->writeError == 0)
        target->writeError = errno ? errno : EIO;
    return written;
}

// fseeko and ftello take off_t, so offsets are not limited to the range of long.
SAOffset hookSeek(SAFile file, SAOffset offset, int whence)
{
    return SAOffset(fseeko(hookFile(file)->stream, off_t(offset), whence));
}

SAOffset hookTell(SAFile file)
{
    return SAOffset(ftello(hookFile(file)->stream));
}

// With buffered streams, a failed flush is where a write error often first shows up, so it is
// recorded like one from hookWrite.
int hookFlush(SAFile file)
{
    HookFile *target = hookFile(file);
    const int result = std::fflush(target->stream);
    if (result != 0 && target->writeError == 0)
        target->writeError = errno;
    return result;
}

// Frees the HookFile made by hookOpen. Any writeError still stored goes with it, so it must be
// read before the library closes the file.
int hookClose(SAFile file)
{
    HookFile *target = hookFile(file);
    const int result = std::fclose(target->stream);
    delete target;
    return result;
}

// Keeps the text for failures that have no errno, such as a refused open or a record the library
// cannot read or write.
void hookError(const char *message)
{
    t_libraryMessage = QString::fromLocal8Bit(message);
}

// The thread-local state is reset first so an error left by an earlier open cannot appear in this
// one's messages. After a failure, t_openErrno is nonzero only if the fopen itself failed.
DBFHandle openWithHooks(const QString &path, const char *access)
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = hookOpen;
    hooks.FRead = hookRead;
    hooks.FWrite = hookWrite;
    hooks.FSeek = hookSeek;
    hooks.FTell = hookTell;
    hooks.FFlush = hookFlush;
    hooks.FClose = hookClose;
    hooks.Error = hookError;
    t_openTarget = QFile::encodeName(path);
    t_openErrno = 0;
    t_libraryMessage.clear();
    return DBFOpenLL(t_openTarget.constData(), access, &hooks);
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ---------------------------------------------------------------------------
// Header check. The library takes the header on trust and would read past its
// buffers on a damaged file, so every length is checked against the file first.

struct DbfField
{
    // Offsets start at 1 because byte 0 of each record is the deletion flag, which open() tests
    // for '*'.
    QString name;
    char type = 'C';
    int width = 0;
    int decimals = 0;
    int offset = 0; // from the start of the record, after the deletion flag
};

struct HeaderLayout
{
    // The header is kept byte for byte so that image() can write a new file with the same field
    // list and only the date and count changed.
    QByteArray header; // the file's bytes before the first record
    qint64 recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    QVector<DbfField> fields;
};

// The file header is 32 bytes, followed by one 32-byte descriptor per field and then the 0x0D
// marker.
constexpr int kFileHeaderSize = 32;
constexpr int kFieldDescriptorSize = 32;
constexpr char kFieldListEnd = 0x0D;

// Only the first byte of the file is checked against this list. Any other value rejects the file
// before the rest is read.
bool isKnownVersion(uchar version)
{
    static const uchar known[] = {0x02, 0x03, 0x04, 0x05, 0x30, 0x31, 0x32, 0x43,
                                  0x63, 0x83, 0x8B, 0x8E, 0xCB, 0xF5, 0xFB};
    return std::find(std::begin(known), std::end(known), version) != std::end(known);
}

bool isNumericType(char type)
{
    return type == 'N' || type == 'F';
}

// strchr also finds the string's terminating NUL, so '\0' needs the extra test to be refused.
bool isKnownFieldType(char type)
{
    return std::strchr("CNFLDMGBIYT@+O", type) != nullptr && type != '\0';
}

// Reads `size` bytes, least significant first. For example, the bytes 0x41 0x01 with size 2 give
// 0x0141 = 321.
quint32 littleEndian(const uchar *bytes, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Every check throws a DataError naming the file, so no damaged length ever reaches shapelib. For
// example, with a C field of width 10 and an N field of width 5, the offsets are 1 and 11 and the
// record length must be 16. With three records and a header length of 97, the file must hold at
// least 97 + 3 × 16 = 145 bytes. Extra bytes after that, such as the 0x1A end byte, are allowed.
HeaderLayout readHeaderLayout(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("The table file %1 cannot be opened: %2.").arg(path, file.errorString()));
    const qint64 fileSize = file.size();
    auto damaged = [&](const QString &why) {
        return DataError(QStringLiteral("The table file %1 is damaged: %2.").arg(path, why));
    };

    const QByteArray head = file.read(kFileHeaderSize);
    if (head.size() < kFileHeaderSize)
        throw damaged(QStringLiteral("it holds only %1 bytes, too few for a table header").arg(head.size()));
    const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
    if (!isKnownVersion(bytes[0]))
        throw damaged(QStringLiteral("it does not start like a dBASE table (first byte %1)")
                          .arg(QString::asprintf("0x%02X", bytes[0])));

    HeaderLayout layout;
    layout.recordCount = littleEndian(bytes + 4, 4);
    layout.headerLength = int(littleEndian(bytes + 8, 2));
    layout.recordLength = int(littleEndian(bytes + 10, 2));
    // 33 is the smallest header length that can hold the 32-byte file header plus the one-byte end
    // marker.
    if (layout.headerLength < kFileHeaderSize + 1)
        throw damaged(QStringLiteral("the header length %1 leaves no room for a field list").arg(layout.headerLength));
    if (layout.headerLength > fileSize)
        throw damaged(QStringLiteral("the header length %1 is larger than the whole file (%2 bytes)")
                          .arg(layout.headerLength)
                          .arg(fileSize));

    // Because headerLength was just checked against the file size, this reads the whole descriptor
    // area, end marker included.
    const QByteArray descriptors = file.read(layout.headerLength - kFileHeaderSize);
    layout.header = head + descriptors;
    int position = 0;
    int offset = 1;
    // Each step either finds the end marker at the start of a descriptor or needs a full 32 bytes
    // for one. Running out of bytes first means the list has no end. Bytes after the marker are
    // kept in the header but not parsed.
    for (;; position += kFieldDescriptorSize) {
        if (position >= descriptors.size())
            throw damaged(QStringLiteral("the field list has no end marker"));
        if (descriptors[position] == kFieldListEnd)
            break;
        if (position + kFieldDescriptorSize > descriptors.size())
            throw damaged(QStringLiteral("the field list has no end marker"));
        const auto *entry = reinterpret_cast<const uchar *>(descriptors.constData() + position);
        DbfField field;
        // A name is at most 11 bytes and ends at the first NUL. Only printable ASCII without
        // blanks is accepted.
        const QByteArray rawName(reinterpret_cast<const char *>(entry), int(qstrnlen(reinterpret_cast<const char *>(entry), 11)));
        const bool printable = std::all_of(rawName.begin(), rawName.end(), [](char c) { return c > 0x20 && c < 0x7F; });
        if (rawName.isEmpty() || !printable)
            throw damaged(QStringLiteral("field %1 has no valid name").arg(layout.fields.size() + 1));
        field.name = QString::fromLatin1(rawName);
        field.type = char(entry[11]);
        if (!isKnownFieldType(field.type))
            throw damaged(QStringLiteral("the field %1 has the unknown type '%2'").arg(field.name, QChar::fromLatin1(field.type)));
        // A numeric field keeps width and decimals in separate bytes, so its width is at most 255.
        // Other types read both bytes as one width of up to 65535.
        if (isNumericType(field.type)) {
            field.width = entry[16];
            field.decimals = entry[17];
        } else {
            field.width = entry[16] + 256 * entry[17]; // long text fields use the decimals byte
        }
        if (field.width == 0)
            throw damaged(QStringLiteral("the field %1 has zero width").arg(field.name));
        // Names are compared without case because fieldIndex looks them up without case, so a
        // second field of the same name could never be reached.
        for (const DbfField &earlier : std::as_const(layout.fields))
            if (earlier.name.compare(field.name, Qt::CaseInsensitive) == 0)
                throw damaged(QStringLiteral("the field name %1 appears twice").arg(field.name));
        field.offset = offset;
        offset += field.width;
        layout.fields.append(field);
    }
    if (layout.fields.isEmpty())
        throw damaged(QStringLiteral("it defines no fields"));
    // The running offset ends at 1 plus the sum of the widths, which is what the header's record
    // length must say.
    if (offset != layout.recordLength)
        throw damaged(QStringLiteral("the record length %1 does not match the fields, which need %2 bytes")
                          .arg(layout.recordLength)
                          .arg(offset));
    // The product is taken in 64 bits because a 32-bit record count times the record length can
    // overflow. The division in the message is never by zero, since a table with at least one
    // field of nonzero width has a record length of at least 2.
    const qint64 needed = qint64(layout.headerLength) + layout.recordCount * layout.recordLength;
    if (needed > fileSize)
        throw damaged(QStringLiteral("it is truncated: the header announces %1 records but the file holds only %2")
                          .arg(layout.recordCount)
                          .arg((fileSize - layout.headerLength) / layout.recordLength));
    return layout;
}

} // namespace

// ---------------------------------------------------------------------------
// One open .dbf file: checked layout, shapelib handle, raw record access.
class DbfTable
{
public:
    // The header is checked before shapelib ever sees the file, and openHandle then checks that
    // the library reads the same layout.
    static std::unique_ptr<DbfTable> open(const QString &path)
    {
        HeaderLayout layout = readHeaderLayout(path);
        std::unique_ptr<DbfTable> table(new DbfTable(path, std::move(layout)));
        table->openHandle();
        return table;
    }

    // If records were posted without a sync (m_syncOwed), the destructor makes that fsync before
    // DBFClose. A failure here has nowhere to go.
    ~DbfTable()
    {
        if (!m_handle)
            return;
        if (m_syncOwed)
            ::fsync(fileno(hookFile(m_handle->fp)->stream)); // best effort: nobody is left to tell
        DBFClose(m_handle);
    }

    const QString &path() const { return m_path; }
    bool isReadOnly() const { return m_readOnly; }
    // Byte 29 of the header is the language driver id, which ofLanguageDriver maps to a code page.
    DbfCodePage codePage() const { return DbfCodePage::ofLanguageDriver(uchar(m_layout.header.at(29))); }

    // The whole file for `records`: the header as read, with their number and today's date.
    QByteArray image(const QVector<QByteArray> &records) const
    {
        // The header length and record length bytes are left as read, so every record passed in
        // must be exactly recordLength bytes. The count is stored least significant byte first;
        // for example, 300 records give 0x2C 0x01 0x00 0x00 in bytes 4 to 7.
        QByteArray bytes = m_layout.header;
        const QDate today = QDate::currentDate();
        bytes[1] = char(today.year() - 1900);
        bytes[2] = char(today.month());
        bytes[3] = char(today.day());
        const quint32 count = quint32(records.size());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = char((count >> (8 * i)) & 0xFF);
        bytes.reserve(bytes.size() + records.size() * m_layout.recordLength + 1);
        for (const QByteArray &record : records)
            bytes += record;
        bytes += char(0x1A);
        return bytes;
    }
    const QVector<DbfField> &fields() const { return m_layout.fields; }
    int recordLength() const { return m_layout.recordLength; }

    // Returns -1 for an unknown name. The lookup ignores case, like every other field lookup here.
    int fieldIndex(const QString &name) const
    {
        for (int i = 0; i < m_layout.fields.size(); ++i)
            if (m_layout.fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    // Deleted records are read too, with their flag byte, so an index into the returned vector is
    // the record's physical number. openHandle has made sure the library's record count equals
    // m_layout.recordCount.
    QVector<QByteArray> readRecords() const
    {
        QVector<QByteArray> records;
        records.reserve(int(m_layout.recordCount));
        for (int i = 0; i < m_layout.recordCount; ++i) {
            const char *raw = DBFReadTuple(m_handle, i);
            if (!raw)
                throw DataError(QStringLiteral("Record %1 of the table %2 cannot be read. %3").arg(i + 1).arg(m_path, t_libraryMessage));
            records.append(QByteArray(raw, m_layout.recordLength));
        }
        return records;
    }

    // Writes one whole record (appending when the number is one past the last)
    // and the header, then syncs the file before returning unless `syncNow` is false:
    // the record is then in the file for every reader, and reaches the disk at the next
    // sync() or when the table is closed.
    void writeRecord(int physical, const QByteArray &record, bool syncNow)
    {
        // The error slot and message are cleared so that a failure is reported with this write's
        // cause, not an earlier one. The record is copied because DBFWriteTuple takes a non-const
        // pointer. The header is updated after the record so that an appended record is counted,
        // and fflush comes before fsync so buffered bytes reach the system first. m_syncOwed
        // changes only when the write succeeds, and a synced write clears it because fsync covers
        // the whole file.
        if (m_readOnly)
            throw DataError(QStringLiteral("The table %1 is read-only; the change was not saved.").arg(m_path));
        HookFile *file = hookFile(m_handle->fp);
        file->writeError = 0;
        t_libraryMessage.clear();
        QByteArray copy = record;
        const bool accepted = DBFWriteTuple(m_handle, physical, copy.data());
        if (accepted) {
            const QDate today = QDate::currentDate();
            DBFSetLastModifiedDate(m_handle, today.year() - 1900, today.month(), today.day());
            DBFUpdateHeader(m_handle);
            if (std::fflush(file->stream) != 0 && file->writeError == 0)
                file->writeError = errno;
            if (file->writeError == 0 && syncNow && ::fsync(fileno(file->stream)) != 0)
                file->writeError = errno;
            if (file->writeError == 0)
                m_syncOwed = !syncNow; // a sync covers what earlier writes left
        }
        if (!accepted || file->writeError != 0) {
            const QString reason = file->writeError ? systemErrorText(file->writeError) : t_libraryMessage;
            throw DataError(QStringLiteral("Record %1 of the table %2 could not be written: %3")
                                .arg(physical + 1)
                                .arg(m_path, reason));
        }
    }

    // Does nothing when no write is waiting. After a failure m_syncOwed stays set, so a later sync
    // or the destructor tries again.
    void sync()
    {
        if (!m_syncOwed)
            return;
        if (::fsync(fileno(hookFile(m_handle->fp)->stream)) != 0)
            throw DataError(QStringLiteral("The changes to the table %1 could not be saved to the disk: %2")
                                .arg(m_path, systemErrorText(errno)));
        m_syncOwed = false;
    }

private:
    DbfTable(const QString &path, HeaderLayout layout) : m_path(path), m_layout(std::move(layout)) {}

    // "rb+" is tried only when some write bit is set. A refusal of the kind EACCES, EROFS or EPERM
    // falls back to "rb" and marks the table read-only, and any other failure is raised. The last
    // check compares the library's count, record length and header length with the layout checked
    // earlier.
    void openHandle()
    {
        struct stat info {};
        if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
            throw DataError(QStringLiteral("The table file %1 cannot be opened: %2.").arg(m_path, systemErrorText(errno)));
        // Write permission bits are honoured even for a superuser, so a table
        // someone marked read-only stays untouched.
        const bool mayWrite = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        if (mayWrite) {
            m_handle = openWithHooks(m_path, "rb+");
            const bool refused = t_openErrno == EACCES || t_openErrno == EROFS || t_openErrno == EPERM;
            if (!m_handle && !refused)
                throw DataError(QStringLiteral("The table file %1 cannot be opened: %2.")
                                    .arg(m_path, t_openErrno ? systemErrorText(t_openErrno) : t_libraryMessage));
        }
        if (!m_handle) {
            m_handle = openWithHooks(m_path, "rb");
            m_readOnly = true;
        }
        if (!m_handle)
            throw DataError(QStringLiteral("The table file %1 cannot be opened: %2.")
                                .arg(m_path, t_openErrno ? systemErrorText(t_openErrno) : t_libraryMessage));
        if (DBFGetRecordCount(m_handle) != m_layout.recordCount || m_handle->nRecordLength != m_layout.recordLength
            || m_handle->nHeaderLength != m_layout.headerLength)
            throw DataError(QStringLiteral("The table file %1 is damaged: its header cannot be read consistently.").arg(m_path));
    }

    QString m_path;
    HeaderLayout m_layout;
    DBFHandle m_handle = nullptr;
    bool m_readOnly = false;
    bool m_syncOwed = false;
};

// ---------------------------------------------------------------------------
// Code pages. Windows-1252 is Latin-1 but for 0x80-0x9F; its five unassigned bytes stand
// for the control characters of the same number, as Windows reads them.
namespace {
// Indexed by the byte minus 0x80.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 to 0xFF stand for the character of the same number. Other
// characters are looked up in the table, and -1 means the code page has no byte for them.
int windows1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kWindows1252High[i] == c)
            return 0x80 + i;
    return -1;
}

// Latin-1 holds exactly U+0000 to U+00FF, one byte each.
int codePageByte(DbfCodePage::Kind kind, QChar c)
{
    if (kind == DbfCodePage::Kind::Windows1252)
        return windows1252Byte(c.unicode());
    return c.unicode() <= 0xFF ? c.unicode() : -1;
}
} // namespace

// Any id not listed, zero included, is read as Latin-1.
DbfCodePage DbfCodePage::ofLanguageDriver(unsigned char id)
{
    switch (id) {
    case 0x03: // Windows ANSI
    case 0x57: // ANSI, as the table library writes it
    case 0x58: // Western European ANSI
    case 0x59: // Spanish ANSI
        return DbfCodePage(Kind::Windows1252);
    default:
        return DbfCodePage(Kind::Latin1);
    }
}

QString DbfCodePage::name() const
{
    return m_kind == Kind::Windows1252 ? QStringLiteral("Windows-1252") : QStringLiteral("Latin-1");
}

bool DbfCodePage::holds(QChar c) const
{
    return codePageByte(m_kind, c) >= 0;
}

// fromLatin1 gives each byte the code point of the same number. For Windows-1252 the bytes 0x80 to
// 0x9F are then replaced from the table.
QString DbfCodePage::decode(QByteArrayView bytes) const
{
    QString text = QString::fromLatin1(bytes);
    if (m_kind == Kind::Windows1252) {
        for (QChar &c : text)
            if (c.unicode() >= 0x80 && c.unicode() < 0xA0)
                c = QChar(kWindows1252High[c.unicode() - 0x80]);
    }
    return text;
}

// Characters the code page lacks are left out of the bytes, so the result can be shorter than the
// text. Each one is listed once in `refused`, or dropped silently when `refused` is null.
QByteArray DbfCodePage::encode(const QString &text, QString *refused) const
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const int byte = codePageByte(m_kind, c);
        if (byte >= 0)
            bytes += char(byte);
        else if (refused && !refused->contains(c))
            *refused += c;
    }
    return bytes;
}

// `refused` is dereferenced without a check, so callers must pass a string.
QString DbfCodePage::withQuestionMarks(const QString &text, QString *refused) const
{
    QString kept = text;
    for (QChar &c : kept)
        if (!holds(c)) {
            if (!refused->contains(c))
                *refused += c;
            c = u'?';
        }
    return kept;
}

// ---------------------------------------------------------------------------
// Field values: decoding from and encoding into the raw record bytes.
namespace {

// Only trailing blanks and NULs are cut; leading blanks stay, which keeps the right-aligned digits
// of a numeric field intact.
QString fieldBytesAsText(const DbfField &field, const QByteArray &record, DbfCodePage codePage = {})
{
    QString text = codePage.decode(QByteArrayView(record.constData() + field.offset, field.width));
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == QChar(0)))
        --end;
    text.truncate(end);
    return text;
}

// A field of only asterisks, such as "***", reads as NULL, like a blank one.
bool isBlankNumber(const QString &text)
{
    return text.isEmpty() || std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'*'; });
}

// The word is trimmed and compared without case, so " yes " is true.
std::optional<bool> parseBooleanText(const QString &text)
{
    static const QStringList trueWords{"T", "TRUE", "Y", "YES", "1"};
    static const QStringList falseWords{"F", "FALSE", "N", "NO", "0"};
    const QString word = text.trimmed().toUpper();
    if (trueWords.contains(word))
        return true;
    if (falseWords.contains(word))
        return false;
    return std::nullopt;
}

// The pattern runs before toInt, so text like "12abc" or "0x1F" fails. toInt fails on overflow, so
// "99999999999" also raises ConversionError. Empty text fails too.
int parseDecimalInteger(const QString &text)
{
    static const QRegularExpression integerPattern(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    bool ok = false;
    const int value = integerPattern.match(text).hasMatch() ? text.trimmed().toInt(&ok, 10) : 0;
    if (!ok)
        throw ConversionError(text);
    return value;
}

QVariant decodeField(const DbfField &field, const QByteArray &record, const QString &table, DbfCodePage codePage)
{
    const QString text = fieldBytesAsText(field, record).trimmed();
    switch (field.type) {
    case 'N':
    case 'F': {
        if (isBlankNumber(text))
            return {};
        bool ok = false;
        if (field.decimals == 0) {
            const qlonglong whole = text.toLongLong(&ok);
            if (ok)
                return whole >= INT_MIN && whole <= INT_MAX ? QVariant(int(whole)) : QVariant(whole);
        }
        const double number = text.toDouble(&ok);
        if (!ok)
            throw DataError(QStringLiteral("The field %1 in the table %2 holds '%3', which is not a number.")
                                .arg(field.name, table, text));
        return number;
    }
    case 'L': {
        if (text.isEmpty() || text == u"?")
            return {};
        const std::optional<bool> flag = parseBooleanText(text.left(1));
        return flag ? QVariant(*flag) : QVariant();
    }
    case 'D': {
        if (text.isEmpty() || text == u"00000000")
            return {};
        const QDate date = QDate::fromString(text, QStringLiteral("yyyyMMdd"));
        if (!date.isValid())
            throw DataError(QStringLiteral("The field %1 in the table %2 holds '%3', which is not a date.")
                                .arg(field.name, table, text));
        return date;
    }
    default: {
        const QString stored = fieldBytesAsText(field, record, codePage);
        return stored.isEmpty() ? QVariant() : QVariant(stored);
    }
    }
}

QString booleanText(bool value)
{
    return value ? QStringLiteral("T") : QStringLiteral("F");
}

bool isIntegerVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Doubles keep 15 significant digits, so 0.1 is written as "0.1" and not with binary noise.
QString textForCharacterField(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return booleanText(value.toBool());
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyyMMdd"));
    default:
        return value.toString();
    }
}

// For example, the int 7 in N(6,2) gives "7.00", the double 2.5 in N(4,0) raises ConversionError,
// and the text "3.14159" in N(6,2) gives "3.14". The text ".5" is accepted and gives "0.50". A
// bool is refused, and empty text gives a blank field.
QString textForNumericField(const DbfField &field, const QVariant &value)
{
    const bool wholeNumbers = field.decimals == 0;
    if (isIntegerVariant(value)) {
        const qlonglong whole = value.toLongLong();
        return wholeNumbers ? QString::number(whole) : QString::number(double(whole), 'f', field.decimals);
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        if (wholeNumbers && number != double(qlonglong(number)))
            throw ConversionError(QString::number(number, 'g', 15));
        return wholeNumbers ? QString::number(qlonglong(number)) : QString::number(number, 'f', field.decimals);
    }
    if (value.typeId() == QMetaType::Bool)
        throw ConversionError(booleanText(value.toBool()));
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return text;
    if (wholeNumbers)
        return QString::number(parseDecimalInteger(text));
    static const QRegularExpression decimalPattern(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!decimalPattern.match(text).hasMatch())
        throw ConversionError::notNumber(text);
    return QString::number(text.toDouble(), 'f', field.decimals);
}

// Integers give T when nonzero. Blank text gives a blank field, and other text must be one of the
// words parseBooleanText knows.
QString textForLogicalField(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return booleanText(value.toBool());
    if (isIntegerVariant(value))
        return booleanText(value.toLongLong() != 0);
    const QString text = value.toString();
    if (text.trimmed().isEmpty())
        return QString();
    const std::optional<bool> flag = parseBooleanText(text);
    if (!flag)
        throw ConversionError::notBoolean(text);
    return booleanText(*flag);
}

// Both the compact form and the form with dashes are accepted, and both are stored in the compact
// form.
QString textForDateField(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("yyyyMMdd"));
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return text;
    for (const QString &format : {QStringLiteral("yyyyMMdd"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate date = QDate::fromString(text, format);
        if (date.isValid())
            return date.toString(QStringLiteral("yyyyMMdd"));
    }
    throw ConversionError::notDate(text);
}

// The field's bytes for a value: text left-aligned, numbers right-aligned, all
// padded with blanks. A blank field is NULL.
QByteArray encodeField(const DbfField &field, const QVariant &value, DbfCodePage codePage)
{
    // A NULL value leaves the text empty, so any field type can be blanked. The code page is
    // checked before the width, so the width limit counts bytes. For example, "42" in N(5,0)
    // becomes "   42" and "ab" in C(5) becomes "ab   ".
    QString text;
    if (value.isValid()) {
        switch (field.type) {
        case 'C':
            text = textForCharacterField(value);
            break;
        case 'N':
        case 'F':
            text = textForNumericField(field, value);
            break;
        case 'L':
            text = textForLogicalField(value);
            break;
        case 'D':
            text = textForDateField(value);
            break;
        default:
            throw DataError(QStringLiteral("The field %1 has the type '%2', which this program cannot write.")
                                .arg(field.name, QChar::fromLatin1(field.type)));
        }
    }
    QString refused;
    const QByteArray bytes = codePage.encode(text, &refused);
    if (!refused.isEmpty())
        throw DataError(QStringLiteral("The text '%1' cannot be stored in the field %2: its table's code page (%3) has "
                                       "no %4.")
                            .arg(text, field.name, codePage.name(), refused));
    if (bytes.size() > field.width)
        throw DataError(QStringLiteral("The value '%1' does not fit the field %2, which holds at most %3 characters.")
                            .arg(text, field.name)
                            .arg(field.width));
    const QByteArray padding(field.width - bytes.size(), ' ');
    return isNumericType(field.type) ? padding + bytes : bytes + padding;
}

// NULL sorts before any value, since invalid minus valid gives -1. Non-text, non-date values
// compare as doubles. Two dates compare as dates, and any other pair compares as text without
// case.
int compareValues(const QVariant &left, const QVariant &right)
{
    if (!left.isValid() || !right.isValid())
        return int(left.isValid()) - int(right.isValid());
    const bool numeric = left.typeId() != QMetaType::QString && left.typeId() != QMetaType::QDate
                         && right.typeId() != QMetaType::QString && right.typeId() != QMetaType::QDate;
    if (numeric) {
        const double a = left.toDouble(), b = right.toDouble();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (left.typeId() == QMetaType::QDate && right.typeId() == QMetaType::QDate)
        return left.toDate() < right.toDate() ? -1 : (left.toDate() > right.toDate() ? 1 : 0);
    return left.toString().compare(right.toString(), Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// Statements.

struct Statement
{
    // filterKeepsNull is true for "IS NULL" and false for "IS NOT NULL".
    QStringList columns; // empty for "*"
    QString table;
    QString filterField;
    bool filterKeepsNull = false;
    QString orderField;
    bool descending = false;
};

// Only the form SELECT * or columns FROM table, then optionally WHERE field IS [NOT] NULL, then
// optionally ORDER BY field [ASC|DESC], with an optional ';', is accepted, without regard to case.
// An example is "select a, b from com_pro where a is not null order by b desc". The table name is
// any run of characters without blanks or ';'.
Statement parseStatement(const QString &sql)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*select\\s+(?<columns>\\*|\\w+(?:\\s*,\\s*\\w+)*)"
                       "\\s+from\\s+(?<table>[^\\s;]+)"
                       "(?:\\s+where\\s+(?<filter>\\w+)\\s+is\\s+(?<not>not\\s+)?null)?"
                       "(?:\\s+order\\s+by\\s+(?<order>\\w+)(?:\\s+(?<direction>asc|desc))?)?"
                       "\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(sql);
    if (!match.hasMatch())
        throw DataError(QStringLiteral("The statement \"%1\" is not one this program can run on a table.").arg(sql));
    Statement statement;
    if (match.captured(u"columns") != u"*") {
        for (const QString &column : match.captured(u"columns").split(u','))
            statement.columns.append(column.trimmed());
    }
    statement.table = match.captured(u"table");
    statement.filterField = match.captured(u"filter");
    statement.filterKeepsNull = match.captured(u"not").isEmpty();
    statement.orderField = match.captured(u"order");
    statement.descending = match.captured(u"direction").compare(u"desc", Qt::CaseInsensitive) == 0;
    return statement;
}

// Only files directly in the folder can be named. Each wanted name is tried exactly first and then
// without case. For example, "com_pro" tries "com_pro" and then "com_pro.dbf", and it finds a file
// named "COM_PRO.DBF".
QString resolveTableFile(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (folder.isEmpty())
        throw DataError(QStringLiteral("No data folder was found, so the table %1 cannot be opened.").arg(name));
    if (!dir.exists())
        throw DataError(QStringLiteral("The data folder %1 does not exist.").arg(folder));
    if (name.contains(u'/') || name.contains(u'\\'))
        throw DataError(QStringLiteral("The table name %1 must be a file name inside the data folder %2.").arg(name, folder));
    QStringList wanted{name};
    if (QFileInfo(name).suffix().isEmpty())
        wanted.append(name + QStringLiteral(".dbf"));
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &candidate : std::as_const(wanted)) {
        if (entries.contains(candidate))
            return dir.filePath(candidate);
        for (const QString &entry : entries)
            if (entry.compare(candidate, Qt::CaseInsensitive) == 0)
                return dir.filePath(entry);
    }
    throw DataError(QStringLiteral("The table file %1 does not exist.").arg(dir.filePath(name)));
}

} // namespace

// ---------------------------------------------------------------------------

DbfQuery::DbfQuery(QObject *parent) : QObject(parent) {}

DbfQuery::~DbfQuery() = default;

void DbfQuery::setFolder(const QString &folder)
{
    m_folder = folder;
}

QString DbfQuery::folder() const
{
    return m_folder;
}

// Closing first means the result never belongs to an earlier statement.
void DbfQuery::setSql(const QString &statement)
{
    close();
    m_sql = statement;
}

QString DbfQuery::sql() const
{
    return m_sql;
}

// Does nothing when a result is already open. The result is built in local variables and moved
// into the members only at the end, so a throw leaves the query closed. Field names are checked
// before any record is read. The sort keys are indexed by physical record number and filled only
// for rows that were kept, and stable_sort keeps equal keys in file order.
void DbfQuery::open()
{
    if (isOpen())
        return;
    if (m_sql.trimmed().isEmpty())
        throw DataError(QStringLiteral("No statement has been set for the table query."));
    const Statement statement = parseStatement(m_sql);
    std::unique_ptr<DbfTable> table = DbfTable::open(resolveTableFile(m_folder, statement.table));

    auto requireField = [&](const QString &name) {
        const int index = table->fieldIndex(name);
        if (index < 0)
            throw DataError(QStringLiteral("The field %1 does not exist in the table %2.").arg(name, table->path()));
        return index;
    };
    QVector<int> resultFields;
    if (statement.columns.isEmpty()) {
        for (int i = 0; i < table->fields().size(); ++i)
            resultFields.append(i);
    } else {
        for (const QString &column : statement.columns)
            resultFields.append(requireField(column));
    }
    const int filterField = statement.filterField.isEmpty() ? -1 : requireField(statement.filterField);
    const int orderField = statement.orderField.isEmpty() ? -1 : requireField(statement.orderField);

    QVector<QByteArray> records = table->readRecords();
    QVector<int> rows;
    for (int i = 0; i < records.size(); ++i) {
        if (records[i].startsWith('*')) // deleted
            continue;
        if (filterField >= 0) {
            const bool isNullValue = !decodeField(table->fields()[filterField], records[i], table->path(), table->codePage()).isValid();
            if (isNullValue != statement.filterKeepsNull)
                continue;
        }
        rows.append(i);
    }
    if (orderField >= 0) {
        const DbfField &field = table->fields()[orderField];
        QVector<QVariant> keys(records.size());
        for (int physical : std::as_const(rows))
            keys[physical] = decodeField(field, records[physical], table->path(), table->codePage());
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            const int order = compareValues(keys[a], keys[b]);
            return statement.descending ? order > 0 : order < 0;
        });
    }

    m_table = std::move(table);
    m_resultFields = resultFields;
    m_fieldVisible = QVector<bool>(resultFields.size(), true);
    m_records = std::move(records);
    m_rows = std::move(rows);
    m_row = m_rows.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.isEmpty();
    m_state = EditState::Browse;
    emit opened();
    if (m_row >= 0)
        emit currentChanged(m_row);
}

// Does nothing when no table is open.
void DbfQuery::sync()
{
    if (m_table)
        m_table->sync();
}

// A pending edit or append is dropped, not written.
void DbfQuery::close()
{
    if (!isOpen())
        return;
    m_table.reset();
    m_resultFields.clear();
    m_fieldVisible.clear();
    m_records.clear();
    m_rows.clear();
    m_row = -1;
    m_bof = m_eof = true;
    m_state = EditState::Browse;
    m_saving = false;
    m_pending.clear();
    emit closed();
}

bool DbfQuery::isOpen() const
{
    return m_table != nullptr;
}

bool DbfQuery::isReadOnly() const
{
    return m_table && m_table->isReadOnly();
}

QString DbfQuery::tablePath() const
{
    return m_table ? m_table->path() : QString();
}

void DbfQuery::requireOpen(const char *operation) const
{
    if (!isOpen())
        throw DataError(QStringLiteral("Cannot %1: no table is open (statement \"%2\").").arg(QLatin1String(operation), m_sql));
}

// Needs at least one row in the result, not just an open table.
void DbfQuery::requireCurrentRecord(const char *operation) const
{
    requireOpen(operation);
    if (m_rows.isEmpty())
        throw DataError(QStringLiteral("Cannot %1: the table %2 has no records for the statement \"%3\".")
                            .arg(QLatin1String(operation), m_table->path(), m_sql));
}

// currentChanged is emitted only when the row actually changes.
void DbfQuery::moveToRow(int row)
{
    const bool changed = row != m_row;
    m_row = row;
    if (changed)
        emit currentChanged(row);
}

// Moving away from an edited record first writes it, synced, and a failure there stops the move.
void DbfQuery::postIfEditing()
{
    if (m_state != EditState::Browse)
        post();
}

// On an empty result, bof and eof are both true and the row is -1.
void DbfQuery::first()
{
    requireOpen("move to the first record");
    postIfEditing();
    m_bof = true;
    m_eof = m_rows.isEmpty();
    moveToRow(m_rows.isEmpty() ? -1 : 0);
}

void DbfQuery::last()
{
    requireOpen("move to the last record");
    postIfEditing();
    m_bof = m_rows.isEmpty();
    m_eof = true;
    moveToRow(int(m_rows.size()) - 1);
}

// At the last row, only eof is set and the row stays where it is.
void DbfQuery::next()
{
    requireOpen("move to the next record");
    postIfEditing();
    if (m_row + 1 >= m_rows.size()) {
        m_eof = true;
        return;
    }
    m_bof = m_eof = false;
    moveToRow(m_row + 1);
}

void DbfQuery::prior()
{
    requireOpen("move to the previous record");
    postIfEditing();
    if (m_row <= 0) {
        m_bof = true;
        return;
    }
    m_bof = m_eof = false;
    moveToRow(m_row - 1);
}

// The target is clamped into the result, with bof or eof telling that it overshot. For example, at
// row 2 of 5, moveBy(10) gives a target of 12, sets eof and moves to row 4. Zero or an empty
// result returns before any pending edit is posted.
void DbfQuery::moveBy(int distance)
{
    requireOpen("move between records");
    if (distance == 0 || m_rows.isEmpty())
        return;
    postIfEditing();
    const qint64 target = qint64(m_row) + distance;
    m_bof = target < 0;
    m_eof = target >= m_rows.size();
    moveToRow(int(std::clamp<qint64>(target, 0, m_rows.size() - 1)));
}

bool DbfQuery::eof() const
{
    return m_eof;
}

bool DbfQuery::bof() const
{
    return m_bof;
}

int DbfQuery::recordCount() const
{
    return int(m_rows.size());
}

// 1-based position in the result, not the physical record number; 0 when the result is empty.
int DbfQuery::recNo() const
{
    return m_rows.isEmpty() ? 0 : m_row + 1;
}

bool DbfQuery::isEmpty() const
{
    return m_rows.isEmpty();
}

QStringList DbfQuery::fieldNames() const
{
    QStringList names;
    if (m_table)
        for (int index : m_resultFields)
            names.append(m_table->fields()[index].name);
    return names;
}

bool DbfQuery::hasField(const QString &name) const
{
    return fieldNames().contains(name, Qt::CaseInsensitive);
}

// Gives the column in the result, not in the table, and raises a DataError for a field the
// statement did not select.
int DbfQuery::resultFieldIndex(const QString &name) const
{
    for (int column = 0; column < m_resultFields.size(); ++column)
        if (m_table->fields()[m_resultFields[column]].name.compare(name, Qt::CaseInsensitive) == 0)
            return column;
    throw DataError(QStringLiteral("The field %1 does not exist in the result of \"%2\".").arg(name, m_sql));
}

int DbfQuery::tableFieldIndex(const QString &name) const
{
    return m_resultFields[resultFieldIndex(name)];
}

// While editing, the current row reads from m_pending, so readers see the changes before they are
// posted.
const QByteArray &DbfQuery::recordAtRow(int row) const
{
    if (m_state != EditState::Browse && row == m_row)
        return m_pending;
    return m_records[m_rows[row]];
}

QVariant DbfQuery::valueAt(int row, const QString &name) const
{
    requireOpen("read a field");
    if (row < 0 || row >= m_rows.size())
        throw DataError(QStringLiteral("Row %1 does not exist in the result of \"%2\" (%3 rows).")
                            .arg(row + 1)
                            .arg(m_sql)
                            .arg(m_rows.size()));
    return decodeField(m_table->fields()[tableFieldIndex(name)], recordAtRow(row), m_table->path(), m_table->codePage());
}

// Numbers and dates keep the stored digits, so "  3.50" in N(6,2) gives "3.50" and not "3.5".
QString DbfQuery::textAt(int row, const QString &name) const
{
    const QVariant stored = valueAt(row, name);
    if (!stored.isValid())
        return QString();
    const DbfField &field = m_table->fields()[tableFieldIndex(name)];
    switch (field.type) {
    case 'L':
        return booleanText(stored.toBool());
    case 'C':
        return stored.toString();
    default: // numbers and dates keep the digits as stored
        return fieldBytesAsText(field, recordAtRow(row)).trimmed();
    }
}

QVariant DbfQuery::value(const QString &name) const
{
    requireCurrentRecord("read a field");
    return valueAt(m_row, name);
}

bool DbfQuery::isNull(const QString &name) const
{
    return !value(name).isValid();
}

// A field that is not numeric is read as decimal text. A NULL number gives 0, and a double must be
// whole and in int range, so 3.0 gives 3 while 3.5 raises ConversionError.
int DbfQuery::asInteger(const QString &name) const
{
    const QVariant stored = value(name);
    const DbfField &field = m_table->fields()[tableFieldIndex(name)];
    if (!isNumericType(field.type))
        return parseDecimalInteger(asText(name));
    if (!stored.isValid())
        return 0;
    if (stored.typeId() == QMetaType::Int)
        return stored.toInt();
    const double number = stored.toDouble();
    if (number != double(qlonglong(number)) || number < INT_MIN || number > INT_MAX)
        throw ConversionError(asText(name));
    return int(number);
}

QString DbfQuery::asText(const QString &name) const
{
    requireCurrentRecord("read a field");
    return textAt(m_row, name);
}

// NULL is false and a nonzero number is true. Text such as "Y" in a character field is read
// through parseBooleanText.
bool DbfQuery::asBoolean(const QString &name) const
{
    const QVariant stored = value(name);
    if (!stored.isValid())
        return false;
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (isIntegerVariant(stored) || stored.typeId() == QMetaType::Double)
        return stored.toDouble() != 0;
    const std::optional<bool> flag = parseBooleanText(stored.toString());
    if (!flag)
        throw ConversionError::notBoolean(stored.toString());
    return *flag;
}

bool DbfQuery::isEditing() const
{
    return m_state != EditState::Browse;
}

// A second edit() during an edit keeps the changes already made.
void DbfQuery::edit()
{
    requireCurrentRecord("edit a record");
    if (m_state != EditState::Browse)
        return;
    m_pending = m_records[m_rows[m_row]];
    m_state = EditState::Edit;
}

// encodeField throws before m_pending is touched, so a value that cannot be stored leaves the
// pending record as it was.
void DbfQuery::setValue(const QString &name, const QVariant &value)
{
    requireOpen("change a field");
    if (m_state == EditState::Browse)
        throw DataError(QStringLiteral("Cannot change the field %1: the record of the table %2 is not being edited.")
                            .arg(name, m_table->path()));
    const DbfField &field = m_table->fields()[tableFieldIndex(name)];
    m_pending.replace(field.offset, field.width, encodeField(field, value, m_table->codePage()));
}

void DbfQuery::post()
{
    post(true);
}

void DbfQuery::postLeavingSync()
{
    post(false);
}

// While a whole-table save is open (m_saving), posts change only m_records, and commitSave writes
// them. If writeRecord throws, the state and m_pending stay, so the caller can post again or
// cancel. An appended record takes the physical number m_appendRecord, the old size of m_records.
void DbfQuery::post(bool syncNow)
{
    if (m_state == EditState::Browse)
        return;
    if (m_state == EditState::Append) {
        if (!m_saving)
            m_table->writeRecord(m_appendRecord, m_pending, syncNow);
        m_records.append(m_pending);
    } else {
        const int physical = m_rows[m_row];
        if (!m_saving)
            m_table->writeRecord(physical, m_pending, syncNow);
        m_records[physical] = m_pending;
    }
    m_state = EditState::Browse;
    m_pending.clear();
    emit rowChanged(m_row);
}

// After this call, posts no longer touch the file until commitSave.
void DbfQuery::beginSave()
{
    requireOpen("save a table whole");
    postIfEditing();
    m_saving = true;
}

// The whole file image is written through AtomicFile::Replace. On failure, m_saving stays set and
// the query keeps its records. The target is the table's own file when the absolute paths are
// equal, and reopening it also checks the header just written.
void DbfQuery::commitSave(const QString &target)
{
    requireOpen("save a table whole");
    postIfEditing();
    const QString path = target.isEmpty() ? m_table->path() : target;
    const bool ownFile = QFileInfo(path).absoluteFilePath() == QFileInfo(m_table->path()).absoluteFilePath();
    if (ownFile && m_table->isReadOnly())
        throw DataError(QStringLiteral("The table %1 is read-only; the change was not saved.").arg(path));
    const QString failure = AtomicFile::Replace(path, m_table->image(m_records));
    if (!failure.isEmpty())
        throw DataError(QStringLiteral("The table %1 could not be saved (it is left as it was): %2").arg(path, failure));
    m_saving = false;
    if (ownFile) {
        // The old file is gone; the query goes on over the new one.
        m_table.reset();
        m_table = DbfTable::open(path);
    } else {
        // What the query holds is now the other file's; its own file never had it.
        close();
    }
}

DbfCodePage DbfQuery::codePage() const
{
    return m_table ? m_table->codePage() : DbfCodePage();
}

// Cancelling an edit only drops m_pending. Cancelling an append removes the row that append()
// added and returns to the row before it; m_records needs no change, since it grows only on post.
void DbfQuery::cancel()
{
    if (m_state == EditState::Browse)
        return;
    const EditState was = m_state;
    m_state = EditState::Browse;
    m_pending.clear();
    if (was == EditState::Edit) {
        emit rowChanged(m_row);
        return;
    }
    m_rows.removeLast();
    m_row = m_rowBeforeAppend;
    m_bof = m_rows.isEmpty();
    m_eof = m_rows.isEmpty();
    emit resultReset();
    if (m_row >= 0)
        emit currentChanged(m_row);
}

// The new record is all blanks, so its deletion flag is clear and every field reads as NULL. The
// row goes to the end of the result whatever the ordering.
void DbfQuery::append()
{
    requireOpen("append a record");
    postIfEditing();
    m_rowBeforeAppend = m_row;
    m_appendRecord = int(m_records.size());
    m_pending = QByteArray(m_table->recordLength(), ' ');
    m_rows.append(m_appendRecord);
    m_state = EditState::Append;
    m_bof = m_eof = false;
    m_row = int(m_rows.size()) - 1;
    emit resultReset();
    emit currentChanged(m_row);
}

// A bookmark is the physical record number, so it stays the same when the result is reopened in
// another order.
int DbfQuery::bookmark() const
{
    requireCurrentRecord("remember a record");
    return m_rows[m_row];
}

// Raises a DataError when the record is not in the current result, for example because the filter
// left it out.
void DbfQuery::gotoBookmark(int bookmark)
{
    requireOpen("return to a remembered record");
    postIfEditing();
    const int row = int(m_rows.indexOf(bookmark));
    if (row < 0)
        throw DataError(QStringLiteral("The remembered record %1 is not part of the result of \"%2\".").arg(bookmark + 1).arg(m_sql));
    m_bof = m_eof = false;
    moveToRow(row);
}

// visibleFieldsChanged is emitted only when the flag actually changes.
void DbfQuery::setFieldVisible(const QString &name, bool visible)
{
    requireOpen("show or hide a field");
    const int column = resultFieldIndex(name);
    if (m_fieldVisible[column] == visible)
        return;
    m_fieldVisible[column] = visible;
    emit visibleFieldsChanged();
}

QStringList DbfQuery::visibleFieldNames() const
{
    QStringList names;
    for (int column = 0; column < m_resultFields.size(); ++column)
        if (m_fieldVisible[column])
            names.append(m_table->fields()[m_resultFields[column]].name);
    return names;
}
