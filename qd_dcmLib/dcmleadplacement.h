// Where another maker's channels go in a recording: leads I, II and III
// placed only by the lead each channel's source code names, and the
// multiplex group the import reads. Every refusal reason about leads and
// rates is made from what these functions saw, so the two never disagree.
#ifndef MALVORANT_DCMLEADPLACEMENT_H
#define MALVORANT_DCMLEADPLACEMENT_H

#include "wvfwave.h"

#include <string>
#include <vector>

class CDcmWvfPluginOrv;

// What the source codes of some channels said.
struct ChannelCodes
{
    std::vector<std::string> leads;        // the leads known by their codes, each once, in order met
    std::vector<std::string> unknownCodes; // the code of each channel whose code names no lead known here
    int uncoded = 0;                       // channels without a code
    int groups = 0;                        // multiplex groups these channels come from

    void add(const ChannelCodes& other);
};

// Up to three channels of one group and how leads I, II and III of a record
// follow from them: lead o = sum of weight[o][k] x channel k.
struct LeadPlacement
{
    WvfChannel* channels[3] = {};
    double weight[3][3] = {};
    bool thirdOwn = false; // III has a source of its own; else III is II - I
    int count = 0;         // 0: the codes give no lead I, II or III
    ChannelCodes codes;
};

// Places a group's channels: leads I and II themselves, else any two limb
// leads (I and II follow from them), else one of I, II or III alone (the
// lead missing beside it is 0). A chest lead is never shown as a limb lead.
LeadPlacement placeLeads(WvfMplxGroup* group);

// The lead a channel's code names ("I", "V1"), else its code as written;
// empty when it has none.
std::string leadNameOf(WvfChannel* channel);

// The reason for channels that give no lead I, II or III, naming what their
// codes said.
std::string missingLimbLeadsReason(const ChannelCodes& codes);

// The group the import reads: the first original (not derived, such as a
// median beat) group at 500 Hz whose codes give limb leads. Without one, a
// refusal: code, log line and the reason for the user.
struct RhythmGroupChoice
{
    Uint32 group = 0; // from 1; 0 when refused
    LeadPlacement leads; // the chosen group's channels
    int code = 0;
    std::string log;
    std::string reason;
};

// plugin checks each rate (an unset or zero rate counts as 500).
RhythmGroupChoice chooseRhythmGroup(WvfWaveform* waveform, CDcmWvfPluginOrv& plugin);

#endif
