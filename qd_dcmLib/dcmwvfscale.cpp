#include "dcmwvfscale.h"

#include "dcmwvfpluginorv.h"
#include "debuglog.h"

#include <cmath>

namespace {

// Microvolts per unit of the sensitivity units the program knows (UCUM
// codes), 0 for any other code or scheme.
double microVoltsPer(const OFString& scheme, const OFString& unit)
{
    if (scheme != "UCUM")
        return 0.0;
    if (unit == "uV")
        return 1.0;
    if (unit == "mV")
        return 1000.0;
    if (unit == "V")
        return 1000000.0;
    if (unit == "nV")
        return 0.001;
    return 0.0;
}

} // namespace

double ChannelScale::apply(Sint16 raw) const
{
    if (programScale)
        return raw / CDcmWvfPluginOrv::kLeadScale;
    return raw * factor + offset;
}

double ChannelScale::bound() const
{
    if (programScale)
        return 32768.0 / CDcmWvfPluginOrv::kLeadScale;
    return 32768.0 * std::fabs(factor) + std::fabs(offset);
}

// A unit is read only from a code the program knows: a guessed unit would
// give a trace of the wrong size that nobody can tell from a true one.
ChannelScale channelScaleOf(WvfChannel* channel)
{
    ChannelScale scale;
    CodeSequenceMacro source;
    OFString sourceScheme;
    if (channel->getChannelSourceSequence(source) && source.getCodingSchemeDesignator(sourceScheme)
        && sourceScheme == "OFFIS_DCMTK_354")
        return scale; // written before the sensitivity said what a step is
    CodeSequenceMacro unitsCode;
    double perUnit = 0.0;
    if (channel->getChannelSensitivityUnitsSequence(unitsCode)) {
        OFString scheme, unit;
        unitsCode.getCodingSchemeDesignator(scheme);
        unitsCode.getCodeValue(unit);
        perUnit = microVoltsPer(scheme, unit);
        if (perUnit == 0.0) {
            scale.unitKnown = false;
            scale.unit = std::string(unit.empty() ? "a unit without code" : unit.c_str()) + " ("
                         + (scheme.empty() ? "no coding scheme" : scheme.c_str()) + ")";
            return scale;
        }
    }
    double sensitivity = 1.0, correction = 1.0, baseline = 0.0;
    if (!channel->getChannelSensitivity(sensitivity))
        return scale;
    if (perUnit == 0.0) {
        debugLog(2, "CDcmWfvImportPluginOrv: channel without sensitivity units, read as samples / 5.6");
        return scale;
    }
    if (!channel->getChannelSensitivityCorrectionFactor(correction))
        correction = 1.0;
    if (!channel->getChannelBaseline(baseline))
        baseline = 0.0;
    const double microVoltsPerStep = sensitivity * correction * perUnit;
    if (!std::isfinite(microVoltsPerStep) || !std::isfinite(baseline)) {
        scale.finite = false;
        return scale;
    }
    if (microVoltsPerStep == 0.0)
        return scale;
    const double own = CDcmWvfPluginOrv::kMicroVoltPerLead / CDcmWvfPluginOrv::kLeadScale;
    if (baseline == 0.0 && std::fabs(microVoltsPerStep / own - 1.0) < 1e-5)
        return scale; // the program's own scale: exactly the sample / 5.6
    scale.programScale = false;
    scale.factor = microVoltsPerStep / CDcmWvfPluginOrv::kMicroVoltPerLead;
    scale.offset = baseline * perUnit / CDcmWvfPluginOrv::kMicroVoltPerLead;
    scale.finite = std::isfinite(scale.factor) && std::isfinite(scale.offset);
    return scale;
}

std::string unknownUnitReason(const std::string& leadName, const ChannelScale& scale)
{
    const std::string channel = leadName.empty() ? "One of its lead channels" : "Its lead " + leadName + " channel";
    return channel + " gives its values in " + scale.unit
           + "; this program reads only the voltage units nV, uV, mV and V (UCUM).";
}

RawPadding::RawPadding(WvfMplxGroup* group)
{
    set = group && group->getWaveformPaddingValue(value);
}
