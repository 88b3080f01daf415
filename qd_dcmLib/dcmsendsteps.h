// The named steps of a PACS send, from the object made to the mark stored,
// for tests that end the program right after each one (a kill at each step).
#ifndef MALVORANT_DCMSENDSTEPS_H
#define MALVORANT_DCMSENDSTEPS_H

namespace DcmSendSteps {

// Called on the thread that reached the step: "converted" (the object is
// written, its UIDs decided), "associated", "sending" (the first part of
// the object is out), "sent" (all of it, the answer not read yet),
// "answered" (the PACS said it stored it), then the marks' steps
// "delivered", "marking", "marked", "owed" and "forgotten" (CDcmSentMarks).
using Hook = void (*)(const char* step);
// Set before any send starts; null for none.
void setHook(Hook hook);
void reached(const char* step);

} // namespace DcmSendSteps

#endif
