/*
 * Converts recordings to and from DICOM files. On export, the patient fields are copied into a
 * DcmExportPatient, and a waveform object with its plugin converts the recording and saves the
 * .dce file. On import, the file is loaded within bounds and its patient and study values are
 * copied into the fields. A note on unreadable texts is built, then the waveform is converted into
 * the new recording. Each call first clears refusalReason and systemError (import also clears
 * importNote), so they describe only the latest call. Mind the opposite results: export returns
 * true on failure, import returns true on success.
 */
#include "dcmfile.h"

#include "dcmboundedread.h"
#include "dcmdataset.h"
#include "dcmexportpatient.h"
#include "dcmtexts.h"
#include "dcmwvforv.h"
#include "debuglog.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

CDcmFile::CDcmFile() = default;

CDcmFile::~CDcmFile() = default;

namespace {
// "a", "a and b", "a, b and c".
std::string wordList(const std::vector<std::string>& words)
{
    // Separators are chosen by position. For {"a","b","c"}, i=1 is not last and adds ", ", while
    // i=2 is last and adds " and ", giving "a, b and c". An empty list gives "".
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

// "The patient name in this file " and the verb of one text, or "The
// patient name and breed in this file " and that of more.
std::string aboutTexts(const std::vector<std::string>& texts, const char* verbOfOne, const char* verbOfMore)
{
    // For {"patient name"} with "is" this gives "The patient name in this file is". Callers pass
    // only non-empty lists.
    return "The " + wordList(texts) + " in this file " + (texts.size() == 1 ? verbOfOne : verbOfMore);
}

std::string inParentheses(const std::string& text)
{
    // An empty text adds nothing, so no empty "()" ever appears in a sentence.
    return text.empty() ? std::string() : " (" + text + ")";
}

// What the user is told of the patient texts of an import that could not be
// read, or only in part; empty when every one was. Each names what could not
// be read: the set the file names, or the escape sequences of the parts a
// text switched to.
std::string textNote(CDcmDataset& dataset)
{
    // Each of the three sentences below is added only when its list is non-empty, so a fully
    // readable file yields an empty note.
    const CDcmDataset::TextReport report = dataset.patientTextReport();
    std::vector<std::string> sentences;
    const std::string cannotRead = " in a character set this program cannot read";
    if (!report.unreadable.empty())
        sentences.push_back(aboutTexts(report.unreadable, "is", "are") + cannotRead
                            + inParentheses(DcmTexts::joined(report.unreadableSets)) + "; "
                            + (report.unreadable.size() == 1 ? "it is" : "they are") + " left empty for you to fill in.");
    if (!report.partlyUnread.empty())
        sentences.push_back(aboutTexts(report.partlyUnread, "holds a part", "hold parts") + cannotRead
                            + inParentheses(DcmTexts::joined(report.unreadSets)) + "; "
                            + (report.partlyUnread.size() == 1 ? "it is" : "they are")
                            + " shown as \"\xEF\xBF\xBD\" for you to correct.");
    if (!report.invalidBytes.empty())
        sentences.push_back(aboutTexts(report.invalidBytes, "holds", "hold")
                            + " bytes that are not valid in its character set"
                            + inParentheses(report.characterSet.empty() ? "none named, read as UTF-8"
                                                                        : report.characterSet)
                            + "; they are shown as \"\xEF\xBF\xBD\" for you to correct.");
    std::string note;
    // The sentences are joined by single spaces, with none before the first.
    for (const std::string& sentence : sentences)
        note += (note.empty() ? "" : " ") + sentence;
    return note;
}

// The patient fields an export names, which the file object and the export's
// patient both carry under the same names.
template <class From, class To>
void copyPatientFields(const From& from, To& to)
{
    // This template serves both directions: setPatient copies from the export's patient into this
    // object, and exportFile copies back. Study date, time, accession number and UID are not among
    // these fields.
    to.patientName = from.patientName;
    to.ownerLastName = from.ownerLastName;
    to.ownerFirstName = from.ownerFirstName;
    to.patientId = from.patientId;
    to.genderCode = from.genderCode;
    to.birthTs = from.birthTs;
    to.speciesDescription = from.speciesDescription;
    to.breedDescription = from.breedDescription;
    to.weight = from.weight;
}
} // namespace

void CDcmFile::setPatient(const DcmExportPatient& patient)
{
    copyPatientFields(patient, *this);
}

bool CDcmFile::ecgToDicomConversion(QString ecgPath, QString dcmPath, QString institutionName)
{
    // Exceptions thrown inside the export, such as std::bad_alloc, end here. Since true means
    // failure for an export, the catch returns true.
    try {
        return exportFile(ecgPath, dcmPath, institutionName);
    } catch (const std::exception&) {
        debugLogFailure("ecgToDicomConversion1 returned err=9918, errText=out of memory");
        return true;
    }
}

bool CDcmFile::dicomToEcgConversion(QUrl dicomUrl, QString outPath)
{
    // For an import false means failure, so a caught exception returns false and outPath is not to
    // be used.
    try {
        return importFile(dicomUrl, outPath);
    } catch (const std::exception&) {
        debugLogFailure("CDcmFile::dicomToEcgConversion() out of memory");
        return false;
    }
}

bool CDcmFile::exportFile(const QString& ecgPath, const QString& dcmPath, const QString& institutionName)
{
    debugLog(4, "CDcmFile::ecgToDicomConversion() ecg file=" + ecgPath.toStdString());
    // These are cleared before any step can fail, so the caller never reads a reason left over
    // from an earlier call.
    refusalReason.clear();
    systemError = 0;
    // The nothrow allocations give null rather than throwing, and the null check below turns them
    // into an ordinary failure.
    std::unique_ptr<CDcmWvfOrv> waveform(new (std::nothrow) CDcmWvfOrv());
    std::unique_ptr<CDcmWvfPluginOrv> plugin(
        new (std::nothrow) CDcmWvfPluginOrv(1, institutionName.toStdString(), "0.0.0"));
    if (!waveform || !plugin) {
        debugLogFailure("ecgToDicomConversion1 returned err=9913, errText=out of memory");
        return true;
    }
    DcmExportPatient patient;
    copyPatientFields(*this, patient);
    // The study UID held in this object goes into the export's parameters along with the copied
    // patient.
    int code = waveform->convertOrv2Dcm(plugin.get(), ecgPath.toStdString(), patient.params(studyInstanceUid));
    if (code != 0) {
        refusalReason = QString::fromStdString(waveform->getRefusalReason());
        debugLogFailure("ecgToDicomConversion1 returned err=" + toStdString(code) + ", errText="
                        + waveform->getLastError());
        return true;
    }
    debugLog(2, "dcm file=" + dcmPath.toStdString());
    code = waveform->saveDcmFile(dcmPath.toStdString());
    if (code != 0) {
        systemError = waveform->getSystemError();
        debugLogFailure("ecgToDicomConversion2 returned err=" + toStdString(code) + ", errText="
                        + waveform->getLastError());
        return true;
    }
    debugLog(2, "dcm conversion completed successfully");
    return false;
}

bool CDcmFile::importFile(const QUrl& dicomUrl, const QString& outPath)
{
    const std::string path = dicomUrl.toLocalFile().toStdString();
    debugLog(4, "CDcmFile::dicomToEcgConversion() dicom file=" + path + ", ecg file=" + outPath.toStdString());
    refusalReason.clear();
    importNote.clear();
    systemError = 0;
    // This is a raw pointer because ownership passes to DcmFileFormat on the next line.
    CDcmDataset* dataset = new (std::nothrow) CDcmDataset();
    if (!dataset) {
        debugLogFailure("CDcmFile::dicomToEcgConversion() out of memory");
        return false;
    }
    // The file format owns the dataset from here on.
    std::unique_ptr<DcmFileFormat> file(new (std::nothrow) DcmFileFormat(dataset, OFFalse));
    if (!file) {
        // The file format was never made, so it did not take the dataset, and it must be freed
        // here.
        delete dataset;
        debugLogFailure("CDcmFile::dicomToEcgConversion() out of memory");
        return false;
    }
    // DCMTK's reader recurses once per nesting level: the structure is
    // followed first, and an object too deeply nested never reaches it.
    const DcmBoundedLoad load = dcmLoadBounded(path, *dataset);
    if (!load.loaded()) {
        debugLogFailure("CDcmFile::dicomToEcgConversion() unable to load " + load.log);
        // The load's reason is shown to the user, while load.log only goes to the log.
        refusalReason = QString::fromStdString(load.reason);
        return false;
    }
    TWaveformParams params;
    dataset->getWaveformParams(params);
    // Texts nothing could decode are left empty, never kept as raw bytes: the
    // recording is still good, and the user fills in what is missing.
    const std::string note = textNote(*dataset);
    // The note is logged now but reaches importNote only if the whole import succeeds.
    if (!note.empty())
        debugLog(2, "CDcmFile::dicomToEcgConversion() " + note);
    patientName = QString::fromStdString(params.patientName);
    ownerLastName = QString::fromStdString(params.ownerLastName);
    ownerFirstName = QString::fromStdString(params.ownerFirstName);
    patientId = QString::fromStdString(params.patientId);
    // The gender code is derived from both the sex and the neutered values, not from the sex
    // alone.
    genderCode = CDcmWvfPluginOrv::genderCodeOf(params.patientSex, params.patientSexNeutered);
    birthTs = params.patientBirthTs;
    studyDate = QString::fromStdString(params.studyDate);
    studyTime = QString::fromStdString(params.studyTime);
    accessionNumber = QString::fromStdString(params.accessionNumber);
    studyInstanceUid = QString::fromStdString(params.studyInstanceUid);
    speciesDescription = QString::fromStdString(params.speciesDescription);
    breedDescription = QString::fromStdString(params.breedDescription);
    weight = QString::fromStdString(params.weight);

    std::unique_ptr<CDcmWvfOrv> waveform(new (std::nothrow) CDcmWvfOrv());
    std::unique_ptr<CDcmWvfPluginOrv> plugin(new (std::nothrow) CDcmWvfPluginOrv(0, "dummyInstitution", "0.0.0"));
    if (!waveform || !plugin) {
        debugLogFailure("CDcmFile::dicomToEcgConversion() out of memory");
        return false;
    }
    // The waveform reads the dataset that was already loaded and bounded, not the file a second
    // time.
    const OFCondition readCond = waveform->read(dataset);
    if (readCond.bad()) {
        debugLogFailure(std::string("Error initializing waveform: ") + readCond.text());
        refusalReason = QStringLiteral("It is a DICOM file, but holds no ECG waveform this program can read.");
        return false;
    }
    const int code = waveform->convertDcm2Orv(plugin.get(), outPath.toStdString(), &params);
    params.clear();
    if (code != 0) {
        debugLogFailure("Conversion error for file '" + outPath.toStdString() + "': code=" + toStdString(code)
                        + ": msg=" + waveform->getLastError());
        refusalReason = QString::fromStdString(waveform->getRefusalReason());
        // Both the reason and the system error are copied, because either one may say why the
        // conversion failed.
        systemError = waveform->getSystemError();
        return false;
    }
    // importNote is set only here, so a failed import leaves it empty, as cleared at the start.
    importNote = QString::fromStdString(note);
    return true;
}
