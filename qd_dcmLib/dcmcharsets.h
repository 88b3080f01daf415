// Reading texts in the character set a data set names, with the system's own
// codecs: for the sets DCMTK's converter lacks here (the ISO 2022 sets of
// Japanese, Korean and Chinese with their escape sequences) and for values
// it refused for a byte that is invalid in their set.
#ifndef MALVORANT_DCMCHARSETS_H
#define MALVORANT_DCMCHARSETS_H

#include <cstddef>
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
    // does not know, or designates a set in a set without code extensions.
    // An ESC that designates nothing is a control character like any other:
    // it is kept for the caller to leave out. personName: the value is a
    // person name, whose "^" and "=" return to the first set as its
    // delimiters do.
    std::optional<std::string> decode(const std::string& value, bool personName, bool* invalidBytes) const;

    // Whether an escape sequence that designates a set starts at value[at]:
    // ESC and an intermediate byte. Any other ESC designates nothing.
    static bool startsEscapeSequence(const std::string& value, std::size_t at);
    // Whether value holds an escape sequence that designates a set.
    static bool designatesASet(const std::string& value);

private:
    std::optional<std::string> decodeExtended(const std::string& value, bool personName, bool* invalidBytes) const;

    std::vector<std::string> m_terms;
    bool m_known = false;
    bool m_extended = false; // ISO 2022 code extensions
};

#endif
