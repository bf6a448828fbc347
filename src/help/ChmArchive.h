#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct chmFile;

// What a compiled help file says about itself in its #SYSTEM record: the table of
// contents and the index (file names inside the archive), the page shown first and
// the title.
struct ChmSystemInfo
{
    QString contentsFile;
    QString indexFile;
    QString defaultTopic;
    QString title;
};

// Reads #SYSTEM records: a 32-bit version, then records of a 16-bit code, a 16-bit
// length and that many bytes of data (all little-endian). Texts end at their first NUL.
// A record that runs past the end stops the reading; what was read stays.
ChmSystemInfo ParseChmSystem(const QByteArray &system);

// Read access to a compiled HTML help file (.CHM) through chmlib. Paths inside the
// archive are absolute ("/index.html"); a path without the leading slash is taken as
// one with it.
class ChmArchive
{
public:
    ChmArchive() = default;
    ~ChmArchive();
    ChmArchive(const ChmArchive &) = delete;
    ChmArchive &operator=(const ChmArchive &) = delete;

    // Opens the file and checks that it is whole: its #SYSTEM record and its first page
    // must be readable. On failure the archive stays closed and *error says why.
    // Untrusted files are first opened and read whole in a child process (see the .cpp);
    // Trusted skips that, for the child itself.
    enum Trust { Untrusted, Trusted };
    bool open(const QString &path, QString *error, Trust trust = Untrusted);
    bool isOpen() const { return m_file != nullptr; }

    // Every file stored in the archive (not the archive's own bookkeeping records).
    QStringList files() const;
    // The HTML pages among files().
    QStringList pages() const;
    std::optional<QByteArray> read(const QString &path) const;

    const ChmSystemInfo &system() const { return m_system; }
    // The page to show first: the default topic, else the first page stored.
    QString startPage() const;

private:
    void close();

    chmFile *m_file = nullptr;
    ChmSystemInfo m_system;
};
