#include "dcmtexts.h"

#include "dcmvalues.h"
#include "textsearch.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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

// Of bytes that are UTF-8 holding a letter beyond ASCII but for a letter
// cut short at their end, the length before that letter; 0 otherwise (then
// they are read as Latin-1: a lone byte at the end says nothing of UTF-8).
std::size_t utf8CutAtEnd(const std::string& bytes)
{
    std::size_t lead = bytes.size();
    int continuation = 0;
    while (lead > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0)
        return 0;
    --lead;
    const unsigned char c = static_cast<unsigned char>(bytes[lead]);
    const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || continuation + 1 >= length)
        return 0;
    const std::string before = bytes.substr(0, lead);
    if (isAscii(before) || !QByteArrayView(before.data(), qsizetype(before.size())).isValidUtf8())
        return 0;
    return lead;
}

// Whether a person name's group holds a name: more than delimiters and spaces.
bool holdsName(const std::string& group)
{
    return group.find_first_not_of("^ ") != std::string::npos;
}

// Whether nothing of a text was read but parts in sets not read here: no
// more than those parts' U+FFFD, delimiters and spaces. Such a text is as
// unreadable as one in a set nothing here reads.
bool nothingRead(const std::string& text, const DcmCharsetDecoder::Flaws& flaws)
{
    if (flaws.unreadSets.empty())
        return false;
    static const std::string replacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, replacement.size(), replacement) == 0)
            i += replacement.size() - 1;
        else if (text[i] != '^' && text[i] != ' ')
            return false;
    }
    return true;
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
    return joined(m_terms);
}

std::optional<DcmCharsetDecoder::Decoded> TextReader::decode(const std::string& value, bool personName) const
{
    switch (m_reading) {
    case Reading::Decoded:
        return m_decoder.decode(value, personName);
    case Reading::Default:
        // Bytes beyond ASCII came without a character set of their own:
        // UTF-8 when they are, else the legacy default of such peers, Latin-1.
        return DcmCharsetDecoder::readAroundEscapes(value, personName, [](const std::string& bytes, bool* invalid) {
            if (isAscii(bytes))
                return std::optional<std::string>(bytes);
            const QByteArrayView raw(bytes.data(), qsizetype(bytes.size()));
            if (raw.isValidUtf8())
                return std::optional<std::string>(bytes);
            // UTF-8 cut short within its last letter (a value cut at a
            // length): the letter read as U+FFFD, as in a UTF-8 data set.
            if (const std::size_t whole = utf8CutAtEnd(bytes)) {
                *invalid = true;
                return std::optional<std::string>(bytes.substr(0, whole) + "\xEF\xBF\xBD");
            }
            return std::optional<std::string>(QString::fromLatin1(raw).toStdString());
        });
    case Reading::AsciiOnly:
        break;
    }
    // Of a set nothing here reads only plain ASCII is known, also after an
    // escape sequence to ASCII; what a switch to another set means is the
    // unknown set's own rule.
    std::optional<DcmCharsetDecoder::Decoded> decoded =
        DcmCharsetDecoder::readAroundEscapes(value, personName, [](const std::string& bytes, bool*) {
            return isAscii(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
        });
    if (decoded)
        for (const DcmCharsetDecoder::Flaws& found : decoded->flaws)
            if (!found.unreadSets.empty())
                return std::nullopt;
    return decoded;
}

std::string TextReader::text(const std::string& value, TextFlaws* flaws) const
{
    const std::optional<DcmCharsetDecoder::Decoded> decoded = decode(value, false);
    DcmCharsetDecoder::Flaws found;
    bool controls = false;
    std::string text;
    if (decoded) {
        for (const DcmCharsetDecoder::Flaws& part : decoded->flaws)
            found.add(part);
        text = withoutControls(decoded->text, &controls);
    }
    if (!decoded || nothingRead(text, found)) {
        if (flaws) {
            flaws->unreadable = true;
            flaws->add(found);
        }
        return {};
    }
    if (flaws) {
        flaws->add(found);
        flaws->controls = flaws->controls || controls;
    }
    return textsearch::composedUtf8(text);
}

// The groups of a name decoded whole, as its escape sequences run on over
// the group delimiters; a name that can't be read whole is read group by
// group (a plain ASCII alphabetic group is readable in any set). A group of
// which nothing was read has no text.
std::vector<TextReader::Group> TextReader::groupsOf(const std::string& value) const
{
    std::vector<Group> groups;
    if (const std::optional<DcmCharsetDecoder::Decoded> whole = decode(value, true)) {
        const std::vector<std::string> texts = componentGroups(whole->text);
        for (std::size_t i = 0; i < texts.size(); ++i)
            groups.push_back({texts[i], i < whole->flaws.size() ? whole->flaws[i] : DcmCharsetDecoder::Flaws()});
    } else {
        for (const std::string& raw : componentGroups(value)) {
            Group group;
            if (const std::optional<DcmCharsetDecoder::Decoded> decoded = decode(raw, true)) {
                group.text = decoded->text;
                for (const DcmCharsetDecoder::Flaws& found : decoded->flaws)
                    group.flaws.add(found);
            }
            groups.push_back(group);
        }
    }
    for (Group& group : groups)
        if (group.text && nothingRead(withoutControls(*group.text), group.flaws))
            group.text.reset();
    return groups;
}

std::string TextReader::personName(const std::string& value, TextFlaws* flaws) const
{
    DcmCharsetDecoder::Flaws unread;
    bool unreadable = false;
    for (const Group& group : groupsOf(value)) {
        if (!group.text) {
            unreadable = true;
            unread.add(group.flaws);
            continue;
        }
        bool controls = false;
        const std::string name = trimmedComponents(withoutControls(*group.text, &controls));
        if (!holdsName(name))
            continue;
        if (flaws) {
            flaws->add(group.flaws);
            flaws->controls = flaws->controls || controls;
        }
        return textsearch::composedUtf8(name);
    }
    if (unreadable && flaws) {
        flaws->unreadable = true;
        flaws->add(unread);
    }
    return {};
}

std::string TextReader::personNameGroups(const std::string& value) const
{
    std::string joined;
    bool first = true;
    for (const Group& group : groupsOf(value)) {
        if (!first)
            joined += '=';
        first = false;
        if (group.text)
            joined += textsearch::composedUtf8(trimmedComponents(withoutControls(*group.text)));
    }
    return joined;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts) {
        if (text.empty())
            continue;
        if (!all.empty())
            all += ", ";
        all += text;
    }
    return all;
}

std::string rawValue(DcmItem& dataset, const DcmTagKey& tag, bool searchIntoSub)
{
    // A text sent as UN is its bytes, never DCMTK's hex print of them; a
    // value in a binary VR (OB, UN the dictionary does not know) holds none.
    std::unique_ptr<DcmItem> held;
    DcmElement* element = DcmValues::element(dataset, tag, searchIntoSub, held);
    OFString value;
    if (!dynamic_cast<DcmByteString*>(element) || element->getOFString(value, 0).bad())
        return {};
    return std::string(value.c_str(), value.length());
}

}
