// The identity of the objects the program makes from its recordings.
#ifndef MALVORANT_DCMOBJECTIDENTITY_H
#define MALVORANT_DCMOBJECTIDENTITY_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QByteArray>

#include <string>

// The Series and SOP Instance UIDs of an object follow from its content: the
// same recording in the same state makes the same object, whenever and by
// whichever road it leaves (a send repeated after a kill, a send from the
// screen, a .dce export), so a PACS that may have it already keeps one;
// any change of what the object says (another patient, a new name, a new
// weight, other samples, another study) makes a new object. Nothing is
// stored: the UIDs are known before any byte goes out, whatever became of
// an earlier run.
//
// What the content leaves out: the two UIDs themselves, and what says only
// who wrote the object and when (Instance Creation Date, Time and Creator
// UID, Manufacturer's Model Name, Software Versions), which differ between
// the export and the send and from one program version to the next.
namespace DcmObjectIdentity {

// A digest (SHA-256) of what the data set says, as above; empty when it
// can't be encoded (the reason in *error).
QByteArray contentDigest(DcmDataset& dataset, std::string* error = nullptr);

// Sets the Series and SOP Instance UIDs of the data set from its content.
OFCondition assign(DcmDataset& dataset);

} // namespace DcmObjectIdentity

#endif
