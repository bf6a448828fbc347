#include "help/ChmArchive.h"

#include <QFile>
#include <QFileInfo>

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

bool ChmArchive::open(const QString &path, QString *error)
{
    close();
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = QStringLiteral("%1 does not exist").arg(path);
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
