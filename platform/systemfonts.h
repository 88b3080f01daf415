#ifndef MALVORANT_SYSTEMFONTS_H
#define MALVORANT_SYSTEMFONTS_H

#include <memory>
#include <string>
#include <vector>

// The machine's own fonts, for letters the program's carried typeface lacks.
namespace platform {

struct FontFile {
    std::string path;
    int index = 0; // face in a collection (.ttc)
};

// The system's font list, taken once and ranked from the closest to a plain
// upright sans-serif.
class SystemFonts
{
public:
    SystemFonts();
    ~SystemFonts();
    SystemFonts(const SystemFonts&) = delete;
    SystemFonts& operator=(const SystemFonts&) = delete;

    // Font files with TrueType outlines and a glyph for the code point, best
    // first, at most `limit`; empty when the system has none.
    std::vector<FontFile> trueTypeFontsCovering(char32_t codePoint, int limit = 4) const;

private:
    struct Fonts;
    std::unique_ptr<Fonts> m_fonts;
};

} // namespace platform

#endif
