#include "reportfonts.h"

#include "debuglog.h"
#include "systemfonts.h"

#include <QDir>
#include <QFile>

// The PDF library's own object model: the Unicode fonts it makes carry a
// ToUnicode map that text readers reject, so it is replaced (finish()).
#include <hpdf_font.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <cstdio>

namespace {

// Liberation Sans (see qml/fonts/README), in the report library's resources.
const char kCarriedFont[] = ":/fonts/LiberationSans-Regular.ttf";
// The encoding in which the PDF library addresses a TrueType font's glyphs
// by Unicode code point (of the Basic Multilingual Plane).
const char kUnicode[] = "UTF-8";

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

void appendUtf8(std::string& out, char16_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A ToUnicode map (CMap type 2) of two-byte codes that are the code points
// themselves; bfchar blocks hold at most 100 entries.
std::string toUnicodeMap(const std::set<char16_t>& used)
{
    std::string map =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = used.begin();
    while (it != used.end()) {
        std::size_t n = 0;
        std::string block;
        for (; it != used.end() && n < 100; ++it, ++n) {
            char line[24];
            std::snprintf(line, sizeof line, "<%04X> <%04X>\n", unsigned(*it), unsigned(*it));
            block += line;
        }
        map += std::to_string(n) + " beginbfchar\n" + block + "endbfchar\n";
    }
    map += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return map;
}

} // namespace

CReportFonts::CReportFonts(HPDF_Doc doc, PdfError& error) : m_doc(doc), m_error(error) {}

CReportFonts::~CReportFonts() = default;

bool CReportFonts::load(QString* error)
{
    // The library reads a font from a file, once when it is loaded and again
    // for the subset when the document is saved.
    QFile resource(QString::fromLatin1(kCarriedFont));
    if (!resource.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the report font is missing from the program: %1").arg(resource.errorString());
        return false;
    }
    const QByteArray data = resource.readAll();
    m_carriedFile.setFileTemplate(QDir::tempPath() + QStringLiteral("/malvorant-report-font-XXXXXX.ttf"));
    if (!m_carriedFile.open() || m_carriedFile.write(data) != data.size() || !m_carriedFile.flush()) {
        *error = QStringLiteral("cannot copy the report font into %1: %2")
                     .arg(QDir::toNativeSeparators(QDir::tempPath()), m_carriedFile.errorString());
        return false;
    }
    if (HPDF_UseUTFEncodings(m_doc) != HPDF_OK || m_error.failed) {
        *error = QStringLiteral("the PDF library has no Unicode encoding");
        return false;
    }
    if (loadFace(QFile::encodeName(m_carriedFile.fileName()).toStdString(), 0) != 0) {
        if (error->isEmpty())
            *error = QStringLiteral("the PDF library cannot embed the report font");
        return false;
    }
    return true;
}

int CReportFonts::loadFace(const std::string& path, int index)
{
    const char* name = index == 0 ? HPDF_LoadTTFontFromFile(m_doc, path.c_str(), HPDF_TRUE)
                                  : HPDF_LoadTTFontFromFile2(m_doc, path.c_str(), static_cast<HPDF_UINT>(index), HPDF_TRUE);
    HPDF_Font font = name && !m_error.failed ? HPDF_GetFont(m_doc, name, kUnicode) : nullptr;
    // Glyphs are looked up by the cmap of Unicode code points (format 4); one
    // of single bytes (format 0) would answer for the wrong letters.
    if (font && !m_error.failed && font->attr) {
        const auto* def = static_cast<HPDF_FontAttr>(font->attr)->fontdef;
        if (!def || static_cast<HPDF_TTFontDefAttr>(def->attr)->cmap.format != 4)
            font = nullptr;
    }
    if (!font || m_error.failed || !font->attr) {
        if (!m_faces.empty()) { // a system font the library can't use: the next one may do
            debugLog(4, "report: font not embedded: " + path);
            m_error.clear(m_doc);
        }
        return -1;
    }
    for (std::size_t i = 0; i < m_faces.size(); ++i) {
        if (m_faces[i].font == font) // the same typeface in another file
            return static_cast<int>(i);
    }
    Face face;
    face.font = font;
    face.def = static_cast<HPDF_FontAttr>(font->attr)->fontdef;
    face.file = path;
    m_faces.push_back(std::move(face));
    return static_cast<int>(m_faces.size()) - 1;
}

bool CReportFonts::covers(int face, char32_t c) const
{
    if (c > 0xFFFF || c == kMark)
        return false;
    return HPDF_TTFontDef_GetGlyphid(m_faces[static_cast<std::size_t>(face)].def, static_cast<HPDF_UINT16>(c)) != 0;
}

int CReportFonts::faceOf(char32_t c)
{
    if (covers(0, c))
        return 0;
    // Outside the plane the library addresses, the mark itself, surrogates
    // and unassigned code points: no font draws them.
    if (c > 0xFFFF || c == kMark || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    const auto known = m_faceOfLetter.find(c);
    if (known != m_faceOfLetter.end())
        return known->second;
    if (m_error.failed) // the document has failed already: nothing more is loaded into it
        return -1;
    if (!m_system)
        m_system = std::make_unique<platform::SystemFonts>();
    int found = -1;
    for (const platform::FontFile& file : m_system->trueTypeFontsCovering(c)) {
        const std::string key = file.path + '#' + std::to_string(file.index);
        auto loaded = m_faceOfFile.find(key);
        if (loaded == m_faceOfFile.end())
            loaded = m_faceOfFile.emplace(key, loadFace(file.path, file.index)).first;
        const int face = loaded->second;
        if (face > 0 && covers(face, c)) {
            found = face;
            break;
        }
    }
    if (m_error.failed) // a glyph table the library could not read
        m_error.clear(m_doc);
    m_faceOfLetter.emplace(c, found);
    return found;
}

std::u32string CReportFonts::printable(const QString& text)
{
    std::u32string out;
    const QList<uint> codes = text.normalized(QString::NormalizationForm_C).toUcs4();
    out.reserve(static_cast<std::size_t>(codes.size()));
    for (uint c : codes)
        out.push_back(isControl(c) ? U' ' : static_cast<char32_t>(c));
    return out;
}

std::u32string CReportFonts::printable(const std::string& utf8)
{
    return printable(QString::fromStdString(utf8));
}

std::vector<CReportFonts::Run> CReportFonts::runs(const std::u32string& text)
{
    std::vector<Run> out;
    for (char32_t c : text) {
        int face = faceOf(c);
        if (face < 0) {
            m_marked.insert(c);
            face = 0; // the carried font has no glyph for the mark: its empty box
            c = kMark;
        }
        if (out.empty() || out.back().face != face)
            out.push_back({face, {}});
        out.back().codes.push_back(static_cast<char16_t>(c));
    }
    return out;
}

double CReportFonts::runWidth(const Run& run, double size) const
{
    const HPDF_FontDef def = m_faces[static_cast<std::size_t>(run.face)].def;
    long units = 0; // thousandths of the size
    for (char16_t c : run.codes)
        units += HPDF_TTFontDef_GetCharWidth(def, c);
    return static_cast<double>(units) * size / 1000.0;
}

double CReportFonts::width(const std::u32string& text, double size)
{
    double w = 0;
    for (const Run& run : runs(text))
        w += runWidth(run, size);
    return w;
}

void CReportFonts::show(HPDF_Page page, double x, double y, double size, const std::u32string& text)
{
    const std::vector<Run> parts = runs(text);
    if (parts.empty())
        return;
    HPDF_Page_BeginText(page);
    HPDF_Page_MoveTextPos(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y));
    for (const Run& run : parts) {
        Face& face = m_faces[static_cast<std::size_t>(run.face)];
        std::string utf8;
        for (char16_t c : run.codes) {
            appendUtf8(utf8, c);
            face.used.insert(c);
        }
        HPDF_Page_SetFontAndSize(page, face.font, static_cast<HPDF_REAL>(size));
        HPDF_Page_ShowText(page, utf8.c_str()); // moves on by the run's width
    }
    HPDF_Page_EndText(page);
}

bool CReportFonts::finish(QString* error)
{
    for (Face& face : m_faces) {
        if (!embedCompositeParts(face)) {
            *error = QStringLiteral("cannot read the glyphs of the report font %1").arg(QString::fromStdString(face.file));
            return false;
        }
        if (!trimToUsed(face) || !addTextMap(face) || m_error.failed) {
            *error = QStringLiteral("cannot write the glyph tables of a report font");
            return false;
        }
    }
    return true;
}

bool CReportFonts::embedCompositeParts(Face& face)
{
    // The library embeds the glyphs it marked as used. Of a composite glyph
    // (a letter built of others, as many accented and most large fonts' letters
    // are) it marks the parts one level down only, and none numbered from 32768
    // on, which it reads as negative: such a letter would print blank or in
    // part. Every part, at every level, is marked here.
    auto* attr = static_cast<HPDF_TTFontDefAttr>(face.def->attr);
    if (!attr || !attr->glyph_tbl.flgs || !attr->glyph_tbl.offsets)
        return true;
    const unsigned glyphs = attr->num_glyphs;
    std::vector<HPDF_UINT16> pending;
    for (unsigned gid = 0; gid < glyphs; ++gid) {
        if (attr->glyph_tbl.flgs[gid])
            pending.push_back(static_cast<HPDF_UINT16>(gid));
    }
    if (pending.empty())
        return true;
    QFile file(QFile::decodeName(face.file.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const unsigned unit = attr->header.index_to_loc_format == 0 ? 2 : 1; // short offsets count words
    auto be16 = [](const QByteArray& b, int at) {
        return static_cast<unsigned>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
    };
    while (!pending.empty()) {
        const unsigned gid = pending.back();
        pending.pop_back();
        const quint64 start = quint64(attr->glyph_tbl.offsets[gid]) * unit;
        const quint64 end = quint64(attr->glyph_tbl.offsets[gid + 1]) * unit;
        if (end <= start + 10) // empty, or no more than a header
            continue;
        if (!file.seek(qint64(attr->glyph_tbl.base_offset + start)))
            return false;
        const QByteArray glyph = file.read(qint64(std::min<quint64>(end - start, 0x10000)));
        if (glyph.size() < 10)
            return false;
        if (be16(glyph, 0) != 0xFFFF) // contours: -1 for a composite
            continue;
        int at = 10;
        unsigned flags = 0;
        do {
            if (at + 4 > glyph.size())
                break;
            flags = be16(glyph, at);
            const unsigned part = be16(glyph, at + 2);
            at += 4 + ((flags & 0x0001) ? 4 : 2);                                   // arguments: words or bytes
            at += (flags & 0x0008) ? 2 : (flags & 0x0040) ? 4 : (flags & 0x0080) ? 8 : 0; // scale
            if (part < glyphs && !attr->glyph_tbl.flgs[part]) {
                attr->glyph_tbl.flgs[part] = 1;
                pending.push_back(static_cast<HPDF_UINT16>(part));
            }
        } while (flags & 0x0020); // more components
    }
    return true;
}

bool CReportFonts::trimToUsed(Face& face)
{
    // The library lists the width and glyph of every letter the typeface has;
    // those the report drew are enough (a few dozen against thousands).
    auto* attr = static_cast<HPDF_FontAttr>(face.font->attr);
    HPDF_Array widths = HPDF_Array_New(face.font->mmgr);
    if (!widths)
        return false;
    HPDF_Array run = nullptr;
    int previous = -2;
    std::vector<HPDF_BYTE> map(2 * (face.used.empty() ? 1 : std::size_t(*face.used.rbegin()) + 1), 0);
    for (char16_t c : face.used) {
        const HPDF_UINT16 gid = HPDF_TTFontDef_GetGlyphid(face.def, c);
        if (c != previous + 1) {
            run = HPDF_Array_New(face.font->mmgr);
            if (!run || HPDF_Array_AddNumber(widths, c) != HPDF_OK || HPDF_Array_Add(widths, run) != HPDF_OK)
                return false;
        }
        if (HPDF_Array_AddNumber(run, HPDF_TTFontDef_GetGidWidth(face.def, gid)) != HPDF_OK)
            return false;
        previous = c;
        map[2 * std::size_t(c)] = static_cast<HPDF_BYTE>(gid >> 8);
        map[2 * std::size_t(c) + 1] = static_cast<HPDF_BYTE>(gid & 0xFF);
    }
    if (!attr->descendant_font || HPDF_Dict_Add(attr->descendant_font, "W", widths) != HPDF_OK)
        return false;
    if (attr->map_stream) { // the code-to-glyph map, two bytes a code
        HPDF_MemStream_FreeData(attr->map_stream->stream);
        if (HPDF_Stream_Write(attr->map_stream->stream, map.data(), static_cast<HPDF_UINT>(map.size())) != HPDF_OK)
            return false;
    }
    return true;
}

bool CReportFonts::addTextMap(Face& face)
{
    if (face.used.empty())
        return true;
    auto* attr = static_cast<HPDF_FontAttr>(face.font->attr);
    HPDF_Dict map = HPDF_DictStream_New(face.font->mmgr, attr->xref);
    if (!map)
        return false;
    map->filter = face.font->filter;
    return HPDF_Stream_WriteStr(map->stream, toUnicodeMap(face.used).c_str()) == HPDF_OK
           && HPDF_Dict_Add(face.font, "ToUnicode", map) == HPDF_OK;
}

std::vector<std::string> CReportFonts::fallbackFiles() const
{
    std::vector<std::string> files;
    for (std::size_t i = 1; i < m_faces.size(); ++i)
        files.push_back(m_faces[i].file);
    return files;
}
