#include "dcmcharsets.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QTextCodec>

#include <algorithm>
#include <utility>

namespace {

const char kEsc = '\x1B';
const QChar kReplacement(0xFFFD);

enum class Kind {
    Ascii,
    Romaji,       // JIS X 0201 Roman: ASCII but yen sign and overline
    Katakana,     // JIS X 0201 Katakana in the upper half
    SingleByte,   // an ISO 8859 set in the upper half
    DoubleByteG0, // JIS X 0208 and JIS X 0212: two 7-bit bytes a character
    DoubleByteG1, // KS X 1001 and GB 2312: two 8-bit bytes a character
    UnreadG0,     // a set designated that is not read here, in G0
    UnreadG1,     // the same in G1
};

struct Charset
{
    const char* term;   // defined term with code extensions; empty for none
    const char* escape; // the bytes after ESC that designate it
    Kind kind;
    const char* codec;  // the system codec of its bytes (double-byte G0 sets in their EUC form)
    char prefix;        // the EUC prefix of its characters, 0 for none

    bool g1() const
    {
        return kind == Kind::Katakana || kind == Kind::SingleByte || kind == Kind::DoubleByteG1
            || kind == Kind::UnreadG1;
    }
};

const Charset kAscii = {"ISO 2022 IR 6", "(B", Kind::Ascii, nullptr, 0};
const Charset kRomaji = {"", "(J", Kind::Romaji, nullptr, 0};
const Charset kKatakana = {"ISO 2022 IR 13", ")I", Kind::Katakana, nullptr, 0};
const Charset kUnreadG0 = {"", "", Kind::UnreadG0, nullptr, 0};
const Charset kUnreadG1 = {"", "", Kind::UnreadG1, nullptr, 0};

const Charset kExtended[] = {
    kAscii,
    kRomaji,
    kKatakana,
    {"ISO 2022 IR 100", "-A", Kind::SingleByte, "ISO-8859-1", 0},
    {"ISO 2022 IR 101", "-B", Kind::SingleByte, "ISO-8859-2", 0},
    {"ISO 2022 IR 109", "-C", Kind::SingleByte, "ISO-8859-3", 0},
    {"ISO 2022 IR 110", "-D", Kind::SingleByte, "ISO-8859-4", 0},
    {"ISO 2022 IR 144", "-L", Kind::SingleByte, "ISO-8859-5", 0},
    {"ISO 2022 IR 127", "-G", Kind::SingleByte, "ISO-8859-6", 0},
    {"ISO 2022 IR 126", "-F", Kind::SingleByte, "ISO-8859-7", 0},
    {"ISO 2022 IR 138", "-H", Kind::SingleByte, "ISO-8859-8", 0},
    {"ISO 2022 IR 148", "-M", Kind::SingleByte, "ISO-8859-9", 0},
    {"ISO 2022 IR 203", "-b", Kind::SingleByte, "ISO-8859-15", 0},
    {"ISO 2022 IR 166", "-T", Kind::SingleByte, "TIS-620", 0},
    {"ISO 2022 IR 87", "$B", Kind::DoubleByteG0, "EUC-JP", 0},
    {"ISO 2022 IR 159", "$(D", Kind::DoubleByteG0, "EUC-JP", '\x8F'},
    {"ISO 2022 IR 149", "$)C", Kind::DoubleByteG1, "EUC-KR", 0},
    {"ISO 2022 IR 58", "$)A", Kind::DoubleByteG1, "GB2312", 0},
};

// Sets without code extensions, read whole by their codec.
const struct
{
    const char* term;
    const char* codec;
} kPlain[] = {
    {"ISO_IR 100", "ISO-8859-1"}, {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
    {"ISO_IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
    {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
    {"ISO_IR 203", "ISO-8859-15"}, {"ISO_IR 166", "TIS-620"},   {"ISO_IR 192", "UTF-8"},
    {"GB18030", "GB18030"},        {"GBK", "GBK"},
};
// JIS X 0201 alone: Roman in the lower half, Katakana in the upper.
const char* const kJisX0201 = "ISO_IR 13";

const Charset* extendedSet(const std::string& term)
{
    for (const Charset& set : kExtended)
        if (*set.term && term == set.term)
            return &set;
    return nullptr;
}

const Charset* setOfEscape(const std::string& escape)
{
    for (const Charset& set : kExtended)
        if (escape == set.escape)
            return &set;
    return nullptr;
}

const char* plainCodec(const std::string& term)
{
    for (const auto& plain : kPlain)
        if (term == plain.term)
            return plain.codec;
    return nullptr;
}

// The text of bytes in a codec of the system; a byte sequence invalid in it,
// also one cut short at the end, becomes U+FFFD.
QString decodeBytes(const char* codecName, const QByteArray& bytes, bool* invalid)
{
    if (qstrcmp(codecName, "UTF-8") == 0) {
        // Qt's own decoder tells an invalid sequence from a U+FFFD written in the value.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        if (utf8.hasError())
            *invalid = true;
        return text;
    }
    QTextCodec* codec = QTextCodec::codecForName(codecName);
    if (!codec) {
        *invalid = true;
        return QString(bytes.size(), kReplacement);
    }
    // A line feed after the bytes ends a sequence they leave open, which the
    // codec would otherwise keep waiting for more.
    QString text = codec->toUnicode(bytes + '\n');
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.contains(kReplacement))
        *invalid = true;
    return text;
}

const char kReplacementUtf8[] = "\xEF\xBF\xBD";

bool isLineBreak(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// An escape sequence that starts at value[at] with ESC: the bytes after ESC
// (intermediate bytes, then the final byte unless it was cut short) and the
// position of its last byte.
struct Escape
{
    std::string bytes;
    std::size_t last = 0;
    bool complete = false;
};

Escape escapeAt(const std::string& value, std::size_t at)
{
    Escape e;
    std::size_t k = at + 1;
    while (k < value.size() && static_cast<unsigned char>(value[k]) >= 0x20
           && static_cast<unsigned char>(value[k]) <= 0x2F)
        e.bytes += value[k++];
    e.complete = k < value.size() && static_cast<unsigned char>(value[k]) >= 0x30
        && static_cast<unsigned char>(value[k]) <= 0x7E;
    if (e.complete)
        e.bytes += value[k];
    else
        --k;
    e.last = k;
    return e;
}

// How a note names an escape sequence: "ESC $ Z".
std::string escapeName(const Escape& e)
{
    std::string name = "ESC";
    for (char c : e.bytes)
        name += c == ' ' ? std::string(" SP") : std::string(" ") + c;
    return name;
}

// Where a set that an escape sequence designates goes: G0 after "(" or ","
// (also after "$", and "$" alone before the final byte), G1 after ")" or
// "-"; neither is known of any other sequence, nor of one cut short.
enum class Element { G0, G1, Unknown };

Element elementOf(const Escape& e)
{
    if (!e.complete || e.bytes.size() < 2)
        return Element::Unknown;
    const bool multiByte = e.bytes[0] == '$';
    if (multiByte && e.bytes.size() == 2)
        return Element::G0;
    switch (e.bytes[multiByte ? 1 : 0]) {
    case '(':
    case ',':
        return Element::G0;
    case ')':
    case '-':
        return Element::G1;
    default:
        return Element::Unknown;
    }
}

// The flaws of a value as it is read, one entry for each component group of
// a person name.
class FlawLog
{
public:
    explicit FlawLog(bool personName) : m_personName(personName), m_flaws(1) {}

    void invalid() { m_flaws.back().invalidBytes = true; }
    void unread(const std::string& escape) { m_flaws.back().addUnreadSet(escape); }
    // A byte read as a delimiter: "=" begins the next group of a name.
    void delimiter(unsigned char c)
    {
        if (m_personName && c == '=')
            m_flaws.emplace_back();
    }
    std::vector<DcmCharsetDecoder::Flaws> take() { return std::move(m_flaws); }

private:
    bool m_personName;
    std::vector<DcmCharsetDecoder::Flaws> m_flaws;
};

} // namespace

void DcmCharsetDecoder::Flaws::add(const Flaws& other)
{
    invalidBytes = invalidBytes || other.invalidBytes;
    for (const std::string& escape : other.unreadSets)
        addUnreadSet(escape);
}

void DcmCharsetDecoder::Flaws::addUnreadSet(const std::string& escape)
{
    if (std::find(unreadSets.begin(), unreadSets.end(), escape) == unreadSets.end())
        unreadSets.push_back(escape);
}

bool DcmCharsetDecoder::startsEscapeSequence(const std::string& value, std::size_t at)
{
    // ESC and an intermediate byte (0x20-0x2F): the start of a sequence that
    // designates a set. An ESC without one designates nothing.
    return at + 1 < value.size() && value[at] == kEsc && static_cast<unsigned char>(value[at + 1]) >= 0x20
        && static_cast<unsigned char>(value[at + 1]) <= 0x2F;
}

DcmCharsetDecoder::DcmCharsetDecoder(std::vector<std::string> terms)
    : m_terms(std::move(terms))
{
    if (m_terms.empty())
        return;
    if (m_terms.size() == 1 && (m_terms[0] == kJisX0201 || plainCodec(m_terms[0]))) {
        m_known = true;
        return;
    }
    // Code extensions: every value names an ISO 2022 set, the first one may be empty.
    m_extended = true;
    m_known = true;
    for (std::size_t i = 0; i < m_terms.size(); ++i)
        if (!(i == 0 && m_terms[i].empty()) && !extendedSet(m_terms[i]))
            m_known = false;
}

std::optional<DcmCharsetDecoder::Decoded> DcmCharsetDecoder::decode(const std::string& value, bool personName) const
{
    if (!m_known)
        return std::nullopt;
    if (m_extended || m_terms[0] == kJisX0201)
        return decodeExtended(value, personName);
    const char* codec = plainCodec(m_terms[0]);
    return readAroundEscapes(value, personName, [codec](const std::string& bytes, bool* invalid) {
        return std::optional<std::string>(
            decodeBytes(codec, QByteArray(bytes.data(), qsizetype(bytes.size())), invalid).toStdString());
    });
}

std::optional<DcmCharsetDecoder::Decoded> DcmCharsetDecoder::readAroundEscapes(const std::string& value,
                                                                              bool personName, const RunReader& read)
{
    FlawLog log(personName);
    std::string out;
    std::string run;       // bytes of the stretch being read
    std::string unreadSet; // the escape sequence of the set not read, empty while reading
    bool inUnread = false; // out ends in the U+FFFD of a stretch not read
    auto flush = [&]() {
        if (run.empty())
            return true;
        bool invalid = false;
        const std::optional<std::string> text = read(run, &invalid);
        run.clear();
        if (!text)
            return false;
        if (invalid)
            log.invalid();
        out += *text;
        inUnread = inUnread && text->empty();
        return true;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (startsEscapeSequence(value, i)) {
            if (!flush())
                return std::nullopt;
            const Escape escape = escapeAt(value, i);
            i = escape.last;
            // ASCII is what these sets hold below 0x80 anyway.
            unreadSet = escape.complete && escape.bytes == "(B" ? std::string() : escapeName(escape);
            continue;
        }
        if (!unreadSet.empty()) {
            // A line break returns to the value's own set.
            if (!isLineBreak(c)) {
                if (!inUnread)
                    out += kReplacementUtf8;
                inUnread = true;
                log.unread(unreadSet);
                continue;
            }
            unreadSet.clear();
        }
        if (personName && c == '=') {
            if (!flush())
                return std::nullopt;
            out += '=';
            inUnread = false;
            log.delimiter(c);
            continue;
        }
        run += char(c);
    }
    if (!flush())
        return std::nullopt;
    return Decoded{out, log.take()};
}

// ISO 2022 as DICOM uses it: G0 (bytes below 0x80) and G1 (from 0xA0) each
// hold the set last designated by an escape sequence, the first value's sets
// at the start and again after each delimiter.
std::optional<DcmCharsetDecoder::Decoded> DcmCharsetDecoder::decodeExtended(const std::string& value,
                                                                           bool personName) const
{
    const bool withEscapes = m_extended;
    const Charset* first = m_terms[0].empty() ? &kAscii : extendedSet(m_terms[0]);
    if (!withEscapes)
        first = &kKatakana;
    const Charset* initialG0 = first->kind == Kind::Katakana ? &kRomaji : &kAscii;
    const Charset* initialG1 = first->g1() ? first : nullptr;
    const Charset* g0 = initialG0;
    const Charset* g1 = initialG1;
    std::string unreadG0, unreadG1; // the escape sequences of the sets not read in G0 and G1

    FlawLog log(personName);
    QString out;
    bool inUnread = false; // out ends in the U+FFFD of a stretch not read
    auto put = [&](const QString& text) {
        out += text;
        inUnread = false;
    };
    auto invalid = [&]() {
        put(kReplacement);
        log.invalid();
    };
    auto decoded = [&](const char* codec, const QByteArray& bytes) {
        bool bad = false;
        put(decodeBytes(codec, bytes, &bad));
        if (bad)
            log.invalid();
    };
    auto unread = [&](const std::string& escape) {
        if (!inUnread)
            out += kReplacement;
        inUnread = true;
        log.unread(escape);
    };

    const std::size_t n = value.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == 0x1B) {
            if (!startsEscapeSequence(value, i)) {
                // designates nothing: a control character, left out later
                put(QChar(0x1B));
                continue;
            }
            const Escape escape = escapeAt(value, i);
            i = escape.last;
            const Charset* set = escape.complete ? setOfEscape(escape.bytes) : nullptr;
            // Without code extensions only ASCII and the value's own sets are read.
            if (set && !withEscapes && set->kind != Kind::Ascii && set->kind != initialG0->kind
                && set->kind != first->kind)
                set = nullptr;
            if (set) {
                (set->g1() ? g1 : g0) = set;
                continue;
            }
            const Element element = elementOf(escape);
            if (element != Element::G1) {
                g0 = &kUnreadG0;
                unreadG0 = escapeName(escape);
            }
            if (element != Element::G0) {
                g1 = &kUnreadG1;
                unreadG1 = escapeName(escape);
            }
            continue;
        }
        if (c >= 0x80) {
            if (!g1 || c < 0xA0) {
                invalid();
            } else if (g1->kind == Kind::UnreadG1) {
                unread(unreadG1);
            } else if (g1->kind == Kind::Katakana) {
                if (c >= 0xA1 && c <= 0xDF)
                    put(QChar(0xFF61 + (c - 0xA1)));
                else
                    invalid();
            } else if (g1->kind == Kind::SingleByte) {
                decoded(g1->codec, QByteArray(1, char(c)));
            } else if (i + 1 < n && static_cast<unsigned char>(value[i + 1]) >= 0xA1) {
                decoded(g1->codec, QByteArray(value.data() + i, 2));
                ++i;
            } else {
                invalid();
            }
            continue;
        }
        if (g0->kind == Kind::UnreadG0 && c >= 0x21 && c <= 0x7E) {
            unread(unreadG0);
            continue;
        }
        if (g0->kind == Kind::DoubleByteG0 && c >= 0x21 && c <= 0x7E) {
            const unsigned char d = i + 1 < n ? static_cast<unsigned char>(value[i + 1]) : 0;
            if (d >= 0x21 && d <= 0x7E) {
                QByteArray euc;
                if (g0->prefix)
                    euc += g0->prefix;
                euc += char(c | 0x80);
                euc += char(d | 0x80);
                decoded(g0->codec, euc);
                ++i;
            } else {
                invalid();
            }
            continue;
        }
        if (g0->kind == Kind::Romaji && c == 0x5C)
            put(QChar(0x00A5));
        else if (g0->kind == Kind::Romaji && c == 0x7E)
            put(QChar(0x203E));
        else
            put(QString(QLatin1Char(char(c))));
        // Delimiters return to the first value's sets.
        if ((personName && (c == '^' || c == '=')) || c == '\\' || isLineBreak(c)) {
            g0 = initialG0;
            g1 = initialG1;
            log.delimiter(c);
        }
    }
    return Decoded{out.toStdString(), log.take()};
}
