#ifndef MALVORANT_RECORDSCAN_H
#define MALVORANT_RECORDSCAN_H

class CFileEcg;

// What the records of a recording file hold: every record counts, the
// samples beyond the lead-in are what makes it a recording, and lead-in
// typed records after the last of them are its trailer (whole, or cut short
// by an end during the stop).
struct RecordScan
{
    int records = 0;
    int samples = 0;       // sample records of another type than the lead-in's
    int trailer = 0;       // records after the last such sample, when lead-in typed ones are among them
    bool complete = true;  // every record could be read
};

// Reads every record of the open file, or its first maxRecords when that is
// not negative.
RecordScan scanRecords(CFileEcg& file, int maxRecords = -1);

#endif
