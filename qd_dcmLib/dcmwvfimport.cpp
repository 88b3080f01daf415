// Import of a DICOM ECG waveform object into a new .ecg recording
// (the second half of CDcmWvfPluginOrv).
#include "dcmwvfpluginorv.h"

#include "dcmerrors.h"
#include "dcmwvfmarks.h"
#include "dcmwvfscale.h"
#include "debuglog.h"
#include "fileecg.h"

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

const char* const kAcceptedSopClasses[] = {
    "1.2.840.10008.5.1.4.1.1.9.1.2", // General ECG
    "1.2.840.10008.5.1.4.1.1.9.1.3", // Ambulatory ECG
    "1.2.840.10008.5.1.4.1.1.9.1.1", // 12-lead ECG
    "1.2.840.10008.5.1.4.1.1.9.2.1", // Hemodynamic
};

const int kMaxChannels = 12;
// The reason of a refusal for a part the waveform lacks.
const char* const kIncomplete = "Its waveform is incomplete or damaged.";
const int kChunkRecords = 4096;

enum Lead { LeadNone = -1, LeadI = 0, LeadII, LeadIII, LeadAvr, LeadAvl, LeadAvf, LeadCount };

// Each limb lead as a x I + b x II (aVR itself, -(I + II) / 2).
const double kLeadOfI[LeadCount][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 1.0}, {-0.5, -0.5}, {1.0, -0.5}, {-0.5, 1.0}};

// Which limb lead a channel's source code names: the standard codes (MDC
// and SCP-ECG) and the program's earlier codes, whose meaning names the lead
// (only I to III: its earlier aVR was not aVR).
Lead leadOf(WvfChannel* channel)
{
    CodeSequenceMacro code;
    if (!channel->getChannelSourceSequence(code))
        return LeadNone;
    OFString scheme, value, meaning;
    code.getCodingSchemeDesignator(scheme);
    code.getCodeValue(value);
    code.getCodeMeaning(meaning);
    static const char* const kMdc[LeadCount] = {"2:1", "2:2", "2:61", "2:62", "2:63", "2:64"};
    static const char* const kScp[LeadCount] = {"5.6.3-9-1",  "5.6.3-9-2",  "5.6.3-9-61",
                                                "5.6.3-9-62", "5.6.3-9-63", "5.6.3-9-64"};
    static const char* const kOwn[3] = {"I", "II", "III"};
    for (int lead = 0; lead < LeadCount; ++lead) {
        if ((scheme == "MDC" && value == kMdc[lead]) || (scheme == "SCPECG" && value == kScp[lead]))
            return static_cast<Lead>(lead);
        if (scheme == "OFFIS_DCMTK_354" && lead < 3 && meaning == kOwn[lead])
            return static_cast<Lead>(lead);
    }
    return LeadNone;
}

// The name of the lead a channel's source code gives, for the user: the
// standard codes by their number (MDC "2:n", SCP-ECG "5.6.3-9-n"), other
// codes by their meaning; empty when the channel names no lead.
std::string leadNameOf(WvfChannel* channel)
{
    CodeSequenceMacro code;
    if (!channel || !channel->getChannelSourceSequence(code))
        return std::string();
    OFString scheme, value, meaning;
    code.getCodingSchemeDesignator(scheme);
    code.getCodeValue(value);
    code.getCodeMeaning(meaning);
    static const struct
    {
        const char* number;
        const char* name;
    } kNumbers[] = {{"1", "I"},   {"2", "II"},  {"3", "V1"},  {"4", "V2"},   {"5", "V3"},   {"6", "V4"},
                    {"7", "V5"},  {"8", "V6"},  {"61", "III"}, {"62", "aVR"}, {"63", "aVL"}, {"64", "aVF"}};
    const char* prefix = scheme == "MDC" ? "2:" : scheme == "SCPECG" ? "5.6.3-9-" : nullptr;
    if (prefix && value.compare(0, std::strlen(prefix), prefix) == 0)
        for (const auto& n : kNumbers)
            if (value.substr(std::strlen(prefix)) == n.number)
                return n.name;
    std::string name(meaning.c_str());
    if (name.compare(0, 5, "Lead ") == 0)
        name.erase(0, 5);
    return name;
}

// Up to three channels and how leads I, II and III of a record follow from
// them: lead o = sum of weight[o][k] x channel k. Without a source for III,
// III is II - I.
struct LeadSources
{
    WvfChannel* channels[3] = {};
    double weight[3][3] = {};
    bool thirdOwn = false;
    int count = 0;

    int add(WvfChannel* channel)
    {
        channels[count] = channel;
        return count++;
    }
};

// Channels placed only by the leads their codes name: leads I and II
// themselves, else any two limb leads (I and II follow from them), else one
// of I, II or III alone (the lead missing beside it is 0). Anything else
// gives no sources (count 0): a chest lead is never shown as a limb lead.
LeadSources leadSourcesOf(WvfMplxGroup* group, unsigned short channelCount)
{
    WvfChannel* byLead[LeadCount] = {};
    for (unsigned short c = 1; c <= channelCount; ++c) {
        WvfChannel* channel = group->getChannel(c);
        const Lead lead = channel ? leadOf(channel) : LeadNone;
        if (lead != LeadNone && !byLead[lead])
            byLead[lead] = channel;
    }
    LeadSources s;
    int found[LeadCount];
    int foundCount = 0;
    for (int lead = 0; lead < LeadCount; ++lead)
        if (byLead[lead])
            found[foundCount++] = lead;

    if (byLead[LeadI] && byLead[LeadII]) {
        s.weight[0][s.add(byLead[LeadI])] = 1.0;
        s.weight[1][s.add(byLead[LeadII])] = 1.0;
    } else if (foundCount >= 2) {
        // two limb leads: solve a1 I + b1 II = x1, a2 I + b2 II = x2
        const double* p = kLeadOfI[found[0]];
        const double* q = kLeadOfI[found[1]];
        const double det = p[0] * q[1] - p[1] * q[0];
        const int x1 = s.add(byLead[found[0]]);
        const int x2 = s.add(byLead[found[1]]);
        s.weight[0][x1] = q[1] / det;
        s.weight[0][x2] = -p[1] / det;
        s.weight[1][x1] = -q[0] / det;
        s.weight[1][x2] = p[0] / det;
    } else if (foundCount == 1 && found[0] <= LeadIII) {
        // I alone: II is 0; II or III alone: I is 0 (III = II)
        s.weight[found[0] == LeadI ? 0 : 1][s.add(byLead[found[0]])] = 1.0;
    } else {
        return s;
    }
    if (byLead[LeadIII]) {
        for (int k = 0; k < s.count; ++k)
            if (s.channels[k] == byLead[LeadIII]) {
                s.weight[2][k] = 1.0;
                s.thirdOwn = true;
            }
        if (!s.thirdOwn && s.count < 3) {
            s.weight[2][s.add(byLead[LeadIII])] = 1.0;
            s.thirdOwn = true;
        }
    }
    return s;
}

// Why a group gives no limb leads, naming the leads it holds.
std::string missingLimbLeadsReason(WvfMplxGroup* group, unsigned short channelCount)
{
    std::string names;
    int named = 0, unnamed = 0;
    for (unsigned short c = 1; c <= channelCount; ++c) {
        const std::string name = leadNameOf(group->getChannel(c));
        if (name.empty()) {
            ++unnamed;
            continue;
        }
        names += (named++ == 0 ? "" : ", ") + name;
    }
    std::string held;
    if (named > 0)
        held = std::string(named == 1 ? "lead " : "leads ") + names;
    if (unnamed > 0)
        held += (named > 0 ? " and " : "") + toStdString(unnamed)
                + (unnamed == 1 ? " channel that names no lead" : " channels that name no lead");
    return "It holds only " + held + "; this program needs lead I, II or III, or two limb leads.";
}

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
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        std::remove(path.c_str());
}

} // namespace

int CDcmWvfPluginOrv::genderCodeOf(const std::string& sex, const std::string& neutered)
{
    if (sex == "O")
        return 0;
    // Without a neutered value the sex is still known.
    if (sex == "M")
        return neutered == "ALTERED" ? 3 : 1;
    if (sex == "F")
        return neutered == "ALTERED" ? 4 : 2;
    return 5;
}

int CDcmWvfPluginOrv::speciesCodeOf(const std::string& description, int unchanged)
{
    if (description.empty() || description == "-" || description == " "
        || strcasecmp(description.c_str(), "Unknown") == 0)
        return 0;
    static const char* const kNames[] = {"Equine", "Canine",       "Feline",    "Other",  "Alpaca",
                                         "Avian",  "Cow",          "Ferret",    "Goat",   "GuineaPig",
                                         "Lizard", "Llama",        "Porcine",   "Primate", "Rabbit",
                                         "Reptile", "Rodent",      "Sheep",     "Small Mammal", "Snake"};
    for (int i = 0; i < 20; ++i)
        if (strcasecmp(description.c_str(), kNames[i]) == 0)
            return i + 1;
    return unchanged;
}

int CDcmWvfPluginOrv::getAndCheckChannelData(WvfWaveform* waveform, unsigned short& channelCount,
                                             unsigned long& byteLength, OFList<WvfSamples*>& buffers,
                                             unsigned char& bytesPerSample, double& samplingFrequency,
                                             WVF_SAMPLE_INTERPRETATION& interpretation)
{
    buffers.clear();
    // The rhythm group, wherever it stands: the first original (not derived,
    // such as a median beat) group at 500 Hz.
    WvfMplxGroup* group = nullptr;
    WvfMplxGroup* firstOriginal = nullptr;
    double firstFrequency = 0.0;
    Uint32 groups = 0;
    for (Uint32 g = 1; WvfMplxGroup* candidate = waveform->getMultiplexGroup(g); ++g) {
        ++groups;
        OFString originality;
        if (candidate->getWaveformOriginality(originality) && originality != "ORIGINAL")
            continue;
        double frequency = 0.0;
        const bool frequencySet = candidate->getSamplingFrequency(frequency);
        checkSamplingFrequency(frequency, frequencySet);
        if (!firstOriginal) {
            firstOriginal = candidate;
            firstFrequency = frequency;
        }
        if (frequency == 500.0) {
            group = candidate;
            m_rhythmGroup = g;
            break;
        }
    }
    if (groups == 0)
        return refuse(DCM_ERR_NO_MPLX_GROUP, "CDcmWfvImportPluginOrv: no multiplex group",
                      "It holds no ECG waveform.");
    if (!firstOriginal)
        return refuse(DCM_ERR_NOT_ORIGINAL, "CDcmWfvImportPluginOrv: no original (rhythm) multiplex group",
                      "It holds only a derived waveform, such as a median beat, and no rhythm recording.");
    if (!group)
        return refuse(DCM_ERR_SAMPLING_FREQUENCY, "CDcmWfvImportPluginOrv: sampling frequency is not 500 Hz",
                      "It was recorded at " + toStdString(firstFrequency)
                          + " samples per second; this program reads 500.");
    samplingFrequency = 500.0;

    channelCount = group->getNumberOfChannels();
    if (channelCount > kMaxChannels)
        return refuse(DCM_ERR_NO_CHANNELS,
                      "CDcmWfvImportPluginOrv: " + toStdString(int(channelCount)) + " channels, at most 12 are taken",
                      "Its rhythm recording has " + toStdString(int(channelCount))
                          + " channels; this program reads at most 12.");
    if (channelCount == 0)
        return refuse(DCM_ERR_NO_CHANNELS, "CDcmWfvImportPluginOrv: no channels", "Its waveform has no channels.");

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
    if (channelCount == 2) {
        const Uint32 first = group->getChannel(1)->getNumberOfSamples();
        const Uint32 second = group->getChannel(2)->getNumberOfSamples();
        if (first != second)
            return refuse(DCM_ERR_CHANNEL_LENGTHS,
                          "Channel 1,2" + toStdString(static_cast<long long>(first)) + ","
                              + toStdString(static_cast<long long>(second)),
                          kIncomplete);
    }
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

int CDcmWvfPluginOrv::convertDcm2Orv(WvfWaveform* waveform, std::string outPath, const TWaveformParams* params)
{
    debugLog(4, "CDcmWfvImportPluginOrv::convertDcm2Orv() start, outPath=" + outPath);
    m_lastError.clear();
    m_refusal.clear();
    m_rhythmGroup = 1;
    if (!waveform)
        return fail(DCM_ERR_NO_OBJECT, "CDcmWfvImportPluginOrv::convertDcm2Orv() no waveform object");

    OFString sopClass;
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

    // Every channel taken, placed by the lead its code names.
    WvfMplxGroup* group = waveform->getMultiplexGroup(m_rhythmGroup);
    const LeadSources sources = leadSourcesOf(group, channelCount);
    if (sources.count == 0)
        return refuse(DCM_ERR_NO_LIMB_LEADS, "CDcmWfvImportPluginOrv: no channel is or gives lead I, II or III",
                      missingLimbLeadsReason(group, channelCount));
    const Sint16* data[3] = {};
    ChannelScale scales[3];
    Uint32 samplesPerChannel = UINT32_MAX;
    for (int k = 0; k < sources.count; ++k) {
        Uint32 bytes = 0;
        Uint8* raw = nullptr;
        WvfSamples* samples = sources.channels[k] ? sources.channels[k]->getSamples() : nullptr;
        if (!samples || samples->getData(bytes, raw).bad() || !raw || samples->getBitsPerSample() != 16)
            return refuse(DCM_ERR_NO_SAMPLE_DATA, "CDcmWfvImportPluginOrv: lead channel without 16-bit samples",
                          kIncomplete);
        data[k] = reinterpret_cast<const Sint16*>(raw);
        samplesPerChannel = std::min(samplesPerChannel, Uint32(bytes / 2));
        scales[k] = channelScaleOf(sources.channels[k]);
        if (!scales[k].unitKnown)
            return refuse(DCM_ERR_SENSITIVITY_UNITS,
                          "CDcmWfvImportPluginOrv: sensitivity units " + scales[k].unit
                              + " are no voltage unit this program knows",
                          unknownUnitReason(leadNameOf(sources.channels[k]), scales[k]));
    }
    if (samplesPerChannel == UINT32_MAX || samplesPerChannel > Uint32(INT_MAX))
        return refuse(DCM_ERR_NO_SAMPLE_DATA, "CDcmWfvImportPluginOrv: no usable sample data",
                      kIncomplete);

    // Checked before the file exists: a lead whose values would not be
    // finite numbers refuses the object, nothing of it is written.
    double bounds[3] = {};
    for (int o = 0; o < 3; ++o)
        for (int k = 0; k < sources.count; ++k) {
            if (sources.weight[o][k] == 0.0)
                continue;
            if (!scales[k].finite)
                bounds[o] = HUGE_VAL;
            else
                bounds[o] += std::fabs(sources.weight[o][k]) * scales[k].bound();
        }
    if (!sources.thirdOwn)
        bounds[2] = bounds[0] + bounds[1];
    static const char* const kLeadNames[3] = {"I", "II", "III"};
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
    MarkPlacement placement;
    placement.group = m_rhythmGroup;
    placement.frequency = frequency;
    placement.samples = samplesPerChannel;
    placement.fromZero = fromZero;
    UnplacedMarks unplaced;
    const std::vector<ImportMark> marks = marksOf(waveform->getAnnotationModule(), placement, unplaced);

    CFileEcg* file = new (std::nothrow) CFileEcg();
    EcgFileRecord* chunk = new (std::nothrow) EcgFileRecord[kChunkRecords];
    if (!file || !chunk) {
        delete file;
        delete[] chunk;
        return fail(DCM_ERR_OPEN_FILE, "CDcmWfvImportPluginOrv: out of memory for the output file");
    }
    file->resetHeaderData();
    struct stat before;
    const bool existed = ::stat(outPath.c_str(), &before) == 0;
    bool created;
    if (params) {
        file->patientName = params->patientName;
        file->ownerFirstName = params->ownerFirstName;
        file->ownerLastName = params->ownerLastName;
        file->extPatientId = params->patientId;
        file->genderCode = genderCodeOf(params->patientSex, params->patientSexNeutered);
        const std::string& birth = params->patientBirthDate;
        if (isEightDigits(birth))
            file->patientBirthdate = birth.substr(6, 2) + "." + birth.substr(4, 2) + "." + birth.substr(0, 4);
        file->recordingTime = params->studyTs;
        file->speciesCode = speciesCodeOf(params->speciesDescription, file->speciesCode);
        created = file->createFile(outPath);
    } else {
        created = file->createFileNoHeader(outPath);
    }
    if (!created) {
        file->close();
        delete file;
        delete[] chunk;
        if (!existed)
            removePartialFile(outPath);
        return fail(DCM_ERR_OPEN_FILE, "unable to open output file " + outPath);
    }

    bool written = true;
    int inChunk = 0;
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
    long long paddedSamples = 0, gaps = 0;
    bool inGap = false;
    const int records = static_cast<int>(samplesPerChannel);
    for (int r = 0; r < records && written; ++r) {
        double lead[3] = {0.0, 0.0, 0.0};
        bool gap = false;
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
        sample.leadIII = sources.thirdOwn ? static_cast<float>(lead[2]) : sample.leadII - sample.leadI;

        // Marks of this sample (the first one applies; none on a gap), then
        // its events as records of their own after it: no sample is given up
        // for an event.
        while (next < marks.size() && marks[next].position < Uint32(r))
            ++next;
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
        if (gap && !inGap) {
            ++gaps;
            std::memset(&event, 0, sizeof(event));
            event.type = ECG_EVENT_PACKET_ERROR;
            append(event);
        }
        inGap = gap;
        for (std::size_t i = next; i < end; ++i)
            if (eventRecordOf(marks[i], event)) {
                append(event);
                ++events;
            }
        next = end;
    }
    if (written && inChunk > 0)
        written = file->addData(chunk, inChunk);
    delete[] chunk;
    written = file->close() && written;
    delete file;
    if (!written) {
        removePartialFile(outPath);
        return fail(DCM_ERR_OPEN_FILE, "unable to write output file " + outPath);
    }
    debugLog(2, "max sampleNo on waveform import is " + toStdString(records) + ", events "
                    + toStdString(static_cast<long long>(events)));
    if (paddedSamples > 0)
        debugLog(1, "CDcmWfvImportPluginOrv: " + toStdString(paddedSamples) + " padded samples (value "
                        + toStdString(static_cast<int>(static_cast<Sint16>(padding.value))) + ") stored as "
                        + toStdString(gaps) + (gaps == 1 ? " gap" : " gaps") + " at zero");
    unplaced.finish();
    return 0;
}
