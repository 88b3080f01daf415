#include "recordscan.h"

#include "ecgrecords.h"
#include "fileecg.h"

#include <algorithm>

RecordScan scanRecords(CFileEcg& file, int maxRecords)
{
    RecordScan scan;
    scan.records = maxRecords >= 0 ? std::min(maxRecords, file.getRecordCount()) : file.getRecordCount();
    int after = 0;       // records after the last sample beyond the lead-in
    int leadInAfter = 0; // of them, lead-in typed ones
    for (int index = 0; index < scan.records;) {
        int count = 0;
        const EcgFileRecord* window = file.retDataSet(index, count);
        if (!window || count <= 0) {
            scan.complete = false;
            break;
        }
        count = std::min(count, scan.records - index);
        for (int k = 0; k < count; ++k) {
            const int type = window[k].type;
            if (type >= 0 && type != ECG_SAMPLE_LEADIN) {
                ++scan.samples;
                after = 0;
                leadInAfter = 0;
            } else {
                ++after;
                leadInAfter += type == ECG_SAMPLE_LEADIN ? 1 : 0;
            }
        }
        index += count;
    }
    // Events keep their types in a trailer; events alone make none.
    scan.trailer = scan.samples > 0 && leadInAfter > 0 ? after : 0;
    return scan;
}
