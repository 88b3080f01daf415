// The waveform annotations of an imported group as marks on its samples:
// which sample each belongs to, and what record type it gives there.
#ifndef MALVORANT_DCMWVFMARKS_H
#define MALVORANT_DCMWVFMARKS_H

#include "ecgrecords.h"
#include "wvfanno.h"

#include <string>
#include <vector>

// One mark on one sample. An annotation with several temporal points gives
// one mark per point.
struct ImportMark
{
    Uint32 position = 0; // the sample, counted from 0
    Uint32 item = 0;     // the annotation's item in the sequence, counted from 1
    OFString text;
    std::vector<double> values; // the item's own numeric values, none when it has none
};

// Where the marks go: the group read and its length.
struct MarkPlacement
{
    Uint32 group = 1;         // the multiplex group the import reads, from 1
    double frequency = 500.0; // its samples per second
    Uint32 samples = 0;       // per channel
    bool fromZero = false;    // positions of the program's earlier objects count from 0
};

// Names in the log each annotation, or point of one, that gives no mark and
// why: the first ones one by one, then how many there were in all.
class UnplacedMarks
{
public:
    void add(Uint32 item, const OFString& text, const std::string& where, const std::string& why);
    void add(const ImportMark& mark, const std::string& why);
    // Logs the count; call once at the end.
    void finish();
    int count() const { return m_count; }

private:
    int m_count = 0;
};

// The marks of the group in sample order, those of one sample in stored order.
std::vector<ImportMark> marksOf(WvfAnnotationModule* module, const MarkPlacement& placement,
                                UnplacedMarks& unplaced);

// A mark that types its sample (R, UNKNOWN, L).
bool isSampleMark(const ImportMark& mark);
// Gives the sample its type and extra word: the mark's first numeric value,
// 0 (no value, as on the program's own marks) when it has none. False for a
// mark of another kind.
bool applySampleMark(const ImportMark& mark, EcgFileRecord& sample);
// An event: the record that follows its sample; false for any other text.
bool eventRecordOf(const ImportMark& mark, EcgFileRecord& event);

#endif
