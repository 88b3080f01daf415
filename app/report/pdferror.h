#ifndef MALVORANT_PDFERROR_H
#define MALVORANT_PDFERROR_H

#include <hpdf.h>

// The first failure the PDF library reported for a document. Its handler
// only notes it; the writer checks after each step and stops.
struct PdfError {
    bool failed = false;
    HPDF_STATUS errorNo = 0;
    HPDF_STATUS detailNo = 0;

    // Forgets a failure the writer recovered from (a logo or a fallback font
    // that could not be read); the document goes on.
    void clear(HPDF_Doc doc)
    {
        HPDF_ResetError(doc);
        *this = PdfError();
    }
};

// The document's error handler; userData is the document's PdfError.
inline void HPDF_STDCALL notePdfError(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData)
{
    auto* error = static_cast<PdfError*>(userData);
    if (!error->failed) {
        error->failed = true;
        error->errorNo = errorNo;
        error->detailNo = detailNo;
    }
}

#endif
