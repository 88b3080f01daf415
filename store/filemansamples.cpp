#include "fileman.h"

#include "ecgrecords.h"
#include "fileecg.h"

// The duration a list shows is that of the recorded samples: the lead-in
// before them and the trailer after them are records of the file, not time
// the animal was recorded.

int CFileMan::recordedSamplesOf(const QString& path)
{
    CFileEcg file;
    if (!file.openFileReadOnly(path.toStdString()))
        return -1;
    const int records = file.getRecordCount();
    int samples = 0;
    for (int index = 0; index < records;) {
        int count = 0;
        const EcgFileRecord* window = file.retDataSet(index, count);
        if (!window || count <= 0) {
            file.close();
            return -1;
        }
        for (int k = 0; k < count; ++k) {
            const int type = window[k].type;
            if (type >= 0 && type != ECG_SAMPLE_LEADIN)
                ++samples;
        }
        index += count;
    }
    file.close();
    return samples;
}
