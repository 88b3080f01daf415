#include "dcmleadplacement.h"

#include "dcmerrors.h"
#include "dcmwvfpluginorv.h"
#include "debuglog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

namespace {

enum Lead { LeadNone = -1, LeadI = 0, LeadII, LeadIII, LeadAvr, LeadAvl, LeadAvf, LeadCount };

// Each limb lead as a x I + b x II (aVR itself, -(I + II) / 2).
const double kLeadOfI[LeadCount][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 1.0}, {-0.5, -0.5}, {1.0, -0.5}, {-0.5, 1.0}};

// The leads whose codes the program knows, by their number in the standard
// schemes (MDC "2:n", SCP-ECG "5.6.3-9-n"); the first three are also the
// meanings of the program's earlier codes (its earlier aVR was not aVR).
struct KnownLead
{
    const char* number;
    const char* name;
    Lead lead; // LeadNone: a chest lead
};
const KnownLead kKnownLeads[] = {{"1", "I", LeadI},     {"2", "II", LeadII},    {"61", "III", LeadIII},
                                 {"62", "aVR", LeadAvr}, {"63", "aVL", LeadAvl}, {"64", "aVF", LeadAvf},
                                 {"3", "V1", LeadNone},  {"4", "V2", LeadNone},  {"5", "V3", LeadNone},
                                 {"6", "V4", LeadNone},  {"7", "V5", LeadNone},  {"8", "V6", LeadNone}};

// Longest text of a file quoted to the user.
const std::size_t kQuoteBytes = 64;
// Most unknown codes listed one by one.
const std::size_t kListedCodes = 12;

std::string trimmed(const OFString& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == OFString_npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return CDcmWvfPluginOrv::cutToBytes(std::string(text.c_str() + first, last - first + 1), kQuoteBytes);
}

// The lead a channel's source code names; null with code set to the code
// as written when the program does not know it, or empty when there is none.
const KnownLead* knownLeadOf(WvfChannel* channel, std::string& code)
{
    code.clear();
    CodeSequenceMacro source;
    if (!channel || !channel->getChannelSourceSequence(source))
        return nullptr;
    OFString scheme, value, meaning;
    source.getCodingSchemeDesignator(scheme);
    source.getCodeValue(value);
    source.getCodeMeaning(meaning);
    code = trimmed(value);
    if (code.empty())
        return nullptr;
    if (scheme == "OFFIS_DCMTK_354") {
        for (int k = 0; k < 3; ++k)
            if (meaning == kKnownLeads[k].name)
                return &kKnownLeads[k];
        return nullptr;
    }
    const char* prefix = scheme == "MDC" ? "2:" : scheme == "SCPECG" ? "5.6.3-9-" : nullptr;
    if (!prefix || code.compare(0, std::strlen(prefix), prefix) != 0)
        return nullptr;
    const std::string number = code.substr(std::strlen(prefix));
    for (const KnownLead& known : kKnownLeads)
        if (number == known.number)
            return &known;
    return nullptr;
}

// A group's Sampling Frequency as written and as a number; valid when it
// is a finite positive number.
struct GroupRate
{
    std::string text;
    double value = 0.0;
    bool valid = false;
};

GroupRate rateOf(WvfMplxGroup* group, CDcmWvfPluginOrv& plugin)
{
    GroupRate rate;
    OFString text;
    const bool set = group->getSamplingFrequencyText(text);
    rate.text = trimmed(text);
    if (!rate.text.empty()) {
        std::istringstream in(rate.text);
        in.imbue(std::locale::classic());
        in >> rate.value;
        if (in.fail() || !in.eof())
            return rate; // not a number: never read as some rate
    }
    plugin.checkSamplingFrequency(rate.value, set && !rate.text.empty());
    rate.valid = std::isfinite(rate.value) && rate.value > 0.0;
    return rate;
}

RhythmGroupChoice refusedFor(const GroupRate& rate)
{
    RhythmGroupChoice choice;
    choice.code = DCM_ERR_SAMPLING_FREQUENCY;
    if (rate.valid) {
        choice.log = "CDcmWfvImportPluginOrv: sampling frequency " + rate.text + " is not 500 Hz";
        choice.reason = "It was recorded at " + rate.text + " samples per second; this program reads 500.";
    } else {
        choice.log = "CDcmWfvImportPluginOrv: sampling frequency \"" + rate.text + "\" is not a valid rate";
        choice.reason = "Its sampling frequency \"" + rate.text
                        + "\" is not a valid rate; this program reads 500 samples per second.";
    }
    return choice;
}

std::string joined(const std::vector<std::string>& items, std::size_t most)
{
    std::string text;
    for (std::size_t k = 0; k < items.size() && k < most; ++k)
        text += (k == 0 ? "" : ", ") + items[k];
    if (items.size() > most)
        text += " and " + toStdString(static_cast<long long>(items.size() - most)) + " more";
    return text;
}

} // namespace

void ChannelCodes::add(const ChannelCodes& other)
{
    for (const std::string& lead : other.leads)
        if (std::find(leads.begin(), leads.end(), lead) == leads.end())
            leads.push_back(lead);
    unknownCodes.insert(unknownCodes.end(), other.unknownCodes.begin(), other.unknownCodes.end());
    uncoded += other.uncoded;
    groups += other.groups;
}

std::string leadNameOf(WvfChannel* channel)
{
    std::string code;
    const KnownLead* known = knownLeadOf(channel, code);
    return known ? known->name : code;
}

LeadPlacement placeLeads(WvfMplxGroup* group)
{
    LeadPlacement s;
    if (!group)
        return s;
    s.codes.groups = 1;
    WvfChannel* byLead[LeadCount] = {};
    std::string code;
    for (WvfChannel* channel : group->getChannels()) {
        const KnownLead* known = knownLeadOf(channel, code);
        if (!known) {
            if (code.empty())
                ++s.codes.uncoded;
            else
                s.codes.unknownCodes.push_back(code);
            continue;
        }
        if (std::find(s.codes.leads.begin(), s.codes.leads.end(), known->name) == s.codes.leads.end())
            s.codes.leads.push_back(known->name);
        if (known->lead != LeadNone && !byLead[known->lead])
            byLead[known->lead] = channel;
    }
    int found[LeadCount];
    int foundCount = 0;
    for (int lead = 0; lead < LeadCount; ++lead)
        if (byLead[lead])
            found[foundCount++] = lead;
    const auto add = [&s](WvfChannel* channel) {
        s.channels[s.count] = channel;
        return s.count++;
    };

    if (byLead[LeadI] && byLead[LeadII]) {
        s.weight[0][add(byLead[LeadI])] = 1.0;
        s.weight[1][add(byLead[LeadII])] = 1.0;
    } else if (foundCount >= 2) {
        // two limb leads: solve a1 I + b1 II = x1, a2 I + b2 II = x2
        const double* p = kLeadOfI[found[0]];
        const double* q = kLeadOfI[found[1]];
        const double det = p[0] * q[1] - p[1] * q[0];
        const int x1 = add(byLead[found[0]]);
        const int x2 = add(byLead[found[1]]);
        s.weight[0][x1] = q[1] / det;
        s.weight[0][x2] = -p[1] / det;
        s.weight[1][x1] = -q[0] / det;
        s.weight[1][x2] = p[0] / det;
    } else if (foundCount == 1 && found[0] <= LeadIII) {
        // I alone: II is 0; II or III alone: I is 0 (III = II)
        s.weight[found[0] == LeadI ? 0 : 1][add(byLead[found[0]])] = 1.0;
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
            s.weight[2][add(byLead[LeadIII])] = 1.0;
            s.thirdOwn = true;
        }
    }
    return s;
}

std::string missingLimbLeadsReason(const ChannelCodes& codes)
{
    std::vector<std::string> parts;
    if (!codes.leads.empty())
        parts.push_back((codes.leads.size() == 1 ? "lead " : "leads ") + joined(codes.leads, codes.leads.size()));
    if (codes.uncoded > 0)
        parts.push_back(toStdString(codes.uncoded)
                        + (codes.uncoded == 1 ? " channel without a code" : " channels without a code"));
    // last: its list of codes ends at the reason's end
    const std::size_t unknown = codes.unknownCodes.size();
    if (unknown > 0)
        parts.push_back(toStdString(static_cast<long long>(unknown))
                        + (unknown == 1 ? " channel whose code this program does not know: "
                                        : " channels whose codes this program does not know: ")
                        + joined(codes.unknownCodes, kListedCodes));
    std::string held;
    for (std::size_t k = 0; k < parts.size(); ++k)
        held += (k == 0 ? "" : " and ") + parts[k];
    return "It holds only " + held + "; this program needs lead I, II or III, or two limb leads"
           + (codes.groups > 1 ? " in one group." : ".");
}

RhythmGroupChoice chooseRhythmGroup(WvfWaveform* waveform, CDcmWvfPluginOrv& plugin)
{
    Uint32 groups = 0;
    bool anyOriginal = false;
    GroupRate firstRate;         // of the first original group
    GroupRate limbLeadsRate;     // of the first original group with limb leads
    bool limbLeadsElsewhere = false;
    bool any500 = false;
    ChannelCodes seen;           // what the codes of the original 500 Hz groups said
    for (Uint32 g = 1; WvfMplxGroup* candidate = waveform->getMultiplexGroup(g); ++g) {
        ++groups;
        OFString originality;
        if (candidate->getWaveformOriginality(originality) && originality != "ORIGINAL")
            continue;
        const GroupRate rate = rateOf(candidate, plugin);
        const LeadPlacement placement = placeLeads(candidate);
        const bool is500 = rate.valid && rate.value == 500.0;
        if (is500 && placement.count > 0) {
            RhythmGroupChoice choice;
            choice.group = g;
            choice.leads = placement;
            return choice;
        }
        if (!anyOriginal)
            firstRate = rate;
        anyOriginal = true;
        if (placement.count > 0 && !limbLeadsElsewhere) {
            limbLeadsRate = rate;
            limbLeadsElsewhere = true;
        }
        if (is500) {
            any500 = true;
            seen.add(placement.codes);
        }
    }
    RhythmGroupChoice choice;
    if (groups == 0) {
        choice.code = DCM_ERR_NO_MPLX_GROUP;
        choice.log = "CDcmWfvImportPluginOrv: no multiplex group";
        choice.reason = "It holds no ECG waveform.";
    } else if (!anyOriginal) {
        choice.code = DCM_ERR_NOT_ORIGINAL;
        choice.log = "CDcmWfvImportPluginOrv: no original (rhythm) multiplex group";
        choice.reason = "It holds only a derived waveform, such as a median beat, and no rhythm recording.";
    } else if (limbLeadsElsewhere) {
        choice = refusedFor(limbLeadsRate); // the limb leads are there, at another rate
    } else if (any500) {
        choice.code = DCM_ERR_NO_LIMB_LEADS;
        choice.log = "CDcmWfvImportPluginOrv: no channel is or gives lead I, II or III";
        choice.reason = missingLimbLeadsReason(seen);
    } else {
        choice = refusedFor(firstRate);
    }
    return choice;
}
