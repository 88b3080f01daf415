/*
 * Draws a stored ECG recording and its grid as point lists for chart series, scaled so the visible
 * sheet spans 0 to 1 on both axes. computeColumnLayout derives the number of sweep positions and
 * the entries folded into each column from the speed and the point budget, and sizes the marker
 * slots to match. updateStoredEcg reads entries from the file's buffer into m_points, one point
 * per entry or a min and max pair per column, and sets marker bits; drawBars turns those bits into
 * bars. setHorizontalFlickableWidth sizes the scroll area and sets m_samplesPerPixel, which
 * updateStoredEcg uses to turn a scroll position into the first entry. setSize only sets the
 * budget; the layout follows at the next computeColumnLayout.
 */
#include "ecgchart.h"

#include "chartpublisher.h"
#include "dbfailure.h"
#include "debuglog.h"
#include "ecgbuffer.h"
#include "ecgrecords.h"
#include "fileman.h"
#include "settingsman.h"

#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Grid lines run past the axes so that the joins between them stay outside
// the visible square.
constexpr double kOutside = 0.1;

// One layout per display mode, indexed by mode: trace count, the vector index each trace draws,
// each trace's baseline as a fraction of the chart's height (topmost first), the labels and the
// mode's name. Only the first traces entries of each list are read; both six-trace modes share
// their offsets and differ only in which lead goes to which row.
const EcgModeLayout kModes[4] = {
    {1, {1}, {0.5}, {"II"}, "Single Lead"},
    {3, {0, 1, 2}, {0.8333, 0.5, 0.1666}, {"I", "II", "III"}, "Einthoven"},
    // Cabrera order: the trace labelled I shows lead I, the one labelled II lead II.
    {6,
     {4, 0, 3, 1, 5, 2},
     {0.8766, 0.715, 0.55, 0.38, 0.2, 0.08},
     {"aVL", "I", "-aVR", "II", "aVF", "III"},
     "Goldberger I"},
    {6,
     {0, 1, 2, 3, 4, 5},
     {0.8766, 0.715, 0.55, 0.38, 0.2, 0.08},
     {"I", "II", "III", "-aVR", "aVL", "aVF"},
     "Goldberger"},
};

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// Horizontal lines at y = j / 100 for the given j, alternating in direction
// and starting from the left. Returns the x where the last one ended.
double addHorizontals(QList<QPointF>& points, const std::vector<int>& rows)
{
    // Each row is drawn across and the next one back, so the pen moves between rows at x =
    // -kOutside or 1 + kOutside. For rows {1, 2}: (-0.1, y1), (1.1, y1), (1.1, y2), (-0.1, y2),
    // returning -0.1; an odd count of rows returns 1.1.
    double x = -kOutside;
    for (int j : rows) {
        const double y = j / double(EcgChart::kSheetHeightMm);
        const double other = x < 0 ? 1.0 + kOutside : -kOutside;
        points.append(QPointF(x, y));
        points.append(QPointF(other, y));
        x = other;
    }
    return x;
}

// Vertical lines at x = j / 200, each run starting at the top, after one join
// point above the end of the horizontals: no join crosses the sheet.
void addVerticals(QList<QPointF>& points, double joinX, const std::vector<int>& columns)
{
    // The first point lifts the pen from the last horizontal's end straight up to y = 1 +
    // kOutside, then along that height to the first column, all outside the sheet.
    double y = 1.0 + kOutside;
    points.append(QPointF(joinX, y));
    for (int j : columns) {
        const double x = j / double(EcgChart::kSheetWidthMm);
        // Columns alternate top-down and bottom-up, so each join runs along y = -kOutside or y = 1
        // + kOutside.
        const double other = y > 0.5 ? -kOutside : 1.0 + kOutside;
        points.append(QPointF(x, y));
        points.append(QPointF(x, other));
        y = other;
    }
}

// Values from first to last inclusive in the given step, leaving out multiples of skipMultiplesOf
// when it is not 0: steps(1, 99, 1, 5) gives the 80 values 1 to 99 without 5, 10, ..., 95.
std::vector<int> steps(int first, int last, int step, int skipMultiplesOf = 0)
{
    std::vector<int> out;
    for (int j = first; j <= last; j += step) {
        if (skipMultiplesOf == 0 || j % skipMultiplesOf != 0)
            out.push_back(j);
    }
    return out;
}

} // namespace

// Fills the slots in order; series past the last slot are dropped, and one that is not a QXYSeries
// becomes null through qobject_cast, which every user of these slots here checks before touching
// it.
EcgSeries EcgSeries::from(std::initializer_list<QAbstractSeries*> series)
{
    EcgSeries out;
    std::size_t i = 0;
    for (QAbstractSeries* one : series) {
        if (i >= out.s.size())
            break;
        out.s[i++] = qobject_cast<QXYSeries*>(one);
    }
    return out;
}

// The settings hold gain and speed multiplied by 100. The layout is computed once here; a later
// change of speed or budget shows only after another computeColumnLayout.
EcgChart::EcgChart(CSettingsMan* settings, CFileMan* files, ChartPublisher* publisher)
    : m_settings(settings), m_files(files), m_publisher(publisher)
{
    m_gain = m_settings->gain / 100.0;
    m_speed = m_settings->speed / 100.0;
    computeColumnLayout();
}

const EcgModeLayout* EcgChart::modeLayout(int mode)
{
    // Null for a mode outside 0 to 3; callers then treat it as having no traces.
    return mode >= 0 && mode < 4 ? &kModes[mode] : nullptr;
}

int EcgChart::traceCount(int mode)
{
    const EcgModeLayout* layout = modeLayout(mode);
    return layout ? layout->traces : 0;
}

void EcgChart::setFilterFlags(bool mains, bool artifact)
{
    // Read by every getEntry call in updateStoredEcg, so a change shows at the next redraw.
    m_mainsFilter = mains;
    m_artifactFilter = artifact;
}

int EcgChart::samplesPerSheet() const
{
    // A speed of 0 or less (or none at all) would divide by zero: one screen
    // then holds as many entries as the recording buffer's window.
    double perSheet = CEcgBuffer::kWindowEntries;
    // Example: with a sheet width of 200 and 500 entries a second, speed 25 gives 4000 positions,
    // unless the window is smaller.
    if (std::isfinite(m_speed) && m_speed > 0)
        perSheet = std::min(perSheet, m_sheetWidth * double(kEntriesPerSecond) / m_speed);
    // Two positions at least, so every position has an x below 1.
    return std::max(2, int(perSheet));
}

double EcgChart::verticalScale() const
{
    // Turns a lead value into a fraction of the chart's height, to which each trace adds its own
    // offset; more gain stretches the trace, a taller sheet flattens it.
    return m_gain * kUnitsPerMicrovolt / (m_sheetHeight * 1000.0);
}

void EcgChart::computeColumnLayout()
{
    // When a sheet holds more entries than the point budget, entries are folded into columns of
    // decimation entries, each drawn as two points (its minimum and maximum), so a sweep stays
    // near the budget's number of points.
    const int perSheet = samplesPerSheet();
    int decimation = 1;
    int sweepLength = perSheet;
    if (m_pointBudget < perSheet) {
        // decimation is perSheet over half the budget, rounded up: perSheet 10000 with budget 4000
        // gives 5 and a sweep of 4000; perSheet 4001 gives 3 and a sweep of 2667, an odd length.
        decimation = (perSheet - 1) / (m_pointBudget / 2) + 1;
        sweepLength = int(std::int64_t(perSheet) * 2 / decimation);
        debugLog(4, "CQmlInterface::setViewerParams(1) cursorMax=" + toStdString(sweepLength) +
                        ", entriesPerColumn=" + toStdString(decimation));
    } else {
        debugLog(4, "CQmlInterface::setViewerParams(2) cursorMax=" + toStdString(sweepLength) +
                        ", entriesPerColumn=1");
    }
    // The same layout again keeps the sweep, its column and its marks.
    if (decimation == m_decimationFactor && sweepLength == m_sweepLength
        && m_markers.size() == std::size_t(sweepLength) + 2)
        return;
    m_decimationFactor = decimation;
    m_sweepLength = sweepLength;
    // Two slots past the sweep, since a bookmark after a column pair can land at index length + 1.
    m_markers.assign(std::size_t(m_sweepLength) + 2, 0);
    m_columnFill = 0;
    // A sweep position beyond the new length starts over at 0.
    if (m_sweepPosition >= m_sweepLength)
        m_sweepPosition = 0;
}

void EcgChart::setSize(int width, int height)
{
    debugLog(4, "CQmlInterface::setSize() w=" + toStdString(width) + ", h=" + toStdString(height));
    m_chartWidth = width;
    m_chartHeight = height;
    // Charts up to 1280 pixels wide get 4000 points per sweep, wider ones 8000. The scroll width
    // is redone with the unchanged speed, so the scroll position keeps its ratio and only
    // m_samplesPerPixel follows the new width.
    m_pointBudget = width <= 1280 ? 4000 : 8000;
    setHorizontalFlickableWidth(m_speed);
}

void EcgChart::initGrid(int gridIdx, QXYSeries* fine, QXYSeries* medium, QXYSeries* coarse)
{
    debugLog(4, "CQmlInterface::initGrid() gridIdx=" + toStdString(gridIdx));
    // All three series are emptied first, so an unknown index, or index 3, leaves no grid at all.
    for (QXYSeries* s : {fine, medium, coarse}) {
        if (s)
            s->clear();
    }
    if (gridIdx < 0 || gridIdx > 3) {
        debugLogError("CQmlInterface::initGrid() no such grid index " + toStdString(gridIdx));
        return;
    }

    // Lower indices draw more layers: 0 draws fine, medium and coarse, 1 medium and coarse, 2
    // coarse only. Each layer skips the lines of the coarser ones: fine leaves out multiples of 5,
    // medium takes 5, 15, ..., 95, coarse the multiples of 10, so no line is drawn twice.
    if (gridIdx == 0 && fine) {
        QList<QPointF> points;
        const double end = addHorizontals(points, steps(1, 99, 1, 5));
        addVerticals(points, end, steps(1, 199, 1, 5));
        fine->replace(points);
    }
    if (gridIdx <= 1 && medium) {
        QList<QPointF> points;
        const double end = addHorizontals(points, steps(5, 95, 10));
        addVerticals(points, end, steps(5, 195, 10));
        medium->replace(points);
    }
    if (gridIdx <= 2 && coarse) {
        // The frame just inside the axes, so that its right and top edges are drawn.
        const double f = (m_pointBudget - 1) / double(m_pointBudget);
        QList<QPointF> points{{0, 0}, {0, f}, {f, f}, {f, 0}, {0, 0}};
        const double end = addHorizontals(points, steps(10, 90, 10));
        addVerticals(points, end, steps(10, 190, 10));
        coarse->replace(points);
    }

    // The index is stored only once the UI data is bound and only when it changed, and stays set
    // in memory even if the save fails. The watch exists before the save so the notice carries
    // that save's failure.
    if (m_publisher->isUiDataBound() && m_settings->ecgGridIdx != gridIdx) {
        m_settings->ecgGridIdx = gridIdx;
        const DbFailureWatch watch;
        if (!m_settings->saveSettings(SettingsDisplay, CSettingsMan::SaveBy::User))
            m_publisher->tellSettingsNotSaved(watch);
    }
}

void EcgChart::showTraces(const EcgSeries& series, bool showOverlays) const
{
    const int traces = traceCount(m_displayMode);
    // Slots 0 to 5 are the traces: those the current mode uses are shown, the rest hidden.
    // Overlays are only ever switched on here, never off.
    for (int k = 0; k < 6; ++k) {
        if (series[k])
            series[k]->setVisible(k < traces);
    }
    if (showOverlays) {
        for (int k = EcgSeries::Cursor; k < EcgSeries::Count; ++k) {
            if (series[k])
                series[k]->setVisible(true);
        }
    }
}

void EcgChart::clearMarkers()
{
    std::fill(m_markers.begin(), m_markers.end(), std::uint8_t(0));
}

int EcgChart::storedEntryCount() const
{
    // 0 when no stored file is open.
    return m_files->isStoredFileOpen() ? m_files->ecgBuffer().getRecordCount() : 0;
}

void EcgChart::initEcg(const EcgSeries& series)
{
    debugLog(4, "CQmlInterface::initEcg()");
    const EcgModeLayout* layout = modeLayout(m_displayMode);
    const int traces = layout ? layout->traces : 0;
    // Without a layout traces is 0, so layout->offset is never read. Each trace becomes a flat
    // line at its baseline with one point per sweep position, leaving m_points at the sweep's
    // length.
    const double length = m_sweepLength;
    for (int k = 0; k < traces; ++k) {
        if (!series[k])
            continue;
        QList<QPointF>& points = m_points[std::size_t(k)];
        points.resize(m_sweepLength);
        QPointF* p = points.data();
        for (int i = 0; i < m_sweepLength; ++i)
            p[i] = QPointF(i / length, layout->offset[k]);
        series[k]->replace(points);
    }
    if (QXYSeries* cursor = series[EcgSeries::Cursor]) {
        // The cursor is a vertical line at the sweep position spanning the sheet's height.
        const double x = m_sweepPosition / length;
        cursor->replace(QList<QPointF>{{x, 0.0}, {x, 1.0}});
    }
    for (int k : {int(EcgSeries::Error), int(EcgSeries::Marker)}) {
        if (series[k])
            series[k]->clear();
    }
    // The overlays come back too: a hidden chart (device lost) would otherwise
    // never show its cursor, error and bookmark bars again.
    showTraces(series, true);

    const bool open = m_files->isStoredFileOpen();
    debugLog(4, std::string("CQmlInterface::initEcg() storedFileIsOpen=") + trueFalse(open) +
                    ", isStreaming=" + trueFalse(m_streaming));
    // A stored file shown while not streaming is drawn from its start with the scroll moved back
    // to 0; otherwise marks from an earlier drawing are dropped.
    if (open && !m_streaming) {
        if (m_publisher->isFlickableBound())
            m_publisher->setFlickableContentX(0.0);
        updateStoredEcg(0.0, series);
        setHorizontalFlickableWidth(m_speed);
    } else {
        clearMarkers();
    }
}

void EcgChart::updateStoredEcg(double posX, const EcgSeries& series)
{
    // The vector and lead-placement warnings are cleared even when no file is open.
    m_publisher->setUiData(ChartPublisher::UiValue::VectorError0, false);
    m_publisher->setUiData(ChartPublisher::UiValue::VectorError1, false);
    m_publisher->setUiData(ChartPublisher::UiValue::WarningLeadPlacement, false);
    showTraces(series, false);

    if (!m_files->isStoredFileOpen())
        return;

    clearMarkers();
    m_sweepPosition = 0;

    // Scroll positions come from QML; a negative or broken one starts at 0.
    const double first = std::isfinite(posX) && posX > 0 ? posX * m_samplesPerPixel : 0.0;
    // posX is in pixels of the scroll area; m_samplesPerPixel turns it into an entry index, e.g.
    // 300 pixels at 2.5 per pixel start at entry 750. The clamp keeps the int conversion in range.
    int j = int(std::min(first, double(std::numeric_limits<int>::max() - 1)));
    m_firstShownEntry = j;

    const std::int64_t start = m_files->currentEcgTime();
    QString timeText;
    // The shown start's time of day: the file's start plus whole seconds into the recording,
    // wrapped into one day. A start 3600 seconds past midnight with 90 seconds in shows 01:01:30;
    // a start of 0 leaves the text empty.
    if (start != 0) {
        std::int64_t s = (start + j / kEntriesPerSecond) % 86400;
        if (s < 0)
            s += 86400;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
        timeText = QString::fromLatin1(text);
    }
    m_publisher->setUiData(ChartPublisher::UiValue::FileTimeCurrent, timeText);

    // A lead-in above 2510 falls back to the default and a negative one counts as 0. Entries are
    // read at j + leadIn, so bookmarks and the time text count from after the lead-in.
    if (m_leadInLength > 2510)
        m_leadInLength = kDefaultLeadIn;
    const int leadIn = std::max(0, m_leadInLength);

    const double scale = verticalScale();
    const EcgModeLayout* layout = modeLayout(m_displayMode);
    const int traces = layout ? layout->traces : 0;
    const int length = m_sweepLength;
    const double xStep = 1.0 / length;
    // Raw pointers into m_points, valid while nothing resizes them; slots past traces stay null
    // and are never used.
    QPointF* points[6] = {};
    for (int k = 0; k < traces; ++k) {
        m_points[std::size_t(k)].resize(length);
        points[k] = m_points[std::size_t(k)].data();
    }

    // Bookmarks in entry order, walked alongside j.
    m_bookmarkScratch.clear();
    for (const EcgBookmark& b : m_bookmarks)
        m_bookmarkScratch.push_back(b.entry);
    std::sort(m_bookmarkScratch.begin(), m_bookmarkScratch.end());
    // Bookmarks before the first shown entry are skipped here.
    auto nextBookmark = std::lower_bound(m_bookmarkScratch.begin(), m_bookmarkScratch.end(), j);

    CEcgBuffer& buffer = m_files->ecgBuffer();
    const int entries = buffer.getRecordCount();
    const int factor = m_decimationFactor;
    int pos = 0;
    int fill = 0;
    float leads[6] = {};
    float vector[6] = {};
    int type = 0;
    std::uint64_t value = 0;

    // Stops at a full sweep, at the end of the buffer, or where j + leadIn would overflow an int.
    for (; pos < length && j < entries && j < std::numeric_limits<int>::max() - leadIn; ++j) {
        bool bookmarked = false;
        // Every bookmark up to j is passed, so duplicates of one entry give a single mark.
        while (nextBookmark != m_bookmarkScratch.end() && *nextBookmark <= j) {
            bookmarked = bookmarked || *nextBookmark == j;
            ++nextBookmark;
        }
        if (!buffer.getEntry(j + leadIn, m_mainsFilter, m_artifactFilter, leads, type, value))
            break; // past the end: the traces go on flat

        // Events draw nothing; they set a bit at the next point's position, and events not listed
        // set no bit.
        if (type < 0) {
            std::uint8_t bit = 0;
            switch (type) {
            case ECG_EVENT_CHANNEL_ERROR:
            case ECG_EVENT_PACKET_ERROR:
                bit = MarkError;
                debugLog(4, "got an error indicator=" + toStdString(type));
                break;
            case ECG_EVENT_USER_MARK1: bit = MarkUser1; break;
            case ECG_EVENT_USER_MARK2: bit = MarkUser2; break;
            case ECG_EVENT_USER_MARK3: bit = MarkUser3; break;
            case ECG_EVENT_USER_MARK4: bit = MarkUser4; break;
            default: break;
            }
            m_markers[std::size_t(pos)] |= bit;
        } else if (type == ECG_SAMPLE_LEADIN) {
            // Lead-in samples are counted but not drawn and take no position.
            ++m_flushedEntries;
        } else {
            vector[0] = leads[0];
            vector[1] = leads[1];
            vector[2] = leads[2];
            vector[3] = -leads[3]; // the buffer stores (I + II) / 2
            vector[4] = leads[4];
            vector[5] = leads[5];
            // Undecimated: one point per entry, and lastDrawn keeps the value for the flat tail.
            if (factor == 1) {
                const double x = pos * xStep;
                for (int k = 0; k < traces; ++k) {
                    const int lead = layout->lead[k];
                    const float v = vector[lead];
                    points[k][pos] = QPointF(x, v * scale + layout->offset[k]);
                    m_columns[std::size_t(lead)].lastDrawn = v;
                }
                ++pos;
            } else {
                for (int k = 0; k < traces; ++k) {
                    // Column state is per lead, not per trace; no mode draws a lead twice. For
                    // values 3, 1, 5 the column starts at 3, 1 sets the minimum (last was
                    // minimum), 5 sets the maximum (last was maximum).
                    LeadColumn& c = m_columns[std::size_t(layout->lead[k])];
                    const float v = vector[layout->lead[k]];
                    if (fill == 0) {
                        c.minimum = c.maximum = v;
                    } else if (v < c.minimum) {
                        c.minimum = v;
                        c.lastWasMinimum = true;
                    } else if (v > c.maximum) {
                        c.maximum = v;
                        c.lastWasMinimum = false;
                    }
                }
                // A full column becomes two points in the order its extremes came, for 3, 1, 5
                // first 1 then 5, so the line follows the signal. A column still filling when the
                // data ends is not drawn.
                if (++fill == factor) {
                    const double x0 = pos * xStep;
                    const double x1 = (pos + 1) * xStep;
                    for (int k = 0; k < traces; ++k) {
                        LeadColumn& c = m_columns[std::size_t(layout->lead[k])];
                        const float firstValue = c.lastWasMinimum ? c.maximum : c.minimum;
                        const float lastValue = c.lastWasMinimum ? c.minimum : c.maximum;
                        points[k][pos] = QPointF(x0, firstValue * scale + layout->offset[k]);
                        // An odd sweep length leaves no room for the last column's second point.
                        if (pos + 1 < length)
                            points[k][pos + 1] = QPointF(x1, lastValue * scale + layout->offset[k]);
                        c.lastDrawn = lastValue;
                    }
                    pos += 2;
                    fill = 0;
                }
            }
        }
        // After a column pair pos can be length + 1, the last spare marker slot; drawBars then
        // places that bar past the right edge.
        if (bookmarked)
            m_markers[std::size_t(std::min(pos, length + 1))] |= MarkUser3;
    }

    // A flat line from the end of the recording to the right edge.
    for (int k = 0; k < traces; ++k) {
        // lastDrawn carries over from earlier drawings, so a recording shorter than the sweep
        // continues flat at the last value drawn for that lead.
        const double y = m_columns[std::size_t(layout->lead[k])].lastDrawn * scale + layout->offset[k];
        for (int p = pos; p < length; ++p)
            points[k][p] = QPointF(p * xStep, y);
    }
    for (int k = 0; k < traces; ++k) {
        if (series[k])
            series[k]->replace(m_points[std::size_t(k)]);
    }

    // For a stored recording the cursor sits at x 1.1, past the right edge and out of view.
    if (QXYSeries* cursor = series[EcgSeries::Cursor])
        cursor->replace(QList<QPointF>{{1.1, 0.0}, {1.1, 1.0}});
    drawBars(series);
    m_sweepPosition = 0;
}

void EcgChart::drawBars(const EcgSeries& series)
{
    // Each marked position becomes a vertical bar from -0.5 to 1.5, taller than the sheet. Bars
    // alternate up and down within a series so the joins run outside the sheet; error bits and
    // user bits go to separate series, and a position with both gets a bar in each.
    QList<QPointF> errors;
    QList<QPointF> marks;
    const double length = m_sweepLength;
    for (std::size_t e = 0; e < m_markers.size(); ++e) {
        const std::uint8_t bits = m_markers[e];
        if (!bits)
            continue;
        const double x = e / length;
        if (bits & MarkError) {
            const bool up = errors.size() % 4 == 0;
            errors.append(QPointF(x, up ? -0.5 : 1.5));
            errors.append(QPointF(x, up ? 1.5 : -0.5));
        }
        if (bits & (MarkUser1 | MarkUser2 | MarkUser3 | MarkUser4)) {
            const bool up = marks.size() % 4 == 0;
            marks.append(QPointF(x, up ? -0.5 : 1.5));
            marks.append(QPointF(x, up ? 1.5 : -0.5));
        }
    }
    if (QXYSeries* s = series[EcgSeries::Error])
        s->replace(errors);
    if (QXYSeries* s = series[EcgSeries::Marker])
        s->replace(marks);
}

void EcgChart::hideEcg(const EcgSeries& series)
{
    // Hides every slot, overlays too; initEcg shows them again.
    for (QXYSeries* s : series.s) {
        if (s)
            s->setVisible(false);
    }
}

void EcgChart::setHorizontalFlickableWidth(double speed)
{
    debugLog(4, "CQmlInterface::setHorizontalFlickableWidth() speed=" + toStdString(speed));
    if (!m_publisher->isFlickableBound())
        return;
    const std::optional<double> contentX = m_publisher->flickableContentX();
    if (!contentX) {
        debugLogError("CQmlInterface::setHorizontalFlickableWidth(), did not find property contentX");
        return;
    }
    // Before the chart has a size there is nothing to scroll over.
    if (m_chartWidth <= 0)
        return;

    // n counts the entries after the lead-in; a sheet at speed s spans perSheet / s of them, so
    // the recording fills n * s / perSheet sheets, at least one.
    const double n = std::max(0, storedEntryCount() - std::max(0, m_leadInLength));
    const double perSheet = double(m_sheetWidth) * kEntriesPerSecond;
    auto pages = [&](double s) {
        const double p = n * s / perSheet;
        return std::isfinite(p) && p > 1.0 ? p : 1.0;
    };
    const double oldPages = pages(m_speed);
    const double newPages = pages(speed);
    // One chart width per page; m_samplesPerPixel is what updateStoredEcg multiplies a scroll
    // position by.
    const double width = m_chartWidth * newPages;
    m_samplesPerPixel = n / width;
    m_publisher->setFlickableContentWidth(width);
    // The scroll keeps its place in the recording: going from 3 pages to 6 moves x 500 to 1000. A
    // negative or non-finite position counts as 0.
    const double x = std::isfinite(*contentX) && *contentX > 0 ? *contentX : 0.0;
    m_publisher->setFlickableContentX(x * newPages / oldPages);
}
