/*
 * Reads patient and study attributes from the top level of a DICOM data set into UTF-8 strings.
 * Text attributes go through readText, which decodes them with a DcmTexts::TextReader built from
 * the data set and logs each flaw it finds. Dates, times and the weight are further normalised by
 * DcmValues before the getters split names, check coded values or compute Unix times.
 * getWaveformParams chains every getter into one TWaveformParams. patientTextReport decodes the
 * five patient texts again only to collect which of them had problems.
 */
#include "dcmdataset.h"

#include "dcmtexts.h"
#include "dcmvalues.h"
#include "dcmwvfpluginorv.h"
#include "debuglog.h"
#include "fileecg.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Appends each non-empty text not yet in to, keeping first-seen order. For example, to {"A"} with
// texts {"A", "", "B", "B"} becomes {"A", "B"}.
void addOnce(std::vector<std::string>& to, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (!text.empty() && std::find(to.begin(), to.end(), text) == to.end())
            to.push_back(text);
}

// Integer of the two characters starting at at, or 0 when fewer than two remain; atoi also gives 0
// for non-digits. Example: "093015" at 2 gives 30.
int twoDigits(const std::string& text, std::size_t at)
{
    if (text.size() < at + 2)
        return 0;
    return std::atoi(text.substr(at, 2).c_str());
}

} // namespace

// Texts come as the program keeps them: undecodable bytes never (the value
// is then empty), no control characters, and of a person name the first
// group that holds one.
std::string CDcmDataset::readText(const DcmTagKey& tag, const char* name, bool personName)
{
    const std::string raw = DcmTexts::rawValue(*this, tag);
    const DcmTexts::TextReader reader(*this);
    DcmTexts::TextFlaws flaws;
    const std::string text = personName ? reader.personName(raw, &flaws) : reader.text(raw, &flaws);
    // name only labels the log lines, e.g. "CDcmDataset::getStudyDate() ".
    const std::string where = std::string("CDcmDataset::get") + name + "() ";
    const std::string sets = DcmTexts::joined(flaws.unreadSets);
    if (flaws.unreadable)
        debugLog(2, where + "value not decodable, left empty" + (sets.empty() ? "" : " (" + sets + ")"));
    else if (!sets.empty())
        debugLog(2, where + "parts in sets not read here (" + sets + ") read as U+FFFD");
    if (flaws.invalidBytes)
        debugLog(2, where + "bytes invalid in " + reader.characterSet() + " read as U+FFFD");
    if (flaws.controls)
        debugLog(2, where + "control characters left out");
    // An undecodable value is empty, so only a decoded one is logged.
    if (!flaws.unreadable)
        debugLog(3, where + "value=" + text);
    return text;
}

CDcmDataset::TextReport CDcmDataset::patientTextReport()
{
    static const struct
    {
        const DcmTagKey& tag;
        bool personName;
        const char* words;
    } texts[] = {{DCM_PatientName, true, "patient name"},
                 {DCM_ResponsiblePerson, true, "owner's name"},
                 {DCM_PatientID, false, "patient ID"},
                 {DCM_PatientSpeciesDescription, false, "species"},
                 {DCM_PatientBreedDescription, false, "breed"}};
    const DcmTexts::TextReader reader(*this);
    TextReport report;
    report.characterSet = reader.characterSet();
    for (const auto& t : texts) {
        DcmTexts::TextFlaws flaws;
        const std::string raw = DcmTexts::rawValue(*this, t.tag);
        // The decoded text is discarded; only the flaws are kept.
        if (t.personName)
            reader.personName(raw, &flaws);
        else
            reader.text(raw, &flaws);
        // A text counts either as unreadable or as partly unread, never both, and invalid bytes
        // are noted only for a readable one.
        if (flaws.unreadable) {
            // What could not be read: the sets its escape sequences switched
            // to, else the set the data set names.
            report.unreadable.emplace_back(t.words);
            addOnce(report.unreadableSets, flaws.unreadSets.empty() ? std::vector<std::string>{report.characterSet}
                                                                    : flaws.unreadSets);
        } else if (!flaws.unreadSets.empty()) {
            report.partlyUnread.emplace_back(t.words);
            addOnce(report.unreadSets, flaws.unreadSets);
        }
        if (!flaws.unreadable && flaws.invalidBytes)
            report.invalidBytes.emplace_back(t.words);
    }
    return report;
}

bool CDcmDataset::getAccessionNumber(std::string& value)
{
    value.clear();
    value = readText(DCM_AccessionNumber, "AccessionNumber");
    return !value.empty();
}

bool CDcmDataset::getStudyInstanceUID(std::string& value)
{
    value.clear();
    value = readText(DCM_StudyInstanceUID, "StudyInstanceUID");
    return !value.empty();
}

bool CDcmDataset::getStudyDate(std::string& value, std::int64_t* ts)
{
    value.clear();
    // DcmValues::date yields the date or empty; ts is 0 when it is empty.
    value = DcmValues::date(readText(DCM_StudyDate, "StudyDate"));
    const bool ok = !value.empty();
    if (ts)
        *ts = ok ? getTsFromString(value) : 0;
    return ok;
}

bool CDcmDataset::getStudyTime(std::string& value, std::int64_t* seconds)
{
    value.clear();
    value = DcmValues::timeOfDay(readText(DCM_StudyTime, "StudyTime"));
    // Seconds since midnight from the HH, MM and SS pairs, with a missing pair counting 0.
    // Example: "093015" gives 9*3600 + 30*60 + 15 = 34215.
    const std::int64_t ts = value.empty() ? 0
        : twoDigits(value, 0) * 3600LL + twoDigits(value, 2) * 60LL + twoDigits(value, 4);
    debugLog(3, "CDcmDataset::getStudyTime(): ts=" + toStdString(static_cast<long long>(ts)));
    if (seconds)
        *seconds = ts;
    // True only for a full six-character time, though seconds may already be set from a shorter
    // value.
    return value.size() == 6;
}

bool CDcmDataset::getPatientName(std::string& patientName, std::string& ownerLastName)
{
    patientName.clear();
    ownerLastName.clear();
    const std::string value = readText(DCM_PatientName, "PatientName", true);
    // Only the first caret splits. "Smith^Rex" gives owner last name "Smith" and patient "Rex",
    // and "Smith^Rex^B" gives patient "Rex^B". "Rex" without a caret is all patient name.
    const std::size_t caret = value.find('^');
    if (caret == std::string::npos) {
        patientName = value;
    } else {
        ownerLastName = value.substr(0, caret);
        patientName = value.substr(caret + 1);
        // empty trailing name components carry nothing
        while (!patientName.empty() && patientName[patientName.size() - 1] == '^')
            patientName.erase(patientName.size() - 1);
    }
    return !patientName.empty() || !ownerLastName.empty();
}

bool CDcmDataset::getOwnerFirstName(std::string& value)
{
    value.clear();
    value = readText(DCM_ResponsiblePerson, "OwnerFirstName", true);
    // Keeps what follows the first caret: "Smith^John" gives "John". With the caret last, as in
    // "Smith^", nothing is cut and the trim below leaves "Smith".
    const std::size_t caret = value.find('^');
    if (caret != std::string::npos && caret + 1 < value.size())
        value.erase(0, caret + 1);
    while (!value.empty() && value[value.size() - 1] == '^')
        value.erase(value.size() - 1);
    return !value.empty();
}

bool CDcmDataset::getPatientId(std::string& value)
{
    value.clear();
    value = readText(DCM_PatientID, "PatientId");
    return !value.empty();
}

bool CDcmDataset::getPatientBirthDate(std::string& value, std::int64_t* ts)
{
    value.clear();
    value = DcmValues::date(readText(DCM_PatientBirthDate, "PatientBirthDate"));
    const bool ok = !value.empty();
    if (ts)
        *ts = ok ? getTsFromString(value) : 0;
    return ok;
}

bool CDcmDataset::getPatientSex(std::string& value)
{
    value.clear();
    value = readText(DCM_PatientSex, "PatientSex");
    // Only M, F and O are kept; any other non-empty value is logged as an error and emptied, while
    // an absent value is not logged.
    if (value != "M" && value != "F" && value != "O") {
        if (!value.empty())
            debugLogError("CDcmDataset::getPatientSex() invalid value received, value=" + value);
        value.clear();
    }
    return !value.empty();
}

bool CDcmDataset::getPatientSexNeutered(std::string& value)
{
    value.clear();
    value = readText(DCM_PatientSexNeutered, "PatientSexNeutered");
    // Only UNALTERED and ALTERED pass; other values are logged and emptied as for the sex.
    if (value != "UNALTERED" && value != "ALTERED") {
        if (!value.empty())
            debugLogError("CDcmDataset::getPatientSexNeutered() invalid value received, value=" + value);
        value.clear();
    }
    return !value.empty();
}

bool CDcmDataset::getPatientSpeciesDescription(std::string& value)
{
    value.clear();
    value = readText(DCM_PatientSpeciesDescription, "PatientSpeciesDescription");
    return !value.empty();
}

bool CDcmDataset::getPatientBreedDescription(std::string& value)
{
    value.clear();
    value = readText(DCM_PatientBreedDescription, "PatientBreedDescription");
    return !value.empty();
}

bool CDcmDataset::getPatientWeight(std::string& value)
{
    value.clear();
    // Read with DcmValues::numberText rather than readText, so no text decoding or flaw logging
    // applies.
    value = DcmValues::numberText(*this, DCM_PatientWeight);
    return !value.empty();
}

void CDcmDataset::getWaveformParams(TWaveformParams& p)
{
    // Cleared first, and the getters' results are ignored: each getter empties its field, so
    // anything absent or invalid stays empty.
    p.clear();
    getPatientName(p.patientName, p.ownerLastName);
    getOwnerFirstName(p.ownerFirstName);
    getPatientId(p.patientId);
    getPatientSex(p.patientSex);
    getPatientSexNeutered(p.patientSexNeutered);
    getPatientBirthDate(p.patientBirthDate, &p.patientBirthTs);
    std::int64_t dateTs = 0, seconds = 0;
    getStudyDate(p.studyDate, &dateTs);
    getStudyTime(p.studyTime, &seconds);
    // A time without its date is no moment.
    p.studyTs = dateTs > 0 ? dateTs + seconds : 0;
    debugLog(2, "ts study date=" + toStdString(static_cast<long long>(p.studyTs)));
    getAccessionNumber(p.accessionNumber);
    getStudyInstanceUID(p.studyInstanceUid);
    getPatientSpeciesDescription(p.speciesDescription);
    getPatientBreedDescription(p.breedDescription);
    getPatientWeight(p.weight);
    // Who wrote the object: how its sample positions count.
    p.manufacturer = readText(DCM_Manufacturer, "Manufacturer");
    p.softwareVersion = readText(DCM_SoftwareVersions, "SoftwareVersions");
}

std::int64_t CDcmDataset::getTsFromString(const std::string& text)
{
    std::int64_t ts = 0;
    // Only the length is checked here. The text is handed on with "000000" appended for midnight,
    // and a non-positive result from CFileEcg::utcSecondsOf ends as 0.
    if (text.size() == 8) {
        // Calendar arithmetic in UTC: the same on every machine and in every season.
        const std::int64_t seconds = CFileEcg::utcSecondsOf(text + "000000");
        ts = seconds > 0 ? seconds : 0;
    }
    debugLog(3, "CDcmDataset::getTsFromString(): ts=" + toStdString(static_cast<long long>(ts)));
    return ts;
}
