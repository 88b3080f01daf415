#ifndef MALVORANT_REPORTFONTS_H
#define MALVORANT_REPORTFONTS_H

#include "pdferror.h"

#include <QString>
#include <QTemporaryFile>

#include <hpdf.h>

namespace platform {
class SystemFonts;
}

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The typefaces of one report: the Liberation Sans the program carries
// (metric-compatible with Helvetica, so the pages keep their layout), embedded
// as a subset and addressed in Unicode, for every text; for a letter it lacks,
// a TrueType font of the system that has it; for a letter no font has, the
// replacement mark, drawn as the carried font's empty box and read back as
// U+FFFD. Widths are those of the glyphs drawn.
class CReportFonts
{
public:
    static constexpr char32_t kMark = 0xFFFD;

    // The document's error handler notes into error.
    CReportFonts(HPDF_Doc doc, PdfError& error);
    ~CReportFonts();
    CReportFonts(const CReportFonts&) = delete;
    CReportFonts& operator=(const CReportFonts&) = delete;

    // Embeds the carried typeface. False with the reason.
    bool load(QString* error);

    // A stored text as the report prints it: letters composed (NFC), every
    // control character a blank, so nothing typed can break a line.
    static std::u32string printable(const QString& text);
    static std::u32string printable(const std::string& utf8);

    // Width in points of the text at a size.
    double width(const std::u32string& text, double size);
    // Draws the text from (x, y), each run of letters in its typeface.
    void show(HPDF_Page page, double x, double y, double size, const std::u32string& text);

    // Gives every typeface used a ToUnicode map of the letters it drew, so
    // the report's text can be searched and copied; before saving.
    bool finish(QString* error);

    // Different letters drawn as the mark, and the system fonts embedded.
    int markedLetters() const { return static_cast<int>(m_marked.size()); }
    std::vector<std::string> fallbackFiles() const;

private:
    struct Face {
        HPDF_Font font = nullptr;
        HPDF_FontDef def = nullptr;
        std::string file;             // the carried typeface's staged copy, or a system font
        std::set<char16_t> used;      // code points drawn, for the ToUnicode map
    };
    struct Run {
        int face = 0;
        std::u16string codes;         // code points of the Basic Multilingual Plane
    };

    int loadFace(const std::string& path, int index);
    bool covers(int face, char32_t c) const;
    // The face that draws c; -1 for the mark.
    int faceOf(char32_t c);
    std::vector<Run> runs(const std::u32string& text);
    double runWidth(const Run& run, double size) const;
    bool embedCompositeParts(Face& face);
    bool trimToUsed(Face& face);
    bool addTextMap(Face& face);

    HPDF_Doc m_doc;
    PdfError& m_error;
    QTemporaryFile m_carriedFile;     // the carried typeface, read again when saving
    std::vector<Face> m_faces;
    std::unique_ptr<platform::SystemFonts> m_system; // asked on the first letter the carried font lacks
    std::map<char32_t, int> m_faceOfLetter;
    std::map<std::string, int> m_faceOfFile; // -1: could not be embedded
    std::set<char32_t> m_marked;
};

#endif
