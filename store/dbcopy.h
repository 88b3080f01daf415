#ifndef MALVORANT_DBCOPY_H
#define MALVORANT_DBCOPY_H

#include <QSqlDatabase>
#include <QString>

// Copies the database of the open connection `from` into a new file at
// target, readable by its owner only and on the disk when this returns.
// SQLite itself reads the pages through the connection: no descriptor of
// the database's files is opened beside SQLite's (closing one would drop
// every lock SQLite holds on that file), and what is still in the
// write-ahead log is in the copy too. waitMs bounds the wait for another
// program's write. False, with *error, and no file at target when it fails;
// an existing file at target is never touched.
bool copyDatabase(const QSqlDatabase& from, const QString& target, int waitMs, QString* error);

#endif
