#pragma once

#include <QString>
#include <QStringList>

// Where the program's tables live, and how serial port names map to devices.
//
// The data folder is "<exe dir>/database1" when that folder exists (build tree,
// portable copy). Otherwise it is "$XDG_DATA_HOME/korvan-veltaro/database1"
// (default ~/.local/share/...), created on first start from the seed tables
// installed in "<exe dir>/../share/korvan-veltaro/database1".
class DataFolder
{
public:
    static const QStringList &requiredTables();
    // Files shipped in the data folder besides the tables: the user guide and the about
    // picture. They are not user data, so a user's folder takes them again from the seed
    // folder whenever they are missing there or differ from a newer seed copy.
    static const QStringList &shippedFiles();
    static void refreshShippedFiles(const QString &seed, const QString &target);

    // The data folder to use, provisioned when needed. On failure returns an
    // empty text and puts the reason, in words for the user, into *error.
    static QString locate(const QString &exeDir, QString *error);

    static QString userDataFolder();
    static QString seedFolder(const QString &exeDir);

    // Copies the seed folder to target through a temporary sibling folder that
    // is renamed into place only when complete.
    static bool provision(const QString &seed, const QString &target, QString *error);

    // "COMn" -> "<dataFolder>/ports/COMn" when that link or file exists; otherwise
    // the serial component's own rule (an absolute path as it stands, "COMn" ->
    // "/dev/ttyS<n-1>", any other name under /dev).
    static QString resolvePortName(const QString &dataFolder, const QString &name);
};
