// Reading texts in the character set a data set names, with the system's own
// codecs: for the sets DCMTK's converter lacks here (the ISO 2022 sets of
// Japanese, Korean and Chinese with their escape sequences) and for values
// it refused for a byte that is invalid in their set.
#ifndef MALVORANT_DCMCHARSETS_H
#define MALVORANT_DCMCHARSETS_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class DcmCharsetDecoder
{
public:
    // What a value held that was not read as letters of its set.
    struct Flaws
    {
        // Bytes invalid in their set, each read as U+FFFD.
        bool invalidBytes = false;
        // The escape sequences ("ESC $ Z") of sets not read here, each once:
        // the bytes in such a set read as one U+FFFD a stretch.
        std::vector<std::string> unreadSets;

        void add(const Flaws& other);
        void addUnreadSet(const std::string& escape);
    };

    // A value in UTF-8 and its flaws: of a person name one entry for each
    // component group, in order; of any other text one entry.
    struct Decoded
    {
        std::string text;
        std::vector<Flaws> flaws;
    };

    // terms: the values of Specific Character Set (0008,0005) in order; the
    // first may be empty (the default repertoire).
    explicit DcmCharsetDecoder(std::vector<std::string> terms);

    // Whether every term names a set this decoder reads.
    bool knowsTheSet() const { return m_known; }

    // The value read in its set; none when the set is not one this decoder
    // knows. An escape sequence to a set not read here (any but ASCII in a
    // set without code extensions) leaves the letters around it: the bytes
    // in that set, up to the next escape sequence or line break, read as
    // one U+FFFD. An ESC that designates nothing is a control character like
    // any other: it is kept for the caller to leave out. personName: the
    // value is a person name, whose "^" and "=" return to the first set as
    // its delimiters do.
    std::optional<Decoded> decode(const std::string& value, bool personName) const;

    // A value in a set without code extensions, read by `read` (UTF-8 of
    // its bytes, none when it can't read them, invalid set for a byte read
    // as U+FFFD) in every stretch where no escape sequence switched to
    // another set than ASCII; each other stretch reads as one U+FFFD. None
    // when `read` gives none for a stretch.
    using RunReader = std::function<std::optional<std::string>(const std::string& bytes, bool* invalid)>;
    static std::optional<Decoded> readAroundEscapes(const std::string& value, bool personName, const RunReader& read);

    // Whether an escape sequence that designates a set starts at value[at]:
    // ESC and an intermediate byte. Any other ESC designates nothing.
    static bool startsEscapeSequence(const std::string& value, std::size_t at);

private:
    std::optional<Decoded> decodeExtended(const std::string& value, bool personName) const;

    std::vector<std::string> m_terms;
    bool m_known = false;
    bool m_extended = false; // ISO 2022 code extensions
};

#endif
