#include "textsearch.h"

#include "sqlutil.h"

#include <QChar>

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace {

// Reads one code point of UTF-8 at `p` (before `end`) and moves `p` past it.
// A byte that starts no valid sequence stands for itself, above the Unicode
// range, so that damaged text still matches only what is the same.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int more = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        more = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3;
        cp = c & 0x07;
    } else {
        return 0x110000u + c;
    }
    if (end - p < more)
        return 0x110000u + c;
    for (int i = 0; i < more; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0x110000u + c;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += more;
    return cp;
}

char32_t fold(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return cp < 0x110000u ? QChar::toCaseFolded(cp) : cp;
}

void foldInto(const unsigned char* text, int bytes, std::u32string& out)
{
    out.clear();
    const unsigned char* end = text + bytes;
    while (text < end)
        out.push_back(fold(nextCodePoint(text, end)));
}

void deleteFolded(void* p)
{
    delete static_cast<std::u32string*>(p);
}

// contains_text(text, typed)
void containsText(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    // The typed text is the same for every row of a statement: folded once
    // and kept with the statement (SQLite may drop what it keeps at any time).
    const auto* typed = static_cast<const std::u32string*>(sqlite3_get_auxdata(context, 1));
    thread_local std::u32string typedNow;
    if (!typed) {
        foldInto(sqlite3_value_text(argv[1]), sqlite3_value_bytes(argv[1]), typedNow);
        typed = &typedNow;
        sqlite3_set_auxdata(context, 1, new std::u32string(typedNow), deleteFolded);
    }
    if (typed->empty()) {
        sqlite3_result_int(context, 1);
        return;
    }
    const unsigned char* s = sqlite3_value_text(argv[0]);
    const int bytes = sqlite3_value_bytes(argv[0]);
    if (!s) {
        sqlite3_result_int(context, 0);
        return;
    }
    // Most stored names and IDs are short: folded into a buffer that stays.
    thread_local std::u32string text;
    foldInto(s, bytes, text);
    sqlite3_result_int(context, std::u32string_view(text).find(*typed) != std::u32string_view::npos ? 1 : 0);
}

} // namespace

namespace textsearch {

bool install(const QSqlDatabase& db, QString* error)
{
    sqlite3* sqlite = sqliteHandle(db, error);
    if (!sqlite)
        return false;
    const int rc = sqlite3_create_function_v2(sqlite, "contains_text", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              containsText, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("contains_text could not be registered: %1")
                         .arg(QString::fromUtf8(sqlite3_errstr(rc)));
        return false;
    }
    return true;
}

} // namespace textsearch
