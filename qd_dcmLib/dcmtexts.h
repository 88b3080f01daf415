// Texts of DICOM data sets as the program keeps them: person names reduced
// to their alphabetic component group, and only text that was decoded, never
// the bytes of a character set nothing here could read.
#ifndef MALVORANT_DCMTEXTS_H
#define MALVORANT_DCMTEXTS_H

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

#include <string>
#include <vector>

namespace DcmTexts {

// The component groups of a person name, alphabetic first, then ideographic
// and phonetic: the name cut at each "=".
std::vector<std::string> componentGroups(const std::string& personName);

// The alphabetic (first) component group: the name before its first "=".
// Every name the program reads is this group alone.
std::string alphabeticGroup(const std::string& personName);

// Whether the texts of a data set are UTF-8 after DcmItem::convertToUTF8 was
// tried on it: converted, or named no character set other than the default
// (a legacy peer's bytes beyond ASCII are then taken as Latin-1). False when
// its character set could not be converted: its texts are then only readable
// where they are plain ASCII.
bool textsDecoded(DcmItem& dataset);

// A text value as the program keeps it, in UTF-8. Empty, with unreadable set,
// when the value holds bytes nothing decoded: ISO 2022 escape sequences, or
// bytes beyond ASCII of a character set that could not be converted.
std::string readableText(const std::string& value, bool decoded, bool* unreadable = nullptr);

// The alphabetic group of a person name value, readable as above.
std::string readablePersonName(const std::string& value, bool decoded, bool* unreadable = nullptr);

// The value of tag at the top level of dataset, as it is stored (empty when absent).
std::string rawValue(DcmItem& dataset, const DcmTagKey& tag, bool searchIntoSub = false);

}

#endif
