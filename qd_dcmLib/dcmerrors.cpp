/*
 * Maps result codes of the DICOM layer to the result classes that leave the worker, maps those
 * classes to the two answer flags, and formats unsigned numbers for log lines.
 */
#include "dcmerrors.h"

#include <sstream>

DcmResultClass dcmResultClass(int code)
{
    if (code == DCM_OK)
        return DCM_CLASS_SUCCESS;
    // These five content codes lie outside the table's range (9900 and 9945..9948), so they are
    // checked first.
    if (code == DCM_ERR_STORE_REFUSED || code == DCM_ERR_VALUES_NOT_FINITE || code == DCM_ERR_NO_LIMB_LEADS
        || code == DCM_ERR_SENSITIVITY_UNITS || code == DCM_ERR_NESTED_TOO_DEEP)
        return DCM_CLASS_CONTENT;
    // Negative, unknown and all other codes outside the table end here.
    if (code < 9901 || code > 9943)
        return DCM_CLASS_OTHER;

    // Classes of 9901..9943, one entry per code.
    static const unsigned char kClasses[43] = {
        3, 4, 4, 3, 10, 4, 4, 4, 4, 3,                     // 9901..9910
        4, 3, 255, 255, 5, 255, 255, 255, 255, 11,         // 9911..9920
        11, 11, 11, 3, 11, 11, 11, 11, 11, 11,             // 9921..9930
        11, 11, 11, 11, 11, 4, 11, 11, 11, 11,             // 9931..9940
        11, 11, 11                                         // 9941..9943
    };
    // code - 9901 runs from 0 for 9901 to 42 for 9943, within the 43 entries.
    return static_cast<DcmResultClass>(kClasses[code - 9901]);
}

DcmAnswerFlags dcmAnswerFlags(int resultClass)
{
    DcmAnswerFlags flags;
    switch (resultClass) {
    case DCM_CLASS_CONTENT:
    case DCM_CLASS_STRUCTURE:
    case DCM_CLASS_SAVE:
    case DCM_CLASS_DERIVED:
    case DCM_CLASS_OTHER:
        flags.hasErrorResponse = true;
        break;
    case DCM_CLASS_NETWORK:
        flags.hasNetworkError = true;
        break;
    default:
        break;
    }
    return flags;
}

std::string uintToStdString(unsigned int value)
{
    std::ostringstream out;
    // The classic locale keeps the digits ungrouped whatever the global locale is.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}
