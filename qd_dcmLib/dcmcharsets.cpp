#include "dcmcharsets.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QTextCodec>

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
};

struct Charset
{
    const char* term;   // defined term with code extensions; empty for none
    const char* escape; // the bytes after ESC that designate it
    Kind kind;
    const char* codec;  // the system codec of its bytes (double-byte G0 sets in their EUC form)
    char prefix;        // the EUC prefix of its characters, 0 for none

    bool g1() const { return kind == Kind::Katakana || kind == Kind::SingleByte || kind == Kind::DoubleByteG1; }
};

const Charset kAscii = {"ISO 2022 IR 6", "(B", Kind::Ascii, nullptr, 0};
const Charset kRomaji = {"", "(J", Kind::Romaji, nullptr, 0};
const Charset kKatakana = {"ISO 2022 IR 13", ")I", Kind::Katakana, nullptr, 0};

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

} // namespace

bool DcmCharsetDecoder::startsEscapeSequence(const std::string& value, std::size_t at)
{
    // ESC and an intermediate byte (0x20-0x2F): the start of a sequence that
    // designates a set. An ESC without one designates nothing.
    return at + 1 < value.size() && value[at] == kEsc && static_cast<unsigned char>(value[at + 1]) >= 0x20
        && static_cast<unsigned char>(value[at + 1]) <= 0x2F;
}

bool DcmCharsetDecoder::designatesASet(const std::string& value)
{
    for (std::size_t i = value.find(kEsc); i != std::string::npos; i = value.find(kEsc, i + 1))
        if (startsEscapeSequence(value, i))
            return true;
    return false;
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

std::optional<std::string> DcmCharsetDecoder::decode(const std::string& value, bool personName,
                                                     bool* invalidBytes) const
{
    bool invalid = false;
    std::optional<std::string> text;
    if (!m_known)
        return std::nullopt;
    if (m_extended || m_terms[0] == kJisX0201) {
        text = decodeExtended(value, personName, &invalid);
    } else if (!designatesASet(value)) {
        const QByteArray bytes(value.data(), qsizetype(value.size()));
        text = decodeBytes(plainCodec(m_terms[0]), bytes, &invalid).toStdString();
    }
    if (text && invalid && invalidBytes)
        *invalidBytes = true;
    return text;
}

// ISO 2022 as DICOM uses it: G0 (bytes below 0x80) and G1 (from 0xA0) each
// hold the set last designated by an escape sequence, the first value's sets
// at the start and again after each delimiter.
std::optional<std::string> DcmCharsetDecoder::decodeExtended(const std::string& value, bool personName,
                                                             bool* invalid) const
{
    const bool withEscapes = m_extended;
    const Charset* first = m_terms[0].empty() ? &kAscii : extendedSet(m_terms[0]);
    if (!withEscapes)
        first = &kKatakana;
    const Charset* initialG0 = first->kind == Kind::Katakana ? &kRomaji : &kAscii;
    const Charset* initialG1 = first->g1() ? first : nullptr;
    const Charset* g0 = initialG0;
    const Charset* g1 = initialG1;

    QString out;
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == 0x1B) {
            if (!startsEscapeSequence(value, i)) {
                // designates nothing: a control character, left out later
                out += QChar(0x1B);
                continue;
            }
            if (!withEscapes)
                return std::nullopt;
            // intermediate bytes 0x20-0x2F, then one final byte 0x30-0x7E
            std::string escape;
            std::size_t k = i + 1;
            while (k < n && static_cast<unsigned char>(value[k]) >= 0x20
                   && static_cast<unsigned char>(value[k]) <= 0x2F)
                escape += value[k++];
            if (k >= n || static_cast<unsigned char>(value[k]) < 0x30 || static_cast<unsigned char>(value[k]) > 0x7E)
                return std::nullopt;
            escape += value[k];
            const Charset* set = setOfEscape(escape);
            if (!set)
                return std::nullopt;
            (set->g1() ? g1 : g0) = set;
            i = k;
            continue;
        }
        if (c >= 0x80) {
            if (!g1 || c < 0xA0) {
                *invalid = true;
                out += kReplacement;
            } else if (g1->kind == Kind::Katakana) {
                if (c >= 0xA1 && c <= 0xDF) {
                    out += QChar(0xFF61 + (c - 0xA1));
                } else {
                    *invalid = true;
                    out += kReplacement;
                }
            } else if (g1->kind == Kind::SingleByte) {
                out += decodeBytes(g1->codec, QByteArray(1, char(c)), invalid);
            } else if (i + 1 < n && static_cast<unsigned char>(value[i + 1]) >= 0xA1) {
                out += decodeBytes(g1->codec, QByteArray(value.data() + i, 2), invalid);
                ++i;
            } else {
                *invalid = true;
                out += kReplacement;
            }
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
                out += decodeBytes(g0->codec, euc, invalid);
                ++i;
            } else {
                *invalid = true;
                out += kReplacement;
            }
            continue;
        }
        if (g0->kind == Kind::Romaji && c == 0x5C)
            out += QChar(0x00A5);
        else if (g0->kind == Kind::Romaji && c == 0x7E)
            out += QChar(0x203E);
        else
            out += QLatin1Char(char(c));
        // Delimiters return to the first value's sets.
        if ((personName && (c == '^' || c == '=')) || c == '\\' || c == '\t' || c == '\n' || c == '\f'
            || c == '\r') {
            g0 = initialG0;
            g1 = initialG1;
        }
    }
    return out.toStdString();
}
