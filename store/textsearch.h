#ifndef MALVORANT_TEXTSEARCH_H
#define MALVORANT_TEXTSEARCH_H

#include <QSqlDatabase>
#include <QString>

// The lists' search: SQLite's LIKE and NOCASE fold A-Z only, so "BJÖRN" would
// not find "Björn". Every connection of the program gets the SQL function
//
//     contains_text(text, typed)
//
// 1 when `typed` occurs in `text` with the case of every letter ignored
// (Unicode simple case folding, the same on both sides), else 0; NULL text
// never matches. `typed` is plain text, bound as a value: no character of it
// is a wildcard. The stored text is only read, never changed.
namespace textsearch {

// Registers the function on the open connection `db` (through the driver's
// SQLite handle). False, with the reason in `error`, when it can't be.
bool install(const QSqlDatabase& db, QString* error = nullptr);

} // namespace textsearch

#endif
