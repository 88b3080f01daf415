// Reads a DICOM file into a data set only after its structure has been
// followed without DCMTK: how deeply it nests, and that DCMTK would read it
// the way it was followed. The file is read once into memory, so what was
// looked at is what DCMTK parses.
#ifndef MALVORANT_DCMBOUNDEDREAD_H
#define MALVORANT_DCMBOUNDEDREAD_H

#include <cstdint>
#include <string>

class DcmDataset;

struct DcmBoundedLoad
{
    enum class Outcome
    {
        Loaded,
        Unreadable, // can't be opened, is no DICOM data, or its structure can't be followed
        TooDeep,    // nested deeper than kDcmMaxNesting
        TooLarge
    };
    Outcome outcome = Outcome::Unreadable;
    int depth = 0;
    // For the log: what was wrong, with the path.
    std::string log;
    // For the user, in the style of the import's refusals.
    std::string reason;

    bool loaded() const { return outcome == Outcome::Loaded; }
    // The DcmErrorCode of a failed load (9948 for an object nested too deep).
    int code() const;
};

// The largest file (and the largest inflated data set) read.
constexpr std::int64_t kDcmMaxObjectBytes = 256LL * 1024 * 1024;

// Reads a DICOM file, with or without a file meta header, in any transfer
// syntax DCMTK knows, deflated included, into dataset (which is cleared
// first). Its texts stay as stored; nothing is converted.
DcmBoundedLoad dcmLoadBounded(const std::string& path, DcmDataset& dataset);

#endif
