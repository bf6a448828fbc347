#pragma once

#include <QByteArray>
#include <QString>

// Replacing a whole file so that a reader, a kill or a power loss finds either the old file
// whole or the new one, never a mix and never nothing.
//
// The new contents go into a file of the same folder that has no name while it is written
// (so a kill leaves nothing behind), are synced, get a name of their own, are renamed over
// the target and the folder is synced. The new file keeps the mode of the file it replaces;
// a new one gets the mode a plain save would give it (0666 less the umask).
namespace AtomicFile {

// Returns an empty text when the file was replaced, otherwise the reason in words for the
// user; the old file is then as it was.
QString Replace(const QString &path, const QByteArray &contents);

// Whether Replace() could make its new file beside `path`: empty when it could, otherwise
// the reason in the words Replace() would use. Nothing is left in the folder.
QString CanReplace(const QString &path);

// The name of a file that Replace() left behind when it was killed in the instant between
// naming the new file and renaming it: such files are removed by the next Replace() in the
// same folder once the process that made them is gone.
bool IsLeftOver(const QString &fileName);

} // namespace AtomicFile
