#include "help/ChmArchive.h"

#include "base/IsolatedCall.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <bit>
#include <chm_lib.h>

namespace {

// No page or picture of a help file comes near this; a larger length means a damaged
// directory entry, which must not turn into a huge allocation.
constexpr LONGUINT64 kMaxObjectBytes = 64ull * 1024 * 1024;

enum SystemCode : quint16 { ContentsFile = 0, IndexFile = 1, DefaultTopic = 2, Title = 3 };

quint16 littleEndian16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

QString archivePath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

int collectFile(chmFile *, chmUnitInfo *unit, void *context)
{
    auto *files = static_cast<QStringList *>(context);
    const QString path = QString::fromUtf8(unit->path);
    if (!path.endsWith(QLatin1Char('/')))
        files->append(path);
    return CHM_ENUMERATOR_CONTINUE;
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    return quint32(littleEndian16(bytes, at)) | (quint32(littleEndian16(bytes, at + 2)) << 16);
}

quint64 littleEndian64(const QByteArray &bytes, qsizetype at)
{
    return quint64(littleEndian32(bytes, at)) | (quint64(littleEndian32(bytes, at + 4)) << 32);
}

// The help library trusts the archive's own bookkeeping: it follows directory chunks
// without remembering where it has been, and divides by sizes read from the compression
// records. A damaged file can therefore hold the program in an endless loop or end it with
// a division by zero, so both are checked here before the library sees the file.
//
// The directory holds listing chunks (PMGL) chained by their "next" numbers and index chunks
// (PMGI) that point down to other chunks; the listing names each stored object with its
// section, offset and length.
class ChmDirectory
{
public:
    static constexpr qint64 MaxDirectoryBytes = 16 * 1024 * 1024;

    // Empty when the library may open the file; otherwise what is wrong with it.
    static QString Check(QFile &file)
    {
        const QByteArray header = file.read(0x60);
        if (header.size() < 0x58 || !header.startsWith("ITSF"))
            return QStringLiteral("its header is missing");
        const quint64 offset = littleEndian64(header, 0x48);
        const quint64 length = littleEndian64(header, 0x50);
        if (length < ItspHeaderBytes || length > quint64(MaxDirectoryBytes) || offset > quint64(file.size())
            || !file.seek(qint64(offset)))
            return QStringLiteral("its directory lies outside the file");
        const quint64 contentAt =
            littleEndian32(header, 0x04) >= 3 && header.size() >= 0x60 ? littleEndian64(header, 0x58) : offset + length;
        ChmDirectory directory(file.read(qint64(length)));
        if (!directory.ChunkSizeSound())
            return QStringLiteral("its directory chunks have an impossible size");
        if (!directory.LinksEnd())
            return QStringLiteral("its directory of contents points in a circle");
        if (!directory.StoredObjectsInside(quint64(file.size()), contentAt))
            return QStringLiteral("it is cut short: its contents run past its end");
        if (!directory.CompressionRecordsSound(file, contentAt))
            return QStringLiteral("its compression records are damaged");
        return QString();
    }

private:
    static constexpr int ItspHeaderBytes = 0x54;
    static constexpr int ChunkHeaderBytes = 0x14;
    static constexpr int MaxIndexDepth = 32;
    static constexpr quint32 MaxChunkBytes = 1024 * 1024;

    struct StoredObject
    {
        quint64 section = 0;
        quint64 offset = 0;
        quint64 length = 0;
    };

    explicit ChmDirectory(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool IsDirectory() const { return m_bytes.size() >= ItspHeaderBytes && m_bytes.startsWith("ITSP"); }

    // The library takes a buffer of one chunk's size for every look-up.
    bool ChunkSizeSound() const
    {
        if (!IsDirectory())
            return true; // the library refuses such a file itself
        const quint32 chunkBytes = littleEndian32(m_bytes, 0x10);
        return chunkBytes >= ChunkHeaderBytes && chunkBytes <= MaxChunkBytes;
    }

    bool LinksEnd()
    {
        if (!IsDirectory())
            return true;
        m_chunksAt = littleEndian32(m_bytes, 0x08);
        m_chunkBytes = littleEndian32(m_bytes, 0x10);
        if (m_chunksAt > quint64(m_bytes.size()))
            return true;
        m_chunkCount = int((quint64(m_bytes.size()) - m_chunksAt) / m_chunkBytes);
        m_state.fill(Unvisited, m_chunkCount);
        const auto root = qint32(littleEndian32(m_bytes, 0x1C));
        const auto head = qint32(littleEndian32(m_bytes, 0x20));
        return ListingEnds(head) && IndexEnds(root >= 0 ? root : head);
    }

    QByteArray Chunk(qint64 number) const
    {
        if (number < 0 || number >= m_chunkCount)
            return QByteArray(); // the library's read of it fails and ends its walk
        return m_bytes.mid(qsizetype(m_chunksAt + quint64(number) * m_chunkBytes), qsizetype(m_chunkBytes));
    }

    // Where the entries of a chunk end (its free space is at the end).
    static qsizetype EntriesEnd(const QByteArray &chunk)
    {
        const quint32 freeSpace = littleEndian32(chunk, 0x04);
        return freeSpace < quint32(chunk.size()) ? chunk.size() - qsizetype(freeSpace) : 0;
    }

    // Walks the listing chain and keeps the objects it names; false on a chunk met twice.
    bool ListingEnds(qint32 page)
    {
        QList<bool> seen(m_chunkCount, false);
        for (QByteArray chunk = Chunk(page); chunk.startsWith("PMGL"); chunk = Chunk(page)) {
            if (seen[page])
                return false;
            seen[page] = true;
            const qsizetype end = EntriesEnd(chunk);
            for (qsizetype at = ChunkHeaderBytes; at < end;) {
                const quint64 nameLength = EncodedInteger(chunk, at, end);
                if (at < 0 || nameLength > quint64(end - at))
                    break;
                const QByteArray name = chunk.mid(at, qsizetype(nameLength));
                at += qsizetype(nameLength);
                StoredObject object;
                object.section = EncodedInteger(chunk, at, end);
                object.offset = at < 0 ? 0 : EncodedInteger(chunk, at, end);
                object.length = at < 0 ? 0 : EncodedInteger(chunk, at, end);
                if (at < 0)
                    break;
                m_objects.insert(name, object);
            }
            page = qint32(littleEndian32(chunk, 0x10));
        }
        return true;
    }

    // Depth-first over the index chunks; a chunk met again while still on the path is a
    // circle. Real indexes are a few levels deep, so a much deeper one counts as damage too.
    bool IndexEnds(qint64 page, int depth = 0)
    {
        const QByteArray chunk = Chunk(page);
        if (!chunk.startsWith("PMGI") || m_state[page] == Done)
            return true;
        if (m_state[page] == OnPath || depth > MaxIndexDepth)
            return false;
        m_state[page] = OnPath;
        const qsizetype end = EntriesEnd(chunk);
        for (qsizetype at = 8; at < end;) {
            const quint64 nameLength = EncodedInteger(chunk, at, end);
            if (at < 0 || nameLength > quint64(end - at))
                break;
            at += qsizetype(nameLength);
            const quint64 child = EncodedInteger(chunk, at, end);
            if (at < 0)
                break;
            if (child < quint64(m_chunkCount) && !IndexEnds(qint64(child), depth + 1))
                return false;
        }
        m_state[page] = Done;
        return true;
    }

    // The sizes the library divides by when it sets up decompression, computed in its own
    // 32-bit arithmetic: the window and reset interval of the control data and the block
    // length of the reset table must not come out as zero, and the window must be one the
    // decompressor can take.
    bool CompressionRecordsSound(QFile &file, quint64 contentAt) const
    {
        const QByteArray control = StoredBytes(file, contentAt, "::DataSpace/Storage/MSCompressed/ControlData", 0x18);
        if (control.size() >= 0x18) {
            quint32 resetInterval = littleEndian32(control, 0x0C);
            quint32 windowSize = littleEndian32(control, 0x10);
            const quint32 windowsPerReset = littleEndian32(control, 0x14);
            if (littleEndian32(control, 0x08) == 2) {
                resetInterval *= 0x8000u;
                windowSize *= 0x8000u;
            }
            if (windowSize / 2 == 0 || resetInterval / (windowSize / 2) * windowsPerReset == 0)
                return false;
            // The decompressor takes windows of 2^15 to 2^21 bytes, named by the lowest set bit;
            // any other size leaves it without a state that the library then uses anyway.
            const int windowBits = std::countr_zero(windowSize);
            if (windowBits < 15 || windowBits > 21)
                return false;
        }
        const QByteArray resetTable = StoredBytes(
            file, contentAt,
            "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable",
            0x28);
        return resetTable.size() < 0x28 || littleEndian64(resetTable, 0x20) != 0;
    }

    // Every object stored as it is (the compressed stream among them) ends within the file,
    // so a file cut short is refused before its pages read as garbage or not at all.
    bool StoredObjectsInside(quint64 fileSize, quint64 contentAt) const
    {
        for (const StoredObject &object : m_objects)
            if (object.section == 0
                && (contentAt > fileSize || object.offset > fileSize - contentAt
                    || object.length > fileSize - contentAt - object.offset))
                return false;
        return true;
    }

    // The first `count` bytes of an uncompressed object; empty when it is not there.
    QByteArray StoredBytes(QFile &file, quint64 contentAt, const char *name, qint64 count) const
    {
        const auto found = m_objects.constFind(QByteArray(name));
        if (found == m_objects.constEnd() || found->section != 0 || found->length < quint64(count)
            || contentAt + found->offset > quint64(file.size()) || !file.seek(qint64(contentAt + found->offset)))
            return QByteArray();
        return file.read(count);
    }

    // Seven bits a byte, high bit set on all but the last; `at` becomes -1 when it runs out.
    static quint64 EncodedInteger(const QByteArray &bytes, qsizetype &at, qsizetype end)
    {
        quint64 value = 0;
        for (int shift = 0; at >= 0 && at < end && shift < 64; shift += 7) {
            const auto byte = quint8(bytes[at++]);
            value = (value << 7) | (byte & 0x7F);
            if (!(byte & 0x80))
                return value;
        }
        at = -1;
        return 0;
    }

    enum VisitState : quint8 { Unvisited, OnPath, Done };

    QByteArray m_bytes;
    quint64 m_chunksAt = 0;
    quint64 m_chunkBytes = 0;
    int m_chunkCount = 0;
    QList<VisitState> m_state;
    QHash<QByteArray, StoredObject> m_objects;
};

// The help library can still crash or hang on damage the checks above do not know. The file is
// therefore opened and every object in it read once in a child process; only a file that
// passes is opened here. The library is deterministic, so what the child read whole, this
// process reads whole too.
bool OpensWholeInIsolation(const QString &path)
{
    constexpr int TimeLimitMs = 10000;
    const std::optional<QByteArray> answer = RunIsolated(
        [&] {
            ChmArchive archive;
            QString ignored;
            if (!archive.open(path, &ignored, ChmArchive::Trusted))
                return QByteArray("refused");
            for (const QString &name : archive.files())
                archive.read(name);
            return QByteArray("read");
        },
        TimeLimitMs);
    return answer.has_value();
}

bool isPage(const QString &path)
{
    return path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

} // namespace

ChmSystemInfo ParseChmSystem(const QByteArray &system)
{
    ChmSystemInfo info;
    qsizetype at = 4; // after the version
    while (at + 4 <= system.size()) {
        const quint16 code = littleEndian16(system, at);
        const quint16 length = littleEndian16(system, at + 2);
        at += 4;
        if (at + length > system.size())
            break;
        const QByteArray data = system.mid(at, length);
        const QString text = QString::fromLatin1(data.left(data.indexOf('\0') < 0 ? data.size() : data.indexOf('\0')));
        switch (code) {
        case ContentsFile: info.contentsFile = text; break;
        case IndexFile: info.indexFile = text; break;
        case DefaultTopic: info.defaultTopic = text; break;
        case Title: info.title = text; break;
        default: break;
        }
        at += length;
    }
    return info;
}

ChmArchive::~ChmArchive()
{
    close();
}

void ChmArchive::close()
{
    if (m_file)
        chm_close(m_file);
    m_file = nullptr;
    m_system = ChmSystemInfo();
}

bool ChmArchive::open(const QString &path, QString *error, Trust trust)
{
    close();
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    if (const QString damage = ChmDirectory::Check(file); !damage.isEmpty()) {
        *error = QStringLiteral("%1 is damaged: %2").arg(path, damage);
        return false;
    }
    file.close();
    if (trust == Untrusted && !OpensWholeInIsolation(path)) {
        *error = QStringLiteral("%1 is damaged: the help library fails on it").arg(path);
        return false;
    }
    m_file = chm_open(QFile::encodeName(path).constData());
    if (!m_file) {
        *error = QStringLiteral("%1 is not a compiled help file or cannot be read").arg(path);
        return false;
    }
    if (const auto system = read(QStringLiteral("/#SYSTEM")))
        m_system = ParseChmSystem(*system);
    const QString start = startPage();
    if (start.isEmpty() || !read(start)) {
        *error = QStringLiteral("%1 is damaged: its first page cannot be read").arg(path);
        close();
        return false;
    }
    return true;
}

QStringList ChmArchive::files() const
{
    QStringList files;
    if (m_file)
        chm_enumerate(m_file, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collectFile, &files);
    return files;
}

QStringList ChmArchive::pages() const
{
    QStringList pages;
    for (const QString &file : files())
        if (isPage(file))
            pages.append(file);
    return pages;
}

std::optional<QByteArray> ChmArchive::read(const QString &path) const
{
    if (!m_file)
        return std::nullopt;
    chmUnitInfo unit{};
    if (chm_resolve_object(m_file, archivePath(path).toUtf8().constData(), &unit) != CHM_RESOLVE_SUCCESS)
        return std::nullopt;
    if (unit.length > kMaxObjectBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(unit.length), Qt::Uninitialized);
    if (unit.length == 0)
        return bytes;
    const LONGINT64 got = chm_retrieve_object(m_file, &unit, reinterpret_cast<unsigned char *>(bytes.data()), 0,
                                              LONGINT64(unit.length));
    if (got != LONGINT64(unit.length))
        return std::nullopt;
    return bytes;
}

QString ChmArchive::startPage() const
{
    if (!m_system.defaultTopic.isEmpty())
        return archivePath(m_system.defaultTopic);
    const QStringList all = pages();
    return all.isEmpty() ? QString() : all.first();
}
