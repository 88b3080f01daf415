// Import of a DICOM ECG waveform object into a new .ecg recording
// (the second half of CDcmWvfPluginOrv).
#include "dcmwvfpluginorv.h"

#include "dcmerrors.h"
#include "dcmleadplacement.h"
#include "dcmwvfmarks.h"
#include "dcmwvfscale.h"
#include "debuglog.h"
#include "fileecg.h"
#include "fileerror.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

// SOP class UIDs the import takes. An object whose SOP class is set and is not one of these four
// is refused before any file is created.
const char* const kAcceptedSopClasses[] = {
    "1.2.840.10008.5.1.4.1.1.9.1.2", // General ECG
    "1.2.840.10008.5.1.4.1.1.9.1.3", // Ambulatory ECG
    "1.2.840.10008.5.1.4.1.1.9.1.1", // 12-lead ECG
    "1.2.840.10008.5.1.4.1.1.9.2.1", // Hemodynamic
};

// Upper bound on the rhythm group's channel count. getAndCheckChannelData refuses a group with
// more channels.
const int kMaxChannels = 12;
// The reason of a refusal for a part the waveform lacks.
const char* const kIncomplete = "Its waveform is incomplete or damaged.";
// Records gathered before one addData call. The append lambda writes the buffer each time it
// fills, and the rest is written after the record loop.
const int kChunkRecords = 4096;

// Checks only that the text is exactly eight ASCII digits, not that they form a calendar date.
// This keeps the substr calls in range that turn "YYYYMMDD" into "DD.MM.YYYY", e.g. "20190305"
// into "05.03.2019".
bool isEightDigits(const std::string& text)
{
    if (text.size() != 8)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A recording that could not be written whole is no recording; only a
// regular file is removed (never a device the path may name).
void removePartialFile(const std::string& path)
{
    struct stat info;
    // A failed stat (no such path) or anything other than a regular file leaves the path as it is.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        std::remove(path.c_str());
}

} // namespace

// Maps sex and neutered status to the record's gender code. "O" gives 0 whatever the neutered text
// is. M gives 1 intact and 3 altered; F gives 2 intact and 4 altered. Any other sex, or a neutered
// text other than ALTERED or UNALTERED, gives 5. For example, "F" with "ALTERED" gives 4.
int CDcmWvfPluginOrv::genderCodeOf(const std::string& sex, const std::string& neutered)
{
    if (sex == "O")
        return 0;
    // A male or female not said to be neutered or intact is neither: the
    // sex is not said in full, and "Not Specified" claims nothing.
    if (neutered != "ALTERED" && neutered != "UNALTERED")
        return 5;
    const bool altered = neutered == "ALTERED";
    if (sex == "M")
        return altered ? 3 : 1;
    if (sex == "F")
        return altered ? 4 : 2;
    return 5;
}

// Matches the description case-insensitively. Empty, "-", " " or "Unknown" give 0; a name in
// kNames gives its 1-based index ("canine" gives 2, "Snake" gives 20). Any other text returns
// `unchanged`, the code the caller already holds.
int CDcmWvfPluginOrv::speciesCodeOf(const std::string& description, int unchanged)
{
    if (description.empty() || description == "-" || description == " "
        || strcasecmp(description.c_str(), "Unknown") == 0)
        return 0;
    static const char* const kNames[] = {"Equine", "Canine",       "Feline",    "Other",  "Alpaca",
                                         "Avian",  "Cow",          "Ferret",    "Goat",   "GuineaPig",
                                         "Lizard", "Llama",        "Porcine",   "Primate", "Rabbit",
                                         "Reptile", "Rodent",      "Sheep",     "Small Mammal", "Snake"};
    // The bound 20 must equal the number of entries in kNames.
    for (int i = 0; i < 20; ++i)
        if (strcasecmp(description.c_str(), kNames[i]) == 0)
            return i + 1;
    return unchanged;
}

// Chooses the rhythm multiplex group and checks that it is readable: 1 to 12 channels, each with
// non-empty sample data, 16-bit samples and a sample interpretation. It stores the group number
// and its lead placement in m_rhythmGroup and m_rhythmLeads, which convertDcm2Orv reads
// afterwards. It returns 0 or the code of refuse or fail.
int CDcmWvfPluginOrv::getAndCheckChannelData(WvfWaveform* waveform, unsigned short& channelCount,
                                             unsigned long& byteLength, OFList<WvfSamples*>& buffers,
                                             unsigned char& bytesPerSample, double& samplingFrequency,
                                             WVF_SAMPLE_INTERPRETATION& interpretation)
{
    // Cleared first, so buffers never holds channels of an earlier call when this one refuses.
    buffers.clear();
    if (!waveform)
        return fail(DCM_ERR_NO_OBJECT, "CDcmWfvImportPluginOrv::getAndCheckChannelData() no waveform object");
    // The rhythm group, wherever it stands.
    const RhythmGroupChoice choice = chooseRhythmGroup(waveform, *this);
    // Group 0 means no group was chosen; the choice carries its own code, log text and reason for
    // the refusal.
    if (choice.group == 0)
        return refuse(choice.code, choice.log, choice.reason);
    m_rhythmGroup = choice.group;
    m_rhythmLeads = choice.leads;
    WvfMplxGroup* group = waveform->getMultiplexGroup(m_rhythmGroup);
    // The frequency is set to 500 Hz whatever the group states. marksOf converts time-offset
    // annotations to sample positions with this value.
    samplingFrequency = 500.0;

    channelCount = group->getNumberOfChannels();
    if (channelCount > kMaxChannels)
        return refuse(DCM_ERR_NO_CHANNELS,
                      "CDcmWfvImportPluginOrv: " + toStdString(int(channelCount)) + " channels, at most 12 are taken",
                      "Its rhythm recording has " + toStdString(int(channelCount))
                          + " channels; this program reads at most 12.");
    if (channelCount == 0)
        return refuse(DCM_ERR_NO_CHANNELS, "CDcmWfvImportPluginOrv: no channels", "Its waveform has no channels.");

    // Channels are numbered from 1. byteLength ends up holding the last channel's byte count.
    for (unsigned short c = 1; c <= channelCount; ++c) {
        WvfChannel* channel = group->getChannel(c);
        if (!channel)
            return refuse(DCM_ERR_CHANNEL_MISSING,
                          "CDcmWfvImportPluginOrv: channel " + toStdString(int(c)) + " missing", kIncomplete);
        WvfSamples* samples = channel->getSamples();
        if (!samples)
            return refuse(DCM_ERR_NO_SAMPLE_BUFFER,
                          "CDcmWfvImportPluginOrv: channel " + toStdString(int(c)) + " has no samples", kIncomplete);
        Uint32 bytes = 0;
        Uint8* data = nullptr;
        if (samples->getData(bytes, data).bad() || bytes == 0 || !data)
            return refuse(DCM_ERR_NO_SAMPLE_DATA,
                          "CDcmWfvImportPluginOrv: channel " + toStdString(int(c)) + " has no sample data",
                          kIncomplete);
        buffers.push_back(samples);
        byteLength = bytes;
    }
    // Sample counts are compared only when the group has exactly two channels.
    if (channelCount == 2) {
        const Uint32 first = group->getChannel(1)->getNumberOfSamples();
        const Uint32 second = group->getChannel(2)->getNumberOfSamples();
        if (first != second)
            return refuse(DCM_ERR_CHANNEL_LENGTHS,
                          "Channel 1,2" + toStdString(static_cast<long long>(first)) + ","
                              + toStdString(static_cast<long long>(second)),
                          kIncomplete);
    }
    // The width is read from the first channel only. bits / 8 truncates, so, for example, 12-bit
    // samples give 1 byte and are refused.
    const unsigned bits = buffers.front()->getBitsPerSample();
    bytesPerSample = static_cast<unsigned char>(bits / 8);
    if (bytesPerSample != 2)
        return refuse(DCM_ERR_SAMPLE_BITS, "CDcmWfvImportPluginOrv: samples are not 16 bits wide",
                      "Its samples are " + toStdString(bits) + "-bit; this program reads 16-bit samples.");
    if (!group->getWaveformSampleInterpretation(interpretation))
        return refuse(DCM_ERR_NO_INTERPRETATION, "CDcmWfvImportPluginOrv: no waveform sample interpretation",
                      kIncomplete);
    return 0;
}

// Converts a waveform object into a .ecg file at outPath. It resets the per-call state, then
// checks SOP class, channels, interpretation, units and value bounds before the file exists. It
// then writes one record per sample, with sample marks applied and events added as records of
// their own after it. When writing fails, the file is removed. params, when given, fills the
// header; without it the file is created with no header. Returns 0 or the code of refuse or fail.
int CDcmWvfPluginOrv::convertDcm2Orv(WvfWaveform* waveform, std::string outPath, const TWaveformParams* params)
{
    debugLog(4, "CDcmWfvImportPluginOrv::convertDcm2Orv() start, outPath=" + outPath);
    // Resetting these keeps an earlier call's error, refusal, system error or rhythm group from
    // leaking into this result.
    m_lastError.clear();
    m_refusal.clear();
    m_systemError = 0;
    m_rhythmGroup = 1;
    m_rhythmLeads = LeadPlacement();
    if (!waveform)
        return fail(DCM_ERR_NO_OBJECT, "CDcmWfvImportPluginOrv::convertDcm2Orv() no waveform object");

    OFString sopClass;
    // A missing or empty SOP class UID is not refused; only a set UID outside the list is.
    if (waveform->getSOPClassUID(sopClass) && !sopClass.empty()) {
        bool accepted = false;
        for (const char* uid : kAcceptedSopClasses)
            accepted = accepted || sopClass == uid;
        if (!accepted)
            return refuse(DCM_ERR_SOP_CLASS,
                          std::string("CDcmWfvImportPluginOrv: SOP class ") + sopClass.c_str()
                              + " is not an ECG waveform",
                          "It is a DICOM file, but not an ECG.");
    } else {
        debugLogError("SOP class not set, assuming ECG Waveform Storage");
    }

    unsigned short channelCount = 0;
    unsigned long byteLength = 0;
    OFList<WvfSamples*> buffers;
    unsigned char bytesPerSample = 0;
    double frequency = 0.0;
    WVF_SAMPLE_INTERPRETATION interpretation = WVF_SAMPLE_INTERPRETATION_UNKNOWN;
    int code = getAndCheckChannelData(waveform, channelCount, byteLength, buffers, bytesPerSample, frequency,
                                      interpretation);
    if (code != 0)
        return code;
    // Checked before the file exists, so a refused object leaves nothing behind.
    if (interpretation != SS)
        return refuse(DCM_ERR_INTERPRETATION, "Invalid Value Interpretation",
                      interpretation == US ? "Its samples are unsigned; this program reads signed 16-bit samples."
                                           : "Its samples are not signed 16-bit numbers; this program reads only those.");

    // The channels taken, as the choice of the group placed them by their codes.
    WvfMplxGroup* group = waveform->getMultiplexGroup(m_rhythmGroup);
    const LeadPlacement& sources = m_rhythmLeads;
    // Index k runs below sources.count, so these arrays hold at most three source channels, one
    // slot each.
    const Sint16* data[3] = {};
    ChannelScale scales[3];
    // Starts at UINT32_MAX and shrinks to the shortest source channel's sample count. For example,
    // 10000 and 9998 bytes give 4999 records. It stays UINT32_MAX only when there are no sources,
    // which is refused below.
    Uint32 samplesPerChannel = UINT32_MAX;
    for (int k = 0; k < sources.count; ++k) {
        Uint32 bytes = 0;
        Uint8* raw = nullptr;
        WvfSamples* samples = sources.channels[k] ? sources.channels[k]->getSamples() : nullptr;
        if (!samples || samples->getData(bytes, raw).bad() || !raw || samples->getBitsPerSample() != 16)
            return refuse(DCM_ERR_NO_SAMPLE_DATA, "CDcmWfvImportPluginOrv: lead channel without 16-bit samples",
                          kIncomplete);
        // Samples are read in place as native-order signed 16-bit values; no copy is made.
        data[k] = reinterpret_cast<const Sint16*>(raw);
        samplesPerChannel = std::min(samplesPerChannel, Uint32(bytes / 2));
        scales[k] = channelScaleOf(sources.channels[k]);
        if (!scales[k].unitKnown)
            return refuse(DCM_ERR_SENSITIVITY_UNITS,
                          "CDcmWfvImportPluginOrv: sensitivity units " + scales[k].unit
                              + " are no voltage unit this program knows",
                          unknownUnitReason(leadNameOf(sources.channels[k]), scales[k]));
    }
    // Counts above INT_MAX are refused too, because the record loop counts with an int.
    if (samplesPerChannel == UINT32_MAX || samplesPerChannel > Uint32(INT_MAX))
        return refuse(DCM_ERR_NO_SAMPLE_DATA, "CDcmWfvImportPluginOrv: no usable sample data",
                      kIncomplete);

    // Checked before the file exists: a lead whose values would not be
    // finite numbers refuses the object, nothing of it is written.
    double bounds[3] = {};
    // bounds[o] bounds the magnitude of lead o: the sum, over its sources, of |weight| times the
    // scale's bound(). Any non-finite scale makes it HUGE_VAL. For example, weights 1 and -1 on
    // channels bounded by 5 give 10.
    for (int o = 0; o < 3; ++o)
        for (int k = 0; k < sources.count; ++k) {
            if (sources.weight[o][k] == 0.0)
                continue;
            if (!scales[k].finite)
                bounds[o] = HUGE_VAL;
            else
                bounds[o] += std::fabs(sources.weight[o][k]) * scales[k].bound();
        }
    // Without sources of its own, lead III is written as II − I, so its bound is the sum of the
    // other two.
    if (!sources.thirdOwn)
        bounds[2] = bounds[0] + bounds[1];
    static const char* const kLeadNames[3] = {"I", "II", "III"};
    // The negated comparison also refuses a NaN bound. A bound at or above FLT_MAX could not be
    // stored as a finite float.
    for (int o = 0; o < 3; ++o)
        if (!(bounds[o] < double(FLT_MAX)))
            return refuse(DCM_ERR_VALUES_NOT_FINITE,
                          std::string("CDcmWfvImportPluginOrv: the channel sensitivity gives lead ") + kLeadNames[o]
                              + " values that are not finite numbers",
                          "Its channel sensitivity gives values that are not finite numbers.");

    // Annotations in position order, each position's in their stored order.
    // The standard counts positions from 1; objects of the program's earlier
    // versions counted them from 0.
    const bool fromZero = params && params->manufacturer == kManufacturer && params->softwareVersion.empty();
    // Tells marksOf which group, frequency and sample count to place marks against, and whether
    // positions count from 0.
    MarkPlacement placement;
    placement.group = m_rhythmGroup;
    placement.frequency = frequency;
    placement.samples = samplesPerChannel;
    placement.fromZero = fromZero;
    UnplacedMarks unplaced;
    // The marks come back sorted by position. unplaced gathers what cannot be placed, here and in
    // the record loop, and is finished after writing.
    const std::vector<ImportMark> marks = marksOf(waveform->getAnnotationModule(), placement, unplaced);

    // With nothrow allocation a failure yields null. Whichever allocation succeeded is freed, and
    // the failure is reported with DCM_ERR_OPEN_FILE.
    CFileEcg* file = new (std::nothrow) CFileEcg();
    EcgFileRecord* chunk = new (std::nothrow) EcgFileRecord[kChunkRecords];
    if (!file || !chunk) {
        delete file;
        delete[] chunk;
        return fail(DCM_ERR_OPEN_FILE, "CDcmWfvImportPluginOrv: out of memory for the output file");
    }
    file->resetHeaderData();
    struct stat before;
    // Records whether the path existed, so a failed create removes only a file this call may have
    // made.
    const bool existed = ::stat(outPath.c_str(), &before) == 0;
    bool created;
    if (params) {
        file->patientName = params->patientName;
        file->ownerFirstName = params->ownerFirstName;
        file->ownerLastName = params->ownerLastName;
        file->extPatientId = params->patientId;
        file->genderCode = genderCodeOf(params->patientSex, params->patientSexNeutered);
        const std::string& birth = params->patientBirthDate;
        // A birth date that is not eight digits leaves the header's reset value.
        if (isEightDigits(birth))
            file->patientBirthdate = birth.substr(6, 2) + "." + birth.substr(4, 2) + "." + birth.substr(0, 4);
        file->recordingTime = params->studyTs;
        // The reset header's code is passed on, so an unmatched description keeps it.
        file->speciesCode = speciesCodeOf(params->speciesDescription, file->speciesCode);
        created = file->createFile(outPath);
    } else {
        created = file->createFileNoHeader(outPath);
    }
    if (!created) {
        // The system error is read before close and delete, which end access to the file object.
        m_systemError = file->systemError();
        file->close();
        delete file;
        delete[] chunk;
        if (!existed)
            removePartialFile(outPath);
        return fail(DCM_ERR_OPEN_FILE, "unable to open output file " + outPath + ": "
                                           + platform::systemErrorText(m_systemError));
    }

    bool written = true;
    int inChunk = 0;
    // Copies a record into the chunk and writes the chunk when it is full. After one failed
    // addData, `written` stays false, later full chunks are dropped, and the record loop stops.
    auto append = [&](const EcgFileRecord& record) {
        chunk[inChunk] = record;
        if (++inChunk == kChunkRecords) {
            written = written && file->addData(chunk, inChunk);
            inChunk = 0;
        }
    };
    std::size_t next = 0;
    std::size_t events = 0;
    // Most objects give each lead from one channel of its own: no sums then.
    int direct[3] = {-1, -1, -1};
    bool allDirect = true;
    for (int o = 0; o < 3; ++o)
        for (int k = 0; k < sources.count; ++k)
            if (sources.weight[o][k] != 0.0) {
                allDirect = allDirect && direct[o] < 0 && sources.weight[o][k] == 1.0;
                direct[o] = k;
            }
    // A stored value equal to the group's padding value is no sample: a
    // record where a channel it is made of holds one is a gap, kept at zero
    // with a packet-error event after its first sample, as missing data of
    // the device is shown.
    const RawPadding padding(group);
    // paddedSamples counts gap records; gaps counts runs of them, one packet-error event each.
    long long paddedSamples = 0, gaps = 0;
    bool inGap = false;
    // This cast cannot overflow, because counts above INT_MAX were refused.
    const int records = static_cast<int>(samplesPerChannel);
    for (int r = 0; r < records && written; ++r) {
        double lead[3] = {0.0, 0.0, 0.0};
        bool gap = false;
        // One source channel holding the padding value at r makes the whole record a gap, with all
        // three leads left at 0.
        if (padding.set)
            for (int k = 0; k < sources.count; ++k)
                gap = gap || padding.is(data[k][r]);
        if (gap) {
            ++paddedSamples;
        } else if (allDirect) {
            for (int o = 0; o < 3; ++o)
                if (direct[o] >= 0)
                    lead[o] = scales[direct[o]].apply(data[direct[o]][r]);
        } else {
            for (int k = 0; k < sources.count; ++k) {
                const double v = scales[k].apply(data[k][r]);
                for (int o = 0; o < 3; ++o)
                    lead[o] += sources.weight[o][k] * v;
            }
        }
        EcgFileRecord sample;
        sample.type = 0;
        sample.extra = 0;
        sample.leadI = static_cast<float>(lead[0]);
        sample.leadII = static_cast<float>(lead[1]);
        // Without its own sources, lead III is computed in float as II − I; in a gap it is 0.
        sample.leadIII = sources.thirdOwn ? static_cast<float>(lead[2]) : sample.leadII - sample.leadI;

        // Marks of this sample (the first one applies; none on a gap), then
        // its events as records of their own after it: no sample is given up
        // for an event.
        while (next < marks.size() && marks[next].position < Uint32(r))
            ++next;
        // Marks are sorted, so next only moves forward. [next, end) holds the marks at r: only the
        // first sample mark is applied, and events go after the sample record.
        std::size_t end = next;
        bool marked = false;
        for (; end < marks.size() && marks[end].position == Uint32(r); ++end) {
            if (!isSampleMark(marks[end]))
                continue;
            if (gap)
                unplaced.add(marks[end], "the sample is padding");
            else if (marked)
                unplaced.add(marks[end], "the sample holds an earlier mark");
            else
                marked = applySampleMark(marks[end], sample);
        }
        append(sample);
        EcgFileRecord event;
        // Only the first record of each run of gap records is followed by a packet-error event.
        if (gap && !inGap) {
            ++gaps;
            std::memset(&event, 0, sizeof(event));
            event.type = ECG_EVENT_PACKET_ERROR;
            append(event);
        }
        inGap = gap;
        // eventRecordOf matches only event texts, so sample marks in this range add no record.
        for (std::size_t i = next; i < end; ++i)
            if (eventRecordOf(marks[i], event)) {
                append(event);
                ++events;
            }
        next = end;
    }
    // Writes the records left in a partly filled chunk.
    if (written && inChunk > 0)
        written = file->addData(chunk, inChunk);
    delete[] chunk;
    // close runs even after a failed write, and its own failure also counts as a failed write.
    written = file->close() && written;
    if (!written)
        m_systemError = file->systemError();
    delete file;
    if (!written) {
        // After a failed write the output path is removed, provided it is a regular file.
        removePartialFile(outPath);
        return fail(DCM_ERR_OPEN_FILE, "unable to write output file " + outPath + ": "
                                           + platform::systemErrorText(m_systemError));
    }
    debugLog(2, "max sampleNo on waveform import is " + toStdString(records) + ", events "
                    + toStdString(static_cast<long long>(events)));
    if (paddedSamples > 0)
        debugLog(1, "CDcmWfvImportPluginOrv: " + toStdString(paddedSamples) + " padded samples (value "
                        + toStdString(static_cast<int>(static_cast<Sint16>(padding.value))) + ") stored as "
                        + toStdString(gaps) + (gaps == 1 ? " gap" : " gaps") + " at zero");
    // Logs the total number of unplaced marks, including those already named one by one.
    unplaced.finish();
    return 0;
}
