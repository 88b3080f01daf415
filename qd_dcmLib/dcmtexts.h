// Texts of DICOM data sets as the program keeps them: UTF-8 decoded from the
// character set the data set names, without control characters, and only
// text that was decoded, never the bytes of a character set nothing here
// could read. Person names are their first component group that holds a name.
#ifndef MALVORANT_DCMTEXTS_H
#define MALVORANT_DCMTEXTS_H

#include "dcmcharsets.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

#include <optional>
#include <string>
#include <vector>

namespace DcmTexts {

// The component groups of a person name, alphabetic first, then ideographic
// and phonetic: the name cut at each "=".
std::vector<std::string> componentGroups(const std::string& personName);

// A UTF-8 text without control characters (C0, DEL and C1): those that
// separate (tab, line and page breaks) become a space, the others are left
// out. removed, when given, is set when the text held any.
std::string withoutControls(const std::string& text, bool* removed = nullptr);

// What reading a value found; every flag stays as it was when nothing was
// found. Besides the decoder's flaws (bytes invalid in their set; the escape
// sequences of sets not read here, of parts read as U+FFFD or, of an
// unreadable value, of all that was in it):
struct TextFlaws : DcmCharsetDecoder::Flaws
{
    bool unreadable = false; // in a character set nothing here reads: left empty
    bool controls = false;   // control characters, left out
};

// The texts of one data set, read from their stored bytes in the character
// set the data set names (Specific Character Set at its top level).
class TextReader
{
public:
    explicit TextReader(DcmItem& dataset);

    // A text value as the program keeps it (its letters composed, NFC);
    // empty when unreadable.
    std::string text(const std::string& value, TextFlaws* flaws = nullptr) const;
    // Of a person name the first component group that holds a name: the
    // alphabetic one, else the ideographic, else the phonetic one. A value
    // or group of which nothing was read but parts in sets not read here is
    // unreadable; one with letters read keeps them, those parts read as U+FFFD.
    std::string personName(const std::string& value, TextFlaws* flaws = nullptr) const;
    // Every component group of a person name that could be read, joined by
    // "=" in their places (an unreadable group is empty).
    std::string personNameGroups(const std::string& value) const;

    // The character set the data set names, its values joined by ", ".
    std::string characterSet() const;

private:
    enum class Reading {
        Default,   // no set named, or the default repertoire: legacy bytes beyond ASCII
        Decoded,   // a set the decoder reads
        AsciiOnly, // a set nothing here reads: only plain ASCII values are kept
    };
    // A component group of a name as decoded (none when unreadable), and its flaws.
    struct Group
    {
        std::optional<std::string> text;
        DcmCharsetDecoder::Flaws flaws;
    };
    std::optional<DcmCharsetDecoder::Decoded> decode(const std::string& value, bool personName) const;
    std::vector<Group> groupsOf(const std::string& value) const;

    std::vector<std::string> m_terms;
    Reading m_reading = Reading::Default;
    DcmCharsetDecoder m_decoder;
};

// The texts joined by ", ", leaving out empty ones.
std::string joined(const std::vector<std::string>& texts);

// The value of tag in dataset, its bytes as they are stored (empty when
// absent or in no text VR); one sent as UN read by its tag's dictionary VR.
std::string rawValue(DcmItem& dataset, const DcmTagKey& tag, bool searchIntoSub = false);

}

#endif
