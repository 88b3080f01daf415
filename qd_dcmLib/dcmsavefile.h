#ifndef MALVORANT_DCMSAVEFILE_H
#define MALVORANT_DCMSAVEFILE_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <string>

// Saves a DICOM object as DCMTK's saveFile does, but every write, flush and
// close is checked and the system's error of the first one that failed is
// kept: DCMTK's own file stream drops a short write (a full disk) and the
// error of its close, and says only that the stream ended early. The file is
// readable by its owner only (it names the patient). On a failure the
// partial file is removed.
struct DcmSaveOutcome
{
    OFCondition condition;  // good when the whole file is written
    int systemError = 0;    // errno of the failed open, write or close; 0 when the file was not at fault
};

DcmSaveOutcome dcmSaveFileChecked(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                                  E_EncodingType encoding, E_GrpLenEncoding groupLength,
                                  E_PaddingEncoding padding, E_FileWriteMode mode);

#endif
