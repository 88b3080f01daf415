#include "fileman.h"

#include "fileecg.h"
#include "recordscan.h"

// The duration a list shows is that of the recorded samples: the lead-in
// before them and the trailer after them are records of the file, not time
// the animal was recorded.

int CFileMan::recordedSamplesOf(const QString& path, int maxRecords)
{
    CFileEcg file;
    if (!file.openFileReadOnly(path.toStdString()))
        return -1;
    const RecordScan scan = scanRecords(file, maxRecords);
    file.close();
    return scan.complete ? scan.samples : -1;
}
