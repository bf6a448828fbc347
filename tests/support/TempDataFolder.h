#pragma once

#include "dbf/DbfQuery.h"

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

    // Writes one field of one record (counted from 1) of com_pro.dbf, to start the
    // program with chosen settings.
    void setComProField(int record, const QString &field, const QString &value) const
    {
        DbfQuery q;
        q.setFolder(dataFolder());
        q.setSql(QStringLiteral("select * from com_pro.dbf"));
        q.open();
        q.moveBy(record - 1);
        q.edit();
        q.setValue(field, value);
        q.post();
    }

    // Makes ports/COMn lead to `device`, in place of any link it had.
    bool linkComPort(int n, const QString &device) const
    {
        const QString link = dataFolder() + QStringLiteral("/ports/COM%1").arg(n);
        QFile::remove(link);
        return QFile::link(device, link);
    }

    QByteArray bytes(const QString &name) const
    {
        QFile f(table(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
