#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A program folder in a temporary directory whose database1 is a copy of the seed
// tables the build generated, so tests can change tables freely.
class TempProgramFolder
{
public:
    TempProgramFolder()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("database1/ports"));
        const QDir seed(QStringLiteral(KV_SEED_DATA_DIR));
        for (const QString &name : seed.entryList(QDir::Files))
            QFile::copy(seed.filePath(name), dataFolder() + QLatin1Char('/') + name);
    }

    QString path() const { return m_dir.path(); }
    QString dataFolder() const { return m_dir.path() + QStringLiteral("/database1"); }
    QString table(const QString &name) const { return dataFolder() + QLatin1Char('/') + name; }

    QByteArray bytes(const QString &name) const
    {
        QFile f(table(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
