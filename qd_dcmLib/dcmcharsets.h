// Reading texts in the character set a data set names, with the system's own
// codecs: for the sets DCMTK's converter lacks here (the ISO 2022 sets of
// Japanese, Korean and Chinese with their escape sequences) and for values
// it refused for a byte that is invalid in their set.
#ifndef MALVORANT_DCMCHARSETS_H
#define MALVORANT_DCMCHARSETS_H

#include <optional>
#include <string>
#include <vector>

class DcmCharsetDecoder
{
public:
    // terms: the values of Specific Character Set (0008,0005) in order; the
    // first may be empty (the default repertoire).
    explicit DcmCharsetDecoder(std::vector<std::string> terms);

    // Whether every term names a set this decoder reads.
    bool knowsTheSet() const { return m_known; }

    // A value in UTF-8. A byte that is invalid in its set becomes U+FFFD and
    // sets invalidBytes. None when the value switches to a set this decoder
    // does not know, or uses escape sequences in a set without code
    // extensions. personName: the value is a person name, whose "^" and "="
    // return to the first set as its delimiters do.
    std::optional<std::string> decode(const std::string& value, bool personName, bool* invalidBytes) const;

private:
    std::optional<std::string> decodeExtended(const std::string& value, bool personName, bool* invalidBytes) const;

    std::vector<std::string> m_terms;
    bool m_known = false;
    bool m_extended = false; // ISO 2022 code extensions
};

#endif
