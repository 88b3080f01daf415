#include "systemfonts.h"

#include <fontconfig/fontconfig.h>

#include <cstring>

namespace platform {

struct SystemFonts::Fonts {
    struct Face {
        FontFile file;
        FcCharSet* charset = nullptr; // owned by the set
    };
    FcFontSet* set = nullptr;
    std::vector<Face> faces;

    ~Fonts()
    {
        if (set)
            FcFontSetDestroy(set);
    }
};

SystemFonts::SystemFonts() : m_fonts(std::make_unique<Fonts>())
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:weight=regular:slant=roman"));
    if (!pattern)
        return;
    if (FcPatternAddBool(pattern, FC_SCALABLE, FcTrue) && FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Every font, by closeness to the pattern.
        m_fonts->set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    }
    FcPatternDestroy(pattern);
    if (!m_fonts->set)
        return;
    for (int i = 0; i < m_fonts->set->nfont; ++i) {
        FcPattern* font = m_fonts->set->fonts[i];
        FcCharSet* charset = nullptr;
        FcChar8* format = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // Only TrueType outlines can be embedded by the PDF library (no CFF,
        // no Type 1, no bitmaps); a variable font's named instances
        // (index above 0xFFFF) are not faces of their own.
        if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch
            || std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0
            || FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch
            || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        if (index < 0 || index > 0xFFFF)
            continue;
        m_fonts->faces.push_back({{reinterpret_cast<const char*>(file), index}, charset});
    }
}

SystemFonts::~SystemFonts() = default;

std::vector<FontFile> SystemFonts::trueTypeFontsCovering(char32_t codePoint, int limit) const
{
    std::vector<FontFile> found;
    if (codePoint > 0x10FFFF)
        return found;
    for (const Fonts::Face& face : m_fonts->faces) {
        if (static_cast<int>(found.size()) >= limit)
            break;
        if (!FcCharSetHasChar(face.charset, codePoint))
            continue;
        bool seen = false;
        for (const FontFile& f : found)
            seen = seen || (f.path == face.file.path && f.index == face.file.index);
        if (!seen)
            found.push_back(face.file);
    }
    return found;
}

} // namespace platform
