// A dataset with one getter per patient or study attribute, for the import
// and the PACS retrieval. Load a file into one by handing a new CDcmDataset
// to DcmFileFormat (shallow, it takes ownership) before DcmFileFormat::loadFile.
#ifndef MALVORANT_DCMDATASET_H
#define MALVORANT_DCMDATASET_H

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <cstdint>
#include <string>
#include <vector>

struct TWaveformParams;

class CDcmDataset : public DcmDataset
{
public:
    // Each getter empties its output first, reads the attribute at the top
    // level and says whether the value is usable. Texts are decoded into
    // UTF-8 from the character set the data set names, without control
    // characters; a value that could not be decoded reads as empty, and a
    // person name as its first component group that holds a name. Dates,
    // times and the weight only when their value is one (a date YYYYMMDD, a
    // time HHMMSS, the weight's number as text), else empty.
    bool getAccessionNumber(std::string& value);
    bool getStudyInstanceUID(std::string& value);
    bool getStudyDate(std::string& value, std::int64_t* ts = nullptr);
    bool getStudyTime(std::string& value, std::int64_t* seconds = nullptr);
    bool getPatientName(std::string& patientName, std::string& ownerLastName);
    bool getOwnerFirstName(std::string& value);
    bool getPatientId(std::string& value);
    bool getPatientBirthDate(std::string& value, std::int64_t* ts = nullptr);
    bool getPatientSex(std::string& value);
    bool getPatientSexNeutered(std::string& value);
    bool getPatientSpeciesDescription(std::string& value);
    bool getPatientBreedDescription(std::string& value);
    bool getPatientWeight(std::string& value);

    // Every getter above into the parameters of one import.
    void getWaveformParams(TWaveformParams& params);

    // The patient texts (in words: "patient name", "owner's name", ...)
    // whose values could not be decoded and read as empty, those with parts
    // in sets not read here, and those that hold bytes invalid in their
    // character set (both read as U+FFFD).
    struct TextReport
    {
        std::vector<std::string> unreadable;
        std::vector<std::string> partlyUnread;
        std::vector<std::string> invalidBytes;
        std::string characterSet; // as the data set names it, its values joined by ", "
        // What the unreadable texts were in: the escape sequences of the sets
        // their parts were in, or the set the data set names; each once.
        std::vector<std::string> unreadableSets;
        // The escape sequences of the sets of the parts read as U+FFFD, each once.
        std::vector<std::string> unreadSets;
    };
    TextReport patientTextReport();

    // Unix time of 00:00 UTC of a YYYYMMDD date; 0 for any other text.
    static std::int64_t getTsFromString(const std::string& text);

private:
    std::string readText(const DcmTagKey& tag, const char* name, bool personName = false);
};

#endif
