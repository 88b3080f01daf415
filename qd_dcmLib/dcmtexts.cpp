#include "dcmtexts.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace DcmTexts {

namespace {

bool isAscii(const std::string& value)
{
    for (unsigned char c : value)
        if (c >= 0x80)
            return false;
    return true;
}

std::vector<std::string> characterSetTerms(DcmItem& dataset)
{
    std::vector<std::string> terms;
    OFString value;
    for (unsigned long i = 0; dataset.findAndGetOFString(DCM_SpecificCharacterSet, value, i).good(); ++i)
        terms.emplace_back(value.c_str(), value.length());
    while (!terms.empty() && terms.back().empty())
        terms.pop_back();
    return terms;
}

bool namesDefaultRepertoire(const std::vector<std::string>& terms)
{
    return terms.empty() || (terms.size() == 1 && (terms[0] == "ISO_IR 6" || terms[0] == "ISO 2022 IR 6"));
}

// Whether a person name's group holds a name: more than delimiters and spaces.
bool holdsName(const std::string& group)
{
    return group.find_first_not_of("^ ") != std::string::npos;
}

// A name's components without the spaces around them (a line break or NEL
// left out of a name becomes a space, which must not end a component).
std::string trimmedComponents(const std::string& name)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t caret = name.find('^', start);
        const std::string component = name.substr(start, caret == std::string::npos ? std::string::npos : caret - start);
        const std::size_t first = component.find_first_not_of(' ');
        if (first != std::string::npos)
            out += component.substr(first, component.find_last_not_of(' ') + 1 - first);
        if (caret == std::string::npos)
            return out;
        out += '^';
        start = caret + 1;
    }
}

} // namespace

std::vector<std::string> componentGroups(const std::string& personName)
{
    std::vector<std::string> groups;
    std::size_t start = 0;
    while (true) {
        const std::size_t equals = personName.find('=', start);
        groups.push_back(personName.substr(start, equals == std::string::npos ? std::string::npos
                                                                              : equals - start));
        if (equals == std::string::npos)
            return groups;
        start = equals + 1;
    }
}

std::string withoutControls(const std::string& text, bool* removed)
{
    std::string out;
    out.reserve(text.size());
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += char(c);
            continue;
        }
        any = true;
        const unsigned char code = c1 ? static_cast<unsigned char>(text[i + 1]) : c;
        if (c1)
            ++i;
        // tab, line feed, vertical tab, form feed, carriage return, next line
        if ((code >= 0x09 && code <= 0x0D) || code == 0x85)
            out += ' ';
    }
    if (removed && any)
        *removed = true;
    return out;
}

TextReader::TextReader(DcmItem& dataset)
    : m_terms(characterSetTerms(dataset))
    , m_decoder(m_terms)
{
    if (namesDefaultRepertoire(m_terms))
        m_reading = Reading::Default;
    else
        m_reading = m_decoder.knowsTheSet() ? Reading::Decoded : Reading::AsciiOnly;
}

std::string TextReader::characterSet() const
{
    std::string sets;
    for (const std::string& term : m_terms) {
        if (term.empty())
            continue;
        if (!sets.empty())
            sets += ", ";
        sets += term;
    }
    return sets;
}

std::optional<std::string> TextReader::decode(const std::string& value, bool personName, TextFlaws* flaws) const
{
    switch (m_reading) {
    case Reading::Decoded: {
        bool invalid = false;
        std::optional<std::string> text = m_decoder.decode(value, personName, &invalid);
        if (text && invalid && flaws)
            flaws->invalidBytes = true;
        return text;
    }
    case Reading::Default:
        // An escape sequence switches to a set the data set never named; an
        // ESC that designates nothing is a control character, left out later.
        if (DcmCharsetDecoder::designatesASet(value))
            return std::nullopt;
        if (!isAscii(value)) {
            // Bytes beyond ASCII came without a character set of their own:
            // UTF-8 when they are, else the legacy default of such peers, Latin-1.
            const QByteArray bytes(value.data(), qsizetype(value.size()));
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString text = utf8.decode(bytes);
            if (utf8.hasError())
                return QString::fromLatin1(bytes).toStdString();
        }
        return value;
    case Reading::AsciiOnly:
        break;
    }
    if (DcmCharsetDecoder::designatesASet(value) || !isAscii(value))
        return std::nullopt;
    return value;
}

std::string TextReader::finished(std::optional<std::string> text, TextFlaws* flaws) const
{
    if (!text) {
        if (flaws)
            flaws->unreadable = true;
        return {};
    }
    return withoutControls(*text, flaws ? &flaws->controls : nullptr);
}

std::string TextReader::text(const std::string& value, TextFlaws* flaws) const
{
    return finished(decode(value, false, flaws), flaws);
}

// The groups of a name decoded whole, as its escape sequences run on over
// the group delimiters; a name that can't be read whole is read group by
// group (a plain ASCII alphabetic group is readable in any set).
std::vector<std::optional<std::string>> TextReader::groupsOf(const std::string& value, TextFlaws* flaws) const
{
    std::vector<std::optional<std::string>> groups;
    if (const std::optional<std::string> whole = decode(value, true, flaws)) {
        for (const std::string& group : componentGroups(*whole))
            groups.emplace_back(group);
        return groups;
    }
    for (const std::string& group : componentGroups(value))
        groups.push_back(decode(group, true, flaws));
    return groups;
}

std::string TextReader::personName(const std::string& value, TextFlaws* flaws) const
{
    TextFlaws found;
    bool unreadable = false;
    for (const std::optional<std::string>& group : groupsOf(value, &found)) {
        if (!group) {
            unreadable = true;
            continue;
        }
        bool controls = false;
        std::string name = trimmedComponents(withoutControls(*group, &controls));
        if (!holdsName(name))
            continue;
        if (flaws) {
            flaws->invalidBytes = flaws->invalidBytes || found.invalidBytes;
            flaws->controls = flaws->controls || controls;
        }
        return name;
    }
    if (unreadable && flaws)
        flaws->unreadable = true;
    return {};
}

std::string TextReader::personNameGroups(const std::string& value) const
{
    std::string joined;
    bool first = true;
    for (const std::optional<std::string>& group : groupsOf(value, nullptr)) {
        if (!first)
            joined += '=';
        first = false;
        if (group)
            joined += trimmedComponents(withoutControls(*group));
    }
    return joined;
}

std::string rawValue(DcmItem& dataset, const DcmTagKey& tag, bool searchIntoSub)
{
    OFString value;
    if (dataset.findAndGetOFString(tag, value, 0, searchIntoSub ? OFTrue : OFFalse).bad())
        return {};
    return std::string(value.c_str(), value.length());
}

}
