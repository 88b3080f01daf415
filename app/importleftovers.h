#ifndef MALVORANT_IMPORTLEFTOVERS_H
#define MALVORANT_IMPORTLEFTOVERS_H

#include <QString>

struct ImportHandOver;

// What an import or a conversion leaves in the data folder's "tmp" goes as
// soon as nothing needs it: a recording converted from a DICOM file is only
// there until it is given to a patient, or the import is cancelled, fails or
// is replaced by another.
namespace importleftovers {

// Forgets the hand-over and removes its converted file (never the user's own
// file: only one the import wrote, which is its source then).
void discard(ImportHandOver& handOver);

// At start, before any import or send runs: removes the recordings
// converted for imports and the DICOM files converted for sends that a run
// left in tmpFolder. Returns how many went.
int removeAtStart(const QString& tmpFolder);

} // namespace importleftovers

#endif
