// What the raw 16-bit samples of an imported channel mean: the scale that
// turns them into lead values, the unit they are given in, and the stored
// value that marks a sample as none (padding).
#ifndef MALVORANT_DCMWVFSCALE_H
#define MALVORANT_DCMWVFSCALE_H

#include "wvfgroup.h"

#include <string>

// Lead units per stored step of one channel, and the offset in lead units.
struct ChannelScale
{
    bool programScale = true; // the sample / 5.6 of the program's own objects
    bool finite = true;       // false: the channel's scale gives no finite value
    bool unitKnown = true;    // false: its sensitivity unit is no voltage this program knows
    std::string unit;         // that unit as the file names it, "code (scheme)"
    double factor = 0.0;
    double offset = 0.0;

    double apply(Sint16 raw) const;
    // The largest magnitude apply() can give.
    double bound() const;
};

// Another maker's channel comes in at its true amplitude (sensitivity,
// correction, baseline and units); the program's own objects, and channels
// without sensitivity or units, as the sample / 5.6.
ChannelScale channelScaleOf(WvfChannel* channel);

// Why a channel whose unit is no known voltage is refused, for the user.
std::string unknownUnitReason(const std::string& leadName, const ChannelScale& scale);

// The group's padding value: a stored sample equal to it is no sample.
struct RawPadding
{
    bool set = false;
    Uint16 value = 0;

    explicit RawPadding(WvfMplxGroup* group);
    bool is(Sint16 raw) const { return set && static_cast<Uint16>(raw) == value; }
};

#endif
