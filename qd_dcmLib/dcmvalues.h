// Values of DICOM data sets that are not texts: numbers, dates and times,
// each read only when the whole value is one in its own value
// representation. A value a peer sent as UN is read by the VR the data
// dictionary gives its tag, as DCMTK reads it in implicit VR; any other
// VR (OB, OW, ...) holds no number, date or time this program reads.
#ifndef MALVORANT_DCMVALUES_H
#define MALVORANT_DCMVALUES_H

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

#include <memory>
#include <optional>
#include <string>

namespace DcmValues {

// The element of tag in item (searchIntoSub: also inside its sequences),
// null when absent. One that came as UN is given read by its dictionary VR,
// held in `held`; one the dictionary does not know stays UN.
DcmElement* element(DcmItem& item, const DcmTagKey& tag, bool searchIntoSub, std::unique_ptr<DcmItem>& held);

// A Decimal String's value: an optional sign, digits with at most one
// decimal point (at least one digit), an optional exponent, spaces around
// it; finite. Nothing else, not "12,5", not "7.25kg", not two values.
std::optional<double> decimalOf(const std::string& text);

// The number tag holds (top level) when it is one in its own VR: DS and
// IS by their text, FL and FD by their single value; none otherwise.
std::optional<double> number(DcmItem& item, const DcmTagKey& tag);
// The same as the shortest text that reads back as the number ("12.5"),
// for the texts a record keeps; empty when there is none.
std::string numberText(DcmItem& item, const DcmTagKey& tag);

// A DA value ("YYYYMMDD": eight digits, a date of the calendar, spaces
// around it allowed) as its eight digits; empty for anything else.
std::string date(const std::string& text);
// A TM value ("HH", "HHMM", "HHMMSS", "HHMMSS.F" up to six fractional
// digits; spaces around it allowed) as "HHMMSS" (a leap second as 59);
// empty for anything else.
std::string timeOfDay(const std::string& text);

}

#endif
