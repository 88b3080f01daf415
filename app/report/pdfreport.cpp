/*
 * Turns a recording, either the buffer open in the program or a file, into an A4 PDF report and
 * writes it to disk. CPdfReport::write picks the report source, takes or measures the lead-in,
 * lets planReport fill a page table with strips, and hands source and table to ReportWriter.
 * ReportWriter owns the document, its fonts and a PdfError that the PDF library's handler fills;
 * build draws page after page, checking that error after each page, and bytes reads the finished
 * document back from the library's memory stream. Only then is the output file opened, so a failed
 * build never touches it.
 */
#include "pdfreport.h"

#include "debuglog.h"
#include "filesafety.h"
#include "ecgbuffer.h"
#include "ecgrecords.h"
#include "fileecg.h"
#include "fileerror.h"
#include "localtime.h"
#include "pdferror.h"
#include "reportfonts.h"
#include "reportpages.h"
#include "reportsource.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <hpdf.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// 72 points to the inch and 25.4 mm to the inch make 1 mm about 2.835 pt; every millimetre size
// below is turned into points this way.
constexpr double kPtPerMm = 72.0 / 25.4;
constexpr double kStripWidth = ReportScale::kStripWidthMm * kPtPerMm;
// A strip is 100 mm high, which grid() divides into 20 steps of kGridStep (5 mm); across, it draws
// 40 such steps.
constexpr double kStripHeight = 100.0 * kPtPerMm;
constexpr double kGridStep = 5.0 * kPtPerMm;
// Above twice this many values a lane is drawn as the minimum and maximum of
// each of kColumns columns (0.2 mm), which keeps every peak.
constexpr int kColumns = 1000;

// "Jan 02, 2026 10:00:00" of wall-clock seconds, English month names
// whatever the process locale is.
std::string timeText(std::int64_t seconds)
{
    // Indexed by tm_mon (0 to 11), so the month name does not follow the process locale the way
    // strftime's %b would.
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // gmtime_r applies no time zone, so the seconds are printed as given; a failed conversion
    // gives an empty string, which strip() treats as "no time".
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11)
        return {};
    char text[64];
    // For example, 0 seconds gives "Jan 01, 1970 00:00:00".
    std::snprintf(text, sizeof text, "%s %02d, %04d %02d:%02d:%02d", kMonths[tm.tm_mon], tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// One decimal, two where one would misstate the scale (1.25 mm/s); C locale.
std::string scaleNumber(double v)
{
    // Tests whether v is a whole number of tenths: 25.0 gives 250 exactly and prints "25.0"; 1.25
    // gives 12.5, off by 0.5, and prints "1.25". QByteArray::number always writes '.' as the
    // decimal point.
    const bool oneDecimal = std::fabs(v * 10 - std::round(v * 10)) < 1e-9;
    return QByteArray::number(v, 'f', oneDecimal ? 1 : 2).toStdString();
}

// Any code other than 1 to 4, 0 included, prints "Unknown".
const char* genderName(int code)
{
    switch (code) {
    case 1: return "Male";
    case 2: return "Female";
    case 3: return "Male, Neutered";
    case 4: return "Female, Spayed";
    default: return "Unknown";
    }
}

// Both overloads go through CReportFonts::printable, so drawing and width measuring see the same
// UTF-32 letters.
std::u32string printable(const QString& text)
{
    return CReportFonts::printable(text);
}

std::u32string printable(const std::string& utf8)
{
    return CReportFonts::printable(utf8);
}

// Lets m_doc free the document with HPDF_Free on every path out of the writer, early failure
// returns from build included.
struct DocDeleter {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};

// One report being written: the document, its fonts and the page at hand.
class ReportWriter
{
public:
    // Keeps references to the source, the request and the source's header; in write() all of them
    // live in the same scope as the writer.
    ReportWriter(CReportSource& source, const PdfReportRequest& request, int leadIn)
        : m_source(source), m_request(request), m_header(source.header()), m_leadIn(leadIn)
    {
    }

    // Must run before bytes(): it creates m_fonts, which bytes() uses.
    bool build(CReportPageTable& table, QString* error);
    // The finished document's bytes.
    bool bytes(QByteArray& out, QString* error);

private:
    // True once the library has reported an error. It logs on every call, but fills error only
    // while that is empty, so the first cause found is the one kept.
    bool failed(QString* error);
    bool newPage();
    void text(double x, double y, double size, const std::u32string& s);
    void text(double x, double y, double size, const std::string& utf8) { text(x, y, size, printable(utf8)); }
    void textRight(double xRight, double y, double size, const std::u32string& s);
    void textRight(double xRight, double y, double size, const std::string& utf8)
    {
        textRight(xRight, y, size, printable(utf8));
    }
    double width(const std::u32string& s, double size);
    // The text cut to a width, an ellipsis marking the cut.
    std::u32string fitted(const std::u32string& s, double size, double maxWidth);
    HPDF_Image loadLogo(const QString& path);
    void header();
    void practiceAndPatient();
    void footer(int page, int pages);
    void strip(ReportPageEntry& entry, double areaTop, double areaBottom);
    void grid(double left, double bottom);
    void lane(const CPointSeries& series, int length, bool inverted, double left, double centre,
              double bottom, double top, double unitsToPt);

    CReportSource& m_source;
    const PdfReportRequest& m_request;
    const CFileEcg& m_header;
    int m_leadIn = 0;
    PdfError m_error;
    // The fonts' staged file outlives the document that reads it.
    std::unique_ptr<CReportFonts> m_fonts;
    std::unique_ptr<std::remove_pointer<HPDF_Doc>::type, DocDeleter> m_doc;
    HPDF_Image m_logo = nullptr;
    bool m_logoTried = false;
    HPDF_Page m_page = nullptr;
    double m_w = 0;
    double m_h = 0;
    std::string m_now;
    std::unique_ptr<ReportStrip> m_strip = std::make_unique<ReportStrip>();
};

bool ReportWriter::failed(QString* error)
{
    if (!m_error.failed)
        return false;
    char line[96];
    std::snprintf(line, sizeof line, "ERROR: error_no=0x%04X, detail_no=%u", static_cast<unsigned>(m_error.errorNo),
                  static_cast<unsigned>(m_error.detailNo));
    debugLogFailure(line);
    if (error && error->isEmpty())
        *error = QStringLiteral("PDF library error %1").arg(QString::fromLatin1(line + 7));
    return true;
}

bool ReportWriter::newPage()
{
    // Fails when the library gives no page or an error is already noted; otherwise the page is set
    // to A4 portrait and its size is read back into m_w and m_h for all layout.
    m_page = HPDF_AddPage(m_doc.get());
    if (!m_page || m_error.failed)
        return false;
    HPDF_Page_SetSize(m_page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    HPDF_Page_SetLineWidth(m_page, 0);
    HPDF_Page_SetDash(m_page, nullptr, 0, 0);
    m_w = HPDF_Page_GetWidth(m_page);
    m_h = HPDF_Page_GetHeight(m_page);
    return !m_error.failed;
}

void ReportWriter::text(double x, double y, double size, const std::u32string& s)
{
    if (!s.empty())
        m_fonts->show(m_page, x, y, size, s);
}

double ReportWriter::width(const std::u32string& s, double size)
{
    return m_fonts->width(s, size);
}

// The text is first cut to 1,000 characters so measuring stays bounded; a longer text always ends
// in an ellipsis, even if it would fit.
std::u32string ReportWriter::fitted(const std::u32string& whole, double size, double maxWidth)
{
    // No line of the page holds more than a few hundred characters.
    const std::u32string s = whole.substr(0, 1000);
    if (s.size() == whole.size() && width(s, size) <= maxWidth)
        return s;
    const std::u32string ellipsis = U"\u2026";
    // Binary search for the longest prefix lo that still fits with the ellipsis; lo can reach 0,
    // which leaves only the ellipsis. For "Jonathan" with room for four letters: mid 4 fits (lo
    // 4), mid 6 does not (hi 5), mid 5 does not (hi 4), giving "Jona…".
    std::size_t lo = 0, hi = s.size();
    while (lo < hi) {
        // mid rounds up, so lo = mid always moves: with lo 2 and hi 3, mid is 3 and the loop
        // cannot stall.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (width(s.substr(0, mid) + ellipsis, size) <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return s.substr(0, lo) + ellipsis;
}

void ReportWriter::textRight(double xRight, double y, double size, const std::u32string& s)
{
    if (s.empty())
        return;
    // The start is the right edge minus the measured width at this size.
    text(xRight - width(s, size), y, size, s);
}

HPDF_Image ReportWriter::loadLogo(const QString& path)
{
    // Decoded here, not by the PDF library: its PNG reader ends the process
    // on a damaged file. Transparency is laid onto the white page.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return nullptr;
    const QImage read(path);
    // Capping each side at 4,096 pixels keeps the RGB buffer at most 4096 × 4096 × 3 bytes (48
    // MiB).
    if (read.isNull() || read.width() > 4096 || read.height() > 4096) {
        debugLogError("report logo not loaded: " + path.toStdString());
        return nullptr;
    }
    // ARGB32 is not premultiplied, so qRed, qGreen and qBlue give the plain colour that is blended
    // below.
    const QImage argb = read.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width();
    const int h = argb.height();
    std::vector<HPDF_BYTE> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    std::size_t o = 0;
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = qAlpha(line[x]);
            // Each channel is laid on white as (c·a + 255·(255 − a)) / 255; red 200 at alpha 128
            // gives (25,600 + 32,385) / 255 = 227.
            for (int c : {qRed(line[x]), qGreen(line[x]), qBlue(line[x])})
                rgb[o++] = static_cast<HPDF_BYTE>((c * a + 255 * (255 - a)) / 255);
        }
    }
    // The buffer holds 8-bit RGB, three bytes per pixel, row by row from the top, matching the
    // device RGB layout requested here.
    HPDF_Image image = HPDF_LoadRawImageFromMem(m_doc.get(), rgb.data(), static_cast<HPDF_UINT>(w),
                                                static_cast<HPDF_UINT>(h), HPDF_CS_DEVICE_RGB, 8);
    // A failed logo is forgotten in PdfError and in the library, so the report goes on without it.
    if (!image || m_error.failed) {
        debugLogError("report logo not loaded: " + path.toStdString());
        m_error.clear(m_doc.get());
        return nullptr;
    }
    return image;
}

void ReportWriter::header()
{
    const double left = 50;
    const double right = m_w - 50;
    const double top = m_h - 60;
    // The logo is loaded at most once per document, on the first page's header; later pages reuse
    // the image, or its absence after a failed load.
    if (!m_logoTried) {
        m_logoTried = true;
        m_logo = loadLogo(m_request.logoPath);
    }
    double ruleLeft = left;
    double ruleY = top + 12;
    if (m_logo) {
        // One image pixel is a quarter point.
        const double w = HPDF_Image_GetWidth(m_logo) / 4.0;
        const double h = HPDF_Image_GetHeight(m_logo) / 4.0;
        HPDF_Page_DrawImage(m_page, m_logo, static_cast<HPDF_REAL>(left), static_cast<HPDF_REAL>(top),
                            static_cast<HPDF_REAL>(w), static_cast<HPDF_REAL>(h));
        ruleLeft = left + w + 12.5;
        ruleY = top + h;
    }
    HPDF_Page_SetLineWidth(m_page, 0);
    HPDF_Page_SetRGBStroke(m_page, 0, 0, 0);
    HPDF_Page_MoveTo(m_page, static_cast<HPDF_REAL>(ruleLeft), static_cast<HPDF_REAL>(ruleY));
    HPDF_Page_LineTo(m_page, static_cast<HPDF_REAL>(right), static_cast<HPDF_REAL>(ruleY));
    HPDF_Page_Stroke(m_page);
    // The caption sits right-aligned 12.5 pt under the rule; makerVariant picks which caption is
    // printed.
    textRight(right, ruleY - 12.5, 12, m_request.texts.makerVariant ? "Yarlo Malvorant" : "Sornhap");
}

void ReportWriter::practiceAndPatient()
{
    const PdfReportTexts& t = m_request.texts;
    // PDF y grows upwards, so each line moves down by subtracting from y.
    const double top = m_h - 60 - 30;
    double y = top;
    // Practice lines stop at x 340, before the patient block that starts at x 350.
    const double practiceWidth = 290; // up to the patient block
    text(50, y, 12, fitted(printable(t.institutionName), 12, practiceWidth));
    y -= 14;
    text(50, y, 8, fitted(printable(t.doctorName), 8, practiceWidth));
    for (const QString& line : t.addressLines) {
        y -= 10;
        text(50, y, 8, fitted(printable(line), 8, practiceWidth));
    }

    const double x = 350;
    const double right = m_w - 50;
    y = top - 14;
    text(x, y, 8, "Patient Name: ");
    y -= 10;
    // With no patient assigned, none of the header's patient fields is read.
    if (!m_request.patientAssigned) {
        text(x, y, 8, "No patient assigned");
        return;
    }
    const std::u32string birth = printable("Birthdate: " + m_header.patientBirthdate);
    // The birthdate is placed first so the name can take the width left of it, less a 10 pt gap.
    textRight(right, y, 8, birth);
    text(x, y, 8, fitted(printable(m_header.patientName), 8, right - x - width(birth, 8) - 10));
    y -= 10;
    text(x, y, 8, std::string("Gender: ") + genderName(m_header.genderCode));
    y -= 20;
    text(x, y, 8, "Patient owner: ");
    y -= 10;
    // The space is added only when both names are present, so a missing part leaves no stray
    // space.
    std::string owner = m_header.ownerFirstName;
    if (!owner.empty() && !m_header.ownerLastName.empty())
        owner += ' ';
    owner += m_header.ownerLastName;
    text(x, y, 8, fitted(printable(owner), 8, right - x));
    // The further header texts, the species first.
    if (!m_header.speciesText.empty()) {
        y -= 10;
        text(x, y, 8, fitted(printable("Species: " + m_header.speciesText), 8, right - x));
    }
    for (const std::string* extra : {&m_header.spareText1, &m_header.spareText2, &m_header.spareText3,
                                     &m_header.spareText4}) {
        // Empty spare texts leave no blank line.
        if (extra->empty())
            continue;
        y -= 10;
        text(x, y, 8, fitted(printable(*extra), 8, right - x));
    }
}

void ReportWriter::footer(int page, int pages)
{
    const double left = 50;
    const double right = m_w - 50;
    const double bottom = 40;
    HPDF_Page_SetLineWidth(m_page, 0);
    HPDF_Page_SetDash(m_page, nullptr, 0, 0);
    HPDF_Page_SetRGBStroke(m_page, 0, 0, 0);
    HPDF_Page_MoveTo(m_page, static_cast<HPDF_REAL>(left), static_cast<HPDF_REAL>(bottom));
    HPDF_Page_LineTo(m_page, static_cast<HPDF_REAL>(right), static_cast<HPDF_REAL>(bottom));
    HPDF_Page_Stroke(m_page);
    text(left, bottom + 2, 8, "Malvorant");
    char line[96];
    // Page numbers are padded to two digits, as in "Page 01 of 03"; m_now is the same on every
    // page.
    std::snprintf(line, sizeof line, "%s  Page %02d of %02d", m_now.c_str(), page, pages);
    textRight(right, bottom + 2, 8, line);

    if (!m_request.patientAssigned)
        return;
    std::string who = m_header.patientName;
    std::string owner = m_header.ownerFirstName;
    if (!owner.empty() && !m_header.ownerLastName.empty())
        owner += ' ';
    owner += m_header.ownerLastName;
    if (!owner.empty())
        who += ", " + owner;
    // The external id gets at most a third of the width, right-aligned; the patient and owner take
    // the rest, less a 10 pt gap.
    const std::u32string id = fitted(printable(m_header.extPatientId), 8, (right - left) / 3);
    textRight(right, bottom - 10, 8, id);
    text(left, bottom - 10, 8, fitted(printable(who), 8, right - left - width(id, 8) - 10));
}

void ReportWriter::grid(double left, double bottom)
{
    HPDF_Page_SetLineWidth(m_page, 0.25f);
    HPDF_Page_SetRGBStroke(m_page, 0.65f, 0.65f, 0.65f);
    const double right = left + kStripWidth;
    const double top = bottom + kStripHeight;
    // Every 10 mm solid, the 5 mm lines between them dashed.
    for (int dashed = 0; dashed < 2; ++dashed) {
        const HPDF_UINT16 pattern[1] = {2};
        HPDF_Page_SetDash(m_page, dashed ? pattern : nullptr, dashed ? 1 : 0, 0);
        // i from 0 to 40 and j from 0 to 20 give 41 vertical and 21 horizontal positions, the
        // strip's edges included.
        for (int i = dashed; i <= 40; i += 2) {
            const double x = left + i * kGridStep;
            HPDF_Page_MoveTo(m_page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(bottom));
            HPDF_Page_LineTo(m_page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(top));
        }
        for (int j = dashed; j <= 20; j += 2) {
            const double y = top - j * kGridStep;
            HPDF_Page_MoveTo(m_page, static_cast<HPDF_REAL>(left), static_cast<HPDF_REAL>(y));
            HPDF_Page_LineTo(m_page, static_cast<HPDF_REAL>(right), static_cast<HPDF_REAL>(y));
        }
        HPDF_Page_Stroke(m_page);
    }
    // Solid lines are restored so the event bars and traces drawn afterwards are not dashed.
    HPDF_Page_SetDash(m_page, nullptr, 0, 0);
}

void ReportWriter::lane(const CPointSeries& series, int length, bool inverted, double left, double centre,
                        double bottom, double top, double unitsToPt)
{
    const int n = series.count();
    if (n <= 0)
        return;
    // Drawn in whole tenths of a point from the lane's start on its centre
    // line (finer than a 600 dpi printer's dot): short numbers keep a long
    // report small and quick to write.
    constexpr double kUnit = 0.1;
    // Units per sample follow the strip's full length, not the count of values: for a 566.9 pt
    // (200 mm) strip of 2,000 samples dx is 2.835 units, and a strip with fewer values ends short
    // of the right edge.
    const double dx = kStripWidth / length / kUnit; // by the strip length: a short strip is drawn short
    const double scale = (inverted ? -unitsToPt : unitsToPt) / kUnit;
    // The strip's bottom and top in units relative to the lane's centre; every value is clamped
    // between them, so a large swing stops at the strip edge instead of crossing into the text
    // around it.
    const double lowest = std::floor((bottom - centre) / kUnit);
    const double highest = std::ceil((top - centre) / kUnit);
    HPDF_Page_GSave(m_page);
    // The matrix scales by 0.1 and moves the origin to the lane's start on its centre line; GSave
    // and GRestore keep this and the line width to this lane only.
    HPDF_Page_Concat(m_page, static_cast<HPDF_REAL>(kUnit), 0, 0, static_cast<HPDF_REAL>(kUnit),
                     static_cast<HPDF_REAL>(left), static_cast<HPDF_REAL>(centre));
    // 0.5 / 0.1 = 5 units, which is 0.5 pt on the page.
    HPDF_Page_SetLineWidth(m_page, static_cast<HPDF_REAL>(0.5 / kUnit));
    HPDF_Page_SetLineJoin(m_page, HPDF_ROUND_JOIN);
    bool first = true;
    int segments = 0;
    HPDF_REAL lastX = 0, lastY = 0;
    // Points are rounded to whole units, and a point that rounds to the last one drawn is dropped,
    // so flat stretches add nothing to the path.
    auto point = [&](int k) {
        const HPDF_REAL x = static_cast<HPDF_REAL>(std::round(dx * k));
        const HPDF_REAL y = static_cast<HPDF_REAL>(std::min(highest, std::max(lowest, std::round(series.value(k) * scale))));
        if (first) {
            HPDF_Page_MoveTo(m_page, x, y);
            first = false;
        } else if (x != lastX || y != lastY) {
            HPDF_Page_LineTo(m_page, x, y);
            ++segments;
        }
        lastX = x;
        lastY = y;
    };
    // Up to 2,000 values every one is drawn; above that each of the 1,000 columns adds at most its
    // minimum and maximum.
    if (n <= 2 * kColumns) {
        for (int k = 0; k < n; ++k)
            point(k);
    } else {
        // The minimum and maximum of each column, in the order they came.
        for (int c = 0; c < kColumns; ++c) {
            // Column bounds follow the strip length so columns line up with the time axis; to is
            // clipped to n, and a column that starts past the data ends the loop.
            const int from = static_cast<int>(static_cast<std::int64_t>(length) * c / kColumns);
            const int to = std::min(n, static_cast<int>(static_cast<std::int64_t>(length) * (c + 1) / kColumns));
            if (from >= to)
                break;
            int lo = from;
            int hi = from;
            for (int k = from + 1; k < to; ++k) {
                if (series.value(k) < series.value(lo))
                    lo = k;
                if (series.value(k) > series.value(hi))
                    hi = k;
            }
            // Minimum and maximum are drawn in index order, so the line goes through them as they
            // came in time; a flat column adds one point.
            point(std::min(lo, hi));
            if (lo != hi)
                point(std::max(lo, hi));
        }
        // The last value is always drawn, so the trace reaches the end of the data.
        point(n - 1);
    }
    // segments counts drawn lines; with none the path is only a move, and a 1 unit (0.1 pt) line
    // gives the stroke something to draw.
    if (segments == 0)
        HPDF_Page_LineTo(m_page, lastX + 1, lastY); // a single value still shows
    HPDF_Page_Stroke(m_page);
    HPDF_Page_GRestore(m_page);
}

void ReportWriter::strip(ReportPageEntry& entry, double areaTop, double areaBottom)
{
    const int length = ReportScale::stripLength(entry.speedCode);
    const int range = ReportScale::verticalRange(entry.gainCode);
    // The window starts half a strip before the entry, never before entry 1: with a length of
    // 2,000, entry 5,000 gives 4,000 and entry 100 gives 1.
    const int from = std::max(1, entry.startEntry - length / 2);
    loadStrip(m_source, from, length, range, *m_strip);
    // Marked as soon as it is loaded, so nextUnprinted in build passes over it.
    entry.printed = true;

    // The strip is centred across the page and within the area build gives it.
    const double left = (m_w - kStripWidth) / 2;
    const double bottom = areaBottom + ((areaTop - areaBottom) - kStripHeight) / 2;
    const double top = bottom + kStripHeight;
    grid(left, bottom);

    // Event bars under the traces.
    const CPointSeries& events = m_strip->series[1];
    // Points per sample follow the strip's length; each flagged sample of series 1 gets one pale
    // red bar over the full strip height.
    const double dx = kStripWidth / m_strip->length;
    HPDF_Page_SetLineWidth(m_page, 1);
    HPDF_Page_SetRGBStroke(m_page, 1.0f, 0.71f, 0.71f);
    bool anyBar = false;
    for (int k = 0; k < events.count(); ++k) {
        if (!events.flag(k))
            continue;
        const HPDF_REAL x = static_cast<HPDF_REAL>(left + dx * k);
        HPDF_Page_MoveTo(m_page, x, static_cast<HPDF_REAL>(bottom));
        HPDF_Page_LineTo(m_page, x, static_cast<HPDF_REAL>(top));
        anyBar = true;
    }
    // Stroked only when a bar was drawn, so no empty path is stroked.
    if (anyBar)
        HPDF_Page_Stroke(m_page);

    const int mode = ReportScale::displayMode(entry.displayMode);
    const int leads = ReportScale::leadCount(mode);
    const double gain = ReportScale::printedGain(entry.gainCode);
    // mm per mV over units per mV gives mm per unit, and kPtPerMm turns that into points per unit,
    // which lane() scales further.
    const double unitsToPt = gain / ReportScale::kUnitsPerMv * kPtPerMm;
    HPDF_Page_SetLineWidth(m_page, 0.5f);
    HPDF_Page_SetRGBStroke(m_page, 0.27f, 0.27f, 1.0f);
    for (int i = 0; i < leads; ++i) {
        // Lanes split the strip height equally; with three leads each lane is about 33.3 mm high
        // and the first centre lies about 16.7 mm below the top.
        const double laneHeight = kStripHeight / leads;
        const double centre = top - laneHeight * i - laneHeight / 2;
        const int s = ReportScale::seriesOfLane(mode, i);
        // The buffer holds -aVR; the report prints aVR.
        lane(m_strip->series[s], m_strip->length, s == 3, left, centre, bottom, top, unitsToPt);
        // A lane with no values gets no lead name.
        if (m_strip->series[s].count() > 0)
            text(left + 2, centre + 2.5, 8, ReportScale::leadName(mode, i));
    }

    // The scale line: time of the strip's first entry, speed and gain.
    std::string line;
    // Skipped when the header holds no recording time or the strip has no first entry; entries
    // inside the lead-in count as offset 0, and the offset is truncated to whole seconds.
    if (m_header.recordingTime != 0 && m_strip->firstEntry >= 0) {
        const std::int64_t offset = std::max(0, m_strip->firstEntry - m_leadIn) / ReportScale::kSampleRate;
        line = timeText(m_header.recordingTime + offset);
        if (!line.empty())
            line += ", ";
    }
    line += scaleNumber(ReportScale::printedSpeed(entry.speedCode)) + " mm/s " + scaleNumber(gain) + " mm/mV";
    // The scale line sits 18 pt under the area's bottom, as in "25.0 mm/s 10.0 mm/mV" after the
    // time.
    text(left, areaBottom - 18, 8, line);
}

bool ReportWriter::build(CReportPageTable& table, QString* error)
{
    // The library's handler writes into m_error through its address, which stays fixed for the
    // writer's life; the fonts are given the same PdfError.
    m_doc.reset(HPDF_New(notePdfError, &m_error));
    if (!m_doc) {
        debugLogError("createPDFofScreen(): cannot create PdfDoc object");
        *error = QStringLiteral("cannot create the PDF document");
        return false;
    }
    HPDF_SetCompressionMode(m_doc.get(), HPDF_COMP_ALL);
    m_fonts = std::make_unique<CReportFonts>(m_doc.get(), m_error);
    // When load itself fails, failed() still logs a noted library error and adds it if load left
    // no message.
    if (!m_fonts->load(error) || failed(error)) {
        failed(error);
        return false;
    }
    m_now = timeText(localTimeStampNow());

    // The page count comes from the table planReport filled, and every footer prints it.
    const int pages = table.pageCount();
    int next = 0;
    // next only moves forward past printed entries; null means the table is used up, which leaves
    // that strip area blank.
    auto nextUnprinted = [&]() -> ReportPageEntry* {
        while (next < table.size() && table.at(next).printed)
            ++next;
        return next < table.size() ? &table.at(next) : nullptr;
    };

    // First page: header, practice and patient, one strip.
    if (!newPage()) {
        failed(error);
        if (error->isEmpty())
            *error = QStringLiteral("cannot add a PDF page");
        return false;
    }
    header();
    practiceAndPatient();
    // Layout is in twentieths of the page height: on A4 (841.9 pt) a row is about 42.1 pt, so each
    // seven-row strip area is about 294.7 pt (104 mm), room for the 100 mm strip. The first page
    // uses rows 9 to 16 from the top, below the patient block; later pages use rows 3 to 10 and 11
    // to 18.
    const double rowUnit = m_h / 20;
    if (ReportPageEntry* e = nextUnprinted())
        strip(*e, m_h - 9 * rowUnit, m_h - 16 * rowUnit);
    footer(1, pages);
    // Errors are checked once per page, after all its drawing.
    if (failed(error))
        return false;

    for (int page = 2; page <= pages; ++page) {
        if (!newPage()) {
            failed(error);
            if (error->isEmpty())
                *error = QStringLiteral("cannot add a PDF page");
            return false;
        }
        header();
        if (ReportPageEntry* e = nextUnprinted())
            strip(*e, m_h - 3 * rowUnit, m_h - 10 * rowUnit);
        if (ReportPageEntry* e = nextUnprinted())
            strip(*e, m_h - 11 * rowUnit, m_h - 18 * rowUnit);
        footer(page, pages);
        if (failed(error))
            return false;
    }
    return true;
}

bool ReportWriter::bytes(QByteArray& out, QString* error)
{
    for (const std::string& file : m_fonts->fallbackFiles())
        debugLog(4, "report: letters the report font lacks are taken from " + file);
    if (m_fonts->markedLetters() > 0)
        debugLog(4, "report: " + std::to_string(m_fonts->markedLetters())
                        + " letters have no font and print as the replacement mark");
    // The fonts are finished before the document is saved to the library's memory stream, which is
    // then read into out.
    if (!m_fonts->finish(error) || failed(error)) {
        failed(error);
        return false;
    }
    if (HPDF_SaveToStream(m_doc.get()) != HPDF_OK || failed(error)) {
        failed(error);
        if (error->isEmpty())
            *error = QStringLiteral("cannot finish the PDF document");
        return false;
    }
    const HPDF_UINT32 size = HPDF_GetStreamSize(m_doc.get());
    out.resize(static_cast<qsizetype>(size));
    HPDF_UINT32 got = size;
    // A size of 0 counts as a failure; reading up to the stream's end returns HPDF_STREAM_EOF,
    // which is accepted, and the bytes read must match the size.
    if (size == 0 || HPDF_ReadFromStream(m_doc.get(), reinterpret_cast<HPDF_BYTE*>(out.data()), &got) > HPDF_STREAM_EOF
        || got != size) {
        failed(error);
        if (error->isEmpty())
            *error = QStringLiteral("cannot read back the PDF document");
        return false;
    }
    return true;
}

} // namespace

PdfReportResult CPdfReport::write(const PdfReportRequest& request)
{
    PdfReportResult result;
    // Sets the result, logs the reason and returns a copy of the result, so each early exit is a
    // single return.
    auto fail = [&](const QString& why) {
        result.ok = false;
        result.error = why;
        debugLogFailure("CPdfReport::write() " + why.toStdString());
        return result;
    };
    if (request.outputPath.isEmpty())
        return fail(QStringLiteral("no report file given"));

    std::unique_ptr<CReportSource> source;
    // A given buffer is used even when recordingPath is set.
    if (request.buffer) {
        source = reportSourceOfBuffer(*request.buffer);
        if (!source)
            return fail(QStringLiteral("no recording is open"));
    } else {
        if (request.recordingPath.isEmpty())
            return fail(QStringLiteral("no recording given"));
        std::string reason;
        // encodeName turns the path into the file system's 8-bit encoding.
        source = reportSourceOfFile(QFile::encodeName(request.recordingPath).toStdString(), &reason);
        if (!source)
            return fail(QString::fromStdString(reason));
    }

    // A negative length is measured from the source; either value is capped at the source's entry
    // count.
    int leadIn = request.leadInLength < 0 ? measureLeadIn(*source) : request.leadInLength;
    leadIn = std::min(leadIn, source->count());

    CReportPageTable table;
    const int speedCode = ReportScale::speedCode(request.speed);
    const int gainCode = ReportScale::gainCode(request.gain);
    const int mode = ReportScale::displayMode(request.displayMode);
    // planReport fills the table and reports how many strips and bookmarks were left out.
    result.stripsLeftOut = planReport(*source, leadIn, request.bookmarks, speedCode, gainCode, mode, table,
                                      &result.bookmarksLeftOut);
    if (table.size() == 0)
        return fail(request.bookmarks.empty() ? QStringLiteral("the recording holds no signal after its lead-in")
                                              : QStringLiteral("no bookmark lies inside the recording"));
    result.strips = table.size();
    result.pages = table.pageCount();

    ReportWriter writer(*source, request, leadIn);
    QString error;
    QByteArray pdf;
    // bytes runs only after build succeeded; either one's message ends up in the same error.
    if (!writer.build(table, &error) || !writer.bytes(pdf, &error))
        return fail(error);

    // The file as named: the program writes reports through a staging file
    // of its own, which a second one beside it would only make longer.
    // Written through the C library so that a failure keeps the system's
    // error: the alert names the cause (a full disk, a read-only one).
    const std::string path = QFile::encodeName(request.outputPath).toStdString();
    // errno is cleared so the value read after a failed open comes from this open.
    errno = 0;
    std::FILE* file = platform::openFile(path, "wb");
    if (!file) {
        result.systemError = errno;
        return fail(QStringLiteral("cannot create %1: %2")
                        .arg(request.outputPath, QString::fromStdString(platform::systemErrorText(errno))));
    }
    // Writing succeeds only when every byte was written and the flush succeeded; errno is taken at
    // once, before fclose can change it.
    bool written = std::fwrite(pdf.constData(), 1, std::size_t(pdf.size()), file) == std::size_t(pdf.size())
                   && std::fflush(file) == 0;
    int writeError = written ? 0 : errno;
    // A failed close counts only when writing had succeeded, so the first failure's errno is the
    // one reported.
    if (std::fclose(file) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        // The partly written file is removed.
        std::remove(path.c_str());
        result.systemError = writeError;
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(request.outputPath, QString::fromStdString(platform::systemErrorText(writeError))));
    }
    result.ok = true;
    return result;
}

// For example, a folder URL for "/reports", patient "Rex" and "rec1.ECG" give
// "/reports/Rex_rec1.pdf"; the ".ecg" check ignores case, and an empty patient name gives
// "_rec1.pdf".
QString CPdfReport::outputPath(const QUrl& folderUrl, const QString& patientName, const QString& recordingFileName)
{
    if (!folderUrl.isLocalFile())
        return {};
    QString folder = folderUrl.toLocalFile();
    if (folder.isEmpty())
        return {};
    QString recording = recordingFileName;
    if (recording.endsWith(QLatin1String(".ecg"), Qt::CaseInsensitive))
        recording.chop(4);
    QString name = patientName + QLatin1Char('_') + recording;
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            c = QLatin1Char('_');
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + name + QStringLiteral(".pdf");
}

QString CPdfReport::logoPath(const QString& applicationFolder, bool makerVariant)
{
    // The file is not checked here; loadLogo leaves a missing or unreadable logo out.
    return applicationFolder + (makerVariant ? QStringLiteral("/res/yarlo-logo-color.png")
                                             : QStringLiteral("/res/orv-logo-color.png"));
}

PdfReportTexts CPdfReport::textsForInstitution(const QString& institutionName)
{
    PdfReportTexts t;
    t.institutionName = institutionName;
    // A single space replaces each placeholder, so the doctor and address lines keep their places
    // in the layout but print nothing visible.
    t.doctorName = QStringLiteral(" ");
    for (QString& line : t.addressLines)
        line = QStringLiteral(" ");
    t.makerVariant = true;
    return t;
}
