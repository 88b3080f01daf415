#ifndef MALVORANT_TEXTSEARCH_H
#define MALVORANT_TEXTSEARCH_H

#include <QSqlDatabase>
#include <QString>

#include <string>

// The lists' search: SQLite's LIKE and NOCASE fold A-Z only, so "BJÖRN" would
// not find "Björn". Every connection of the program gets the SQL function
//
//     contains_text(text, typed)
//
// 1 when `typed` occurs in `text` with the case of every letter ignored
// (Unicode simple case folding, the same on both sides) and however its
// letters are composed (both sides read composed, NFC: an "e" followed by a
// combining acute accent is the "é" typed), else 0; NULL text never matches.
// `typed` is plain text, bound as a value: no character of it is a wildcard.
// The stored text is only read, never changed. And
//
//     composed(text)
//
// the text with its letters composed (NFC), for comparing names stored
// before they were kept composed; any other value, and text that is no
// UTF-8, comes back as it is.
namespace textsearch {

// Registers both functions on the open connection `db` (through the driver's
// SQLite handle). False, with the reason in `error`, when they can't be.
bool install(const QSqlDatabase& db, QString* error = nullptr);

// UTF-8 text with its letters composed (NFC), as composed() gives it.
std::string composedUtf8(const std::string& text);

} // namespace textsearch

#endif
