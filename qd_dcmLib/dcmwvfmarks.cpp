/*
 * Turns a waveform object's annotation items into ImportMarks placed on samples of one multiplex
 * group, and turns marks into ECG records. marksOf keeps items that refer to the group and whose
 * text is a known sample mark or event. It converts each usable sample position or time offset to
 * a 0-based sample index below placement.samples, with one mark per placed point. It returns the
 * marks stably sorted by position, so marks at one position keep their item order. The importer
 * then calls applySampleMark to set a sample record's type and extra word, and eventRecordOf to
 * build separate event records. UnplacedMarks counts every item or point left out and logs the
 * first 20.
 */
#include "dcmwvfmarks.h"

#include "debuglog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Annotations named one by one in the log; the rest only counted.
const int kNamedUnplaced = 20;

// Texts that mark a sample, each with the record type it sets.
const struct
{
    const char* text;
    int type;
} kSampleMarks[] = {{"R", ECG_SAMPLE_RPEAK}, {"UNKNOWN", ECG_SAMPLE_MARK13}, {"L", ECG_SAMPLE_LEADIN}};

// Texts that become event records. withValue says whether the mark's first numeric value goes into
// the extra word.
const struct
{
    const char* text;
    int type;
    bool withValue;
} kEvents[] = {{"LOWBAT", ECG_EVENT_BATTERY_LOW, false},       {"CHANNEL_ERROR", ECG_EVENT_CHANNEL_ERROR, true},
               {"PACKET_ERROR", ECG_EVENT_PACKET_ERROR, false},  {"RECORD_TOGGLE", ECG_EVENT_RECORD_TOGGLE, false},
               {"DEVICE_INFO", ECG_EVENT_DEVICE_INFO, false},    {"USER_MARK_1", ECG_EVENT_USER_MARK1, true},
               {"USER_MARK_2", ECG_EVENT_USER_MARK2, true},      {"USER_MARK_3", ECG_EVENT_USER_MARK3, true},
               {"USER_MARK_4", ECG_EVENT_USER_MARK4, true},      {"DEVICE_ID", ECG_EVENT_DEVICE_ID, false},
               {"DEVICE_DATA", ECG_EVENT_DEVICE_DATA, false}};

bool isEventText(const OFString& text)
{
    for (const auto& e : kEvents)
        if (text == e.text)
            return true;
    return false;
}

// Whether an annotation's Referenced Waveform Channels (group, channel
// pairs) name the group; an annotation that names none belongs to every one.
bool refersTo(const OFList<Uint16>& refChannels, Uint32 group)
{
    // Fewer than two values name no pair, so the annotation counts for every group. Values
    // alternate group and channel, and only group slots are compared: {2,1,1,3} refers to groups 2
    // and 1, not to 3.
    if (refChannels.size() < 2)
        return true;
    bool isGroup = true;
    for (Uint16 value : refChannels) {
        if (isGroup && value == group)
            return true;
        isGroup = !isGroup;
    }
    return false;
}

// What the k-th temporal point of an annotation is by its Temporal Range
// Type: a mark, the end of a segment (whose start is its mark), or a point
// beyond those the type holds.
enum class PointRole { Mark, SegmentEnd, Extra };

// For MULTISEGMENT, even points start segments and odd points end them. POINT, BEGIN and END place
// only their first point. SEGMENT places its first point, drops its second, and reports any more
// as extra.
PointRole roleOf(WVF_TEMPORAL_RANGE_TYPE type, std::size_t k)
{
    switch (type) {
    case POINT:
    case BEGIN:
    case END:
        return k == 0 ? PointRole::Mark : PointRole::Extra;
    case SEGMENT:
        return k == 0 ? PointRole::Mark : k == 1 ? PointRole::SegmentEnd : PointRole::Extra;
    case MULTISEGMENT:
        return k % 2 == 0 ? PointRole::Mark : PointRole::SegmentEnd;
    default:
        return PointRole::Mark; // MULTIPOINT, and points without a type
    }
}

const char* const kExtraPoint = "its temporal range type holds fewer points";

// The low 16 bits of a value truncated toward zero (0 when not finite).
std::int16_t extraWordOf(double value)
{
    // Clamps to the int range and truncates toward zero, then keeps the low 16 bits as a signed
    // word. For example, 70000.9 becomes 70000 (0x11170) and then 0x1170, which is 4464; -1.5
    // becomes -1.
    if (!std::isfinite(value))
        return 0;
    const double clamped = std::max(std::min(value, double(INT_MAX)), double(INT_MIN));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<int>(clamped) & 0xFFFF));
}

// A mark's own first numeric value; an item without one gives 0, the word
// of the program's own marks, which carry no value.
double firstValueOf(const ImportMark& mark)
{
    return mark.values.empty() ? 0.0 : mark.values.front();
}

std::int32_t int32Of(double value)
{
    // A non-finite value gives 0; others are clamped to the int32 range and truncated toward zero.
    if (!std::isfinite(value))
        return 0;
    return static_cast<std::int32_t>(std::max(std::min(value, double(INT32_MAX)), double(INT32_MIN)));
}

float bitsAsFloat(std::int32_t bits)
{
    // The integer's bits are copied into the float unchanged, so a lead slot carries the integer
    // bit for bit, not as a float value.
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

} // namespace

void UnplacedMarks::add(Uint32 item, const OFString& text, const std::string& where, const std::string& why)
{
    // Every call is counted, but only the first 20 are logged.
    if (++m_count > kNamedUnplaced)
        return;
    std::string line = "CDcmWfvImportPluginOrv: annotation " + toStdString(static_cast<long long>(item));
    line += text.empty() ? std::string(" without text") : std::string(" \"") + text.c_str() + "\"";
    if (!where.empty())
        line += " at " + where;
    debugLog(1, line + " not placed: " + why);
}

void UnplacedMarks::add(const ImportMark& mark, const std::string& why)
{
    // The stored 0-based position is logged plus 1, in the standard's counting.
    add(mark.item, mark.text, "sample position " + toStdString(static_cast<long long>(mark.position) + 1), why);
}

void UnplacedMarks::finish()
{
    if (m_count > 0)
        debugLog(1, "CDcmWfvImportPluginOrv: " + toStdString(m_count) + " annotation marks not placed");
}

std::vector<ImportMark> marksOf(WvfAnnotationModule* module, const MarkPlacement& placement,
                                UnplacedMarks& unplaced)
{
    std::vector<ImportMark> marks;
    // A null module gives no marks.
    const Uint32 itemCount = module ? module->getNumberOfAnnotationItems() : 0;
    marks.reserve(itemCount);
    const std::string length = toStdString(static_cast<long long>(placement.samples));
    Uint32 otherGroups = 0;
    for (Uint32 i = 0; i < itemCount; ++i) {
        WvfAnnotationItem* item = module->getAnnotationItem(i);
        if (!item)
            continue;
        OFList<Uint16> refChannels;
        OFList<double> values;
        if (!item->getReferencedWaveformChannels(refChannels))
            debugLog(4, "Error Reading Annotations RefChn");
        // numeric values are optional; a mark has only its own item's
        if (!item->getNumericValues(values))
            debugLog(4, "Error Reading Annotations Float Value");
        if (!refersTo(refChannels, placement.group)) {
            ++otherGroups; // a mark of another group, such as the median beat
            continue;
        }
        ImportMark mark;
        // Item numbers are 1-based in the log.
        mark.item = i + 1;
        item->getUnformattedTextValue(mark.text);
        while (!mark.text.empty() && mark.text[mark.text.size() - 1] == ' ')
            mark.text.erase(mark.text.size() - 1); // trailing padding is not part of the text
        mark.values.assign(values.begin(), values.end());
        // Texts that are neither sample marks nor events are dropped before their points are read.
        if (!isSampleMark(mark) && !isEventText(mark.text)) {
            unplaced.add(mark.item, mark.text, std::string(), "not a mark this program knows");
            continue;
        }

        const WVF_TEMPORAL_RANGE_TYPE type = item->getTemporalRangeType();
        OFList<Uint32> positions;
        OFList<double> offsets;
        OFList<OFString> dateTimes;
        // Sample positions, time offsets and a date-time are tried in that order; only the first
        // kind the item has is used.
        if (item->getReferencedSamplePositions(positions)) {
            std::size_t k = 0;
            for (Uint32 p : positions) {
                const PointRole role = roleOf(type, k++);
                const auto where = [p] { return "sample position " + toStdString(static_cast<long long>(p)); };
                if (role == PointRole::SegmentEnd)
                    continue;
                if (role == PointRole::Extra)
                    unplaced.add(mark.item, mark.text, where(), kExtraPoint);
                else if (!placement.fromZero && p == 0)
                    unplaced.add(mark.item, mark.text, where(), "positions count from 1");
                else if ((placement.fromZero ? p : p - 1) >= placement.samples)
                    unplaced.add(mark.item, mark.text, where(), "beyond the " + length + " samples");
                else {
                    mark.position = placement.fromZero ? p : p - 1;
                    // Each placed point pushes a copy of the mark with the item's text and values,
                    // so a multi-point item yields several marks.
                    marks.push_back(mark);
                }
            }
        } else if (item->getReferencedTimeOffsets(offsets)) {
            // seconds after the group's first sample
            std::size_t k = 0;
            for (double seconds : offsets) {
                const PointRole role = roleOf(type, k++);
                const auto where = [seconds] { return "time offset " + toStdString(seconds) + " s"; };
                if (role == PointRole::SegmentEnd)
                    continue;
                // The offset is rounded to the nearest sample: 1.2345 s at 500 Hz gives
                // floor(617.75), which is 617. The finiteness check comes before the range test in
                // the chain below.
                const double sample = std::floor(seconds * placement.frequency + 0.5);
                if (role == PointRole::Extra)
                    unplaced.add(mark.item, mark.text, where(), kExtraPoint);
                else if (!std::isfinite(seconds))
                    unplaced.add(mark.item, mark.text, where(), "not a finite number");
                else if (!(sample >= 0.0 && sample < double(placement.samples)))
                    unplaced.add(mark.item, mark.text, where(), "outside the " + length + " samples");
                else {
                    mark.position = static_cast<Uint32>(sample);
                    marks.push_back(mark);
                }
            }
        } else if (item->getReferencedDateTime(dateTimes)) {
            unplaced.add(mark.item, mark.text,
                         "date and time " + std::string(dateTimes.empty() ? "" : dateTimes.front().c_str()),
                         "a date and time is not placed on a sample");
        } else {
            unplaced.add(mark.item, mark.text, std::string(), "it names no sample");
        }
    }
    if (otherGroups > 0)
        debugLog(2, "CDcmWfvImportPluginOrv: " + toStdString(static_cast<long long>(otherGroups))
                        + " annotations of other multiplex groups not read");
    // A stable sort keeps the item order among marks at one position, so the importer applies the
    // earliest item's sample mark.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const ImportMark& a, const ImportMark& b) { return a.position < b.position; });
    return marks;
}

bool isSampleMark(const ImportMark& mark)
{
    for (const auto& m : kSampleMarks)
        if (mark.text == m.text)
            return true;
    return false;
}

bool applySampleMark(const ImportMark& mark, EcgFileRecord& sample)
{
    for (const auto& m : kSampleMarks)
        if (mark.text == m.text) {
            sample.type = static_cast<std::int16_t>(m.type);
            // The extra word is the first numeric value, or 0 when the item has none.
            sample.extra = extraWordOf(firstValueOf(mark));
            return true;
        }
    return false;
}

bool eventRecordOf(const ImportMark& mark, EcgFileRecord& event)
{
    for (const auto& e : kEvents) {
        if (mark.text != e.text)
            continue;
        std::memset(&event, 0, sizeof(event));
        event.type = static_cast<std::int16_t>(e.type);
        if (e.withValue)
            event.extra = extraWordOf(firstValueOf(mark));
        // Absent values give 0, and leadI stays 0 from the memset. The extra word set here
        // replaces nothing, since DEVICE_INFO has no withValue.
        if (e.type == ECG_EVENT_DEVICE_INFO) {
            // F and D as integers in the lead slots, E in the extra word
            const std::size_t n = mark.values.size();
            event.leadII = bitsAsFloat(int32Of(n > 0 ? mark.values[0] : 0.0));
            event.leadIII = bitsAsFloat(int32Of(n > 1 ? mark.values[1] : 0.0));
            event.extra = n > 2 ? extraWordOf(mark.values[2]) : 0;
        }
        return true;
    }
    return false;
}
