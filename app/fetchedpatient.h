#ifndef MALVORANT_FETCHEDPATIENT_H
#define MALVORANT_FETCHEDPATIENT_H

#include "dcmfindscu.h"
#include "patientman.h"

class QmlItems;

// A study fetched from the PACS names its patient in full; the PACS's list
// may not have (a PACS answers only the keys it indexes, or none for a list
// of studies). The patient the study was fetched for takes from the study's
// own object each detail it does not know; what it knows stays, whoever
// entered it: the object may be years old, the patient's row is the user's.
namespace fetchedpatient {

// The details the object says, in the patient store's terms: species 0,
// sex 0, no birth date, a null weight (kilograms) and empty texts for what
// it does not say.
PatientRecord detailsOf(const NsCDcmFindScu::TResponseRecord& object);

// The stored patient the object names by its patient ID, name and owner's
// names (CPatientMan::findPatient: an owner's first name it does not say is
// no mismatch), 0 when none is (or the object names no patient), -1 when the
// patients could not be read. A PACS's list may leave a key out (an owner's
// first name it does not index): the object may say it.
int storedPatientOf(CPatientMan& patients, const NsCDcmFindScu::TResponseRecord& object);

// Fills the patient from the object; a refusal of the database is told to
// the user (the recording is stored all the same).
void complete(CPatientMan& patients, int patientId, const NsCDcmFindScu::TResponseRecord& object,
              QmlItems& items);

} // namespace fetchedpatient

#endif
