#include "textsearch.h"

#include "sqlutil.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>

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

// Whether UTF-8 text may hold a letter that is not composed, or a mark that
// composes with the letter before it: only code points from U+0300 on (lead
// byte 0xCC and above) can.
bool mayNeedComposing(const unsigned char* text, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        if (text[i] >= 0xCC)
            return true;
    return false;
}

bool isCodePoint(char32_t cp)
{
    return cp < 0x110000u && (cp < 0xD800u || cp > 0xDFFFu);
}

// Composes (NFC) each run of code points; a byte that is no UTF-8 stays
// where it is, between the runs.
void compose(std::u32string& text)
{
    thread_local std::u32string composed;
    composed.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && isCodePoint(text[i]))
            continue;
        if (i > start)
            composed += QString::fromUcs4(text.data() + start, qsizetype(i - start))
                            .normalized(QString::NormalizationForm_C)
                            .toStdU32String();
        if (i < text.size())
            composed.push_back(text[i]);
        start = i + 1;
    }
    text.swap(composed);
}

// The text composed, then each letter case-folded: "Zoe" with a combining
// acute accent reads as "zoé" does.
void foldInto(const unsigned char* text, int bytes, std::u32string& out)
{
    out.clear();
    const unsigned char* end = text + bytes;
    if (!mayNeedComposing(text, std::size_t(bytes))) {
        while (text < end)
            out.push_back(fold(nextCodePoint(text, end)));
        return;
    }
    const QByteArrayView utf8(reinterpret_cast<const char*>(text), bytes);
    if (utf8.isValidUtf8()) {
        const QString composed = QString::fromUtf8(utf8).normalized(QString::NormalizationForm_C);
        for (qsizetype i = 0; i < composed.size(); ++i) {
            const QChar c = composed.at(i);
            if (c.isHighSurrogate() && i + 1 < composed.size() && composed.at(i + 1).isLowSurrogate())
                out.push_back(fold(QChar::surrogateToUcs4(c, composed.at(++i))));
            else
                out.push_back(fold(c.unicode()));
        }
        return;
    }
    // Damaged text: composed around the bytes that are no UTF-8.
    while (text < end)
        out.push_back(nextCodePoint(text, end));
    compose(out);
    for (char32_t& cp : out)
        cp = fold(cp);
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

// UTF-8 text with its letters composed (NFC) into `out`; false, for the
// text to stay as it is, when it needs nothing composed or is no UTF-8.
bool composeUtf8(const char* text, std::size_t bytes, QByteArray& out)
{
    const QByteArrayView utf8(text, qsizetype(bytes));
    if (!mayNeedComposing(reinterpret_cast<const unsigned char*>(text), bytes) || !utf8.isValidUtf8())
        return false;
    out = QString::fromUtf8(utf8).normalized(QString::NormalizationForm_C).toUtf8();
    return true;
}

// composed(text)
void composedText(sqlite3_context* context, int, sqlite3_value** argv)
{
    const unsigned char* s = sqlite3_value_type(argv[0]) == SQLITE_TEXT ? sqlite3_value_text(argv[0]) : nullptr;
    QByteArray text;
    if (!s || !composeUtf8(reinterpret_cast<const char*>(s), std::size_t(sqlite3_value_bytes(argv[0])), text)) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    sqlite3_result_text(context, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

namespace textsearch {

bool install(const QSqlDatabase& db, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    sqlite3* sqlite = sqliteHandle(db, error);
    if (!sqlite)
        return false;
    const int rc = sqlite3_create_function_v2(sqlite, "contains_text", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              containsText, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(QStringLiteral("contains_text could not be registered: %1")
                        .arg(QString::fromUtf8(sqlite3_errstr(rc))));
    const int composedRc = sqlite3_create_function_v2(sqlite, "composed", 1,
                                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                                      nullptr, composedText, nullptr, nullptr, nullptr);
    if (composedRc != SQLITE_OK)
        return fail(QStringLiteral("composed could not be registered: %1")
                        .arg(QString::fromUtf8(sqlite3_errstr(composedRc))));
    return true;
}

std::string composedUtf8(const std::string& text)
{
    QByteArray composed;
    return composeUtf8(text.data(), text.size(), composed) ? composed.toStdString() : text;
}

} // namespace textsearch
