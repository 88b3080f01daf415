// Writes a sample recording, prints its report and renders the first and a
// later page to PNG, and keeps the PDF beside them: report_screenshots [folder].
#include "fileecg.h"
#include "pdfreport.h"
#include "synthecg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// The sample's patient: a German one, one that waits for its patient (with
// the stand-ins a new recording's header holds until it is assigned), and one
// whose names take letters of several scripts.
enum class Sample { German, Pending, Letters };

// Fills a header according to the sample kind, creates the file, then adds a synthetic signal. It
// returns false as soon as creating, adding the data or closing fails.
bool writeSample(const QString& path, Sample sample = Sample::German)
{
    CFileEcg f;
    const bool pending = sample == Sample::Pending;
    f.patientName = pending ? "dummy" : "Bello vom Müllerhof";
    f.patientBirthdate = pending ? "" : "03.04.2019";
    f.genderCode = pending ? 0 : 3;
    f.speciesCode = pending ? 0 : 2;
    f.ownerFirstName = pending ? "dummyOF" : "Jürgen";
    f.ownerLastName = pending ? "dummyOL" : "Müller";
    f.extPatientId = pending ? "dummyXId" : "PX-1042";
    // This sample keeps the German birthdate and codes. It replaces only the names and the id, and
    // sets one spare text.
    if (sample == Sample::Letters) {
        f.patientName = "Œdipe Ørsted-Ådalen";
        f.ownerFirstName = "Ирина · Νίκη";
        f.ownerLastName = "Żółć-Lefèvre";
        f.extPatientId = "ΑΒ-№17-Æ";
        f.spareText1 = "Արամ 漢 (other fonts)";
    }
    f.recordingTime = 1767348000; // Jan 02, 2026 10:00:00
    if (!f.createFile(path.toStdString()))
        return false;
    SynthEcgParams p;
    p.heartRate = 96;
    p.amplitude = 1.6 * 1000.0 / 5.2; // 1.6 mV R waves
    p.noise = 4;
    p.baselineWander = 10;
    CSynthEcg synth(p);
    std::vector<EcgFileRecord> records;
    // The loop writes 2499 lead-in samples, 30000 signal samples and 1250 trailing lead-in
    // samples, 33749 in all. Indices 0 to 2498, and 32499 onward, are typed as lead-in.
    const int leadIn = 2499;
    const int signal = 60 * 500;
    for (int i = 0; i < leadIn + signal + 1250; ++i) {
        const SynthEcgSample s = synth.next();
        EcgStreamSample e{};
        e.leadI = float(s.leadI);
        e.leadII = float(s.leadII);
        deriveLeads(e);
        e.type = (i < leadIn || i >= leadIn + signal) ? ECG_SAMPLE_LEADIN : ECG_SAMPLE;
        records.push_back(fileRecordFromStream(e));
        // Each event is a record of its own, added right after the sample at index 7499 (a user
        // mark) and 23499 (a packet error). The file therefore holds 33751 records.
        if (i == leadIn + 5000 || i == leadIn + 21000) {
            EcgStreamSample mark{};
            mark.type = i == leadIn + 5000 ? ECG_EVENT_USER_MARK1 : ECG_EVENT_PACKET_ERROR;
            records.push_back(fileRecordFromStream(mark));
        }
    }
    return f.addData(records.data(), int(records.size())) && f.close();
}

// Renders a single page, since the first and last page are the same. The resolution is 110 dpi.
// With -singlefile, pdftoppm writes the image to the given name plus ".png".
bool render(const QString& pdf, int page, const QString& png)
{
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"),
                                         QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), QStringLiteral("-singlefile"), pdf, png});
    // Fails if the process cannot start, runs past 60 seconds, crashes, or exits with a nonzero
    // code.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without an argument, the folder comes from the build's MALVORANT_SCREENSHOT_DIR.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(MALVORANT_SCREENSHOT_DIR);
    // The temporary folder and the PDFs in it are deleted at exit, so only the copies made into
    // the folder remain.
    QTemporaryDir tmp;
    if (!tmp.isValid() || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make the folders\n");
        return 1;
    }
    const QString recording = tmp.filePath(QStringLiteral("7_12_20260102_100000.ecg"));
    if (!writeSample(recording)) {
        std::fprintf(stderr, "cannot write the sample recording\n");
        return 1;
    }
    PdfReportRequest r;
    r.recordingPath = recording;
    r.speed = 25;
    r.gain = 10;
    r.displayMode = 3;
    r.texts = CPdfReport::textsForInstitution(QStringLiteral("Tierarztpraxis Dr. Nowak, Łódź"));
    r.logoPath = QStringLiteral(MALVORANT_REPORT_LOGO);
    r.outputPath = tmp.filePath(QStringLiteral("report.pdf"));
    const PdfReportResult result = CPdfReport::write(r);
    if (!result.ok) {
        std::fprintf(stderr, "report failed: %s\n", qPrintable(result.error));
        return 1;
    }
    // These names have no ending because pdftoppm appends ".png". That is also why the paths are
    // printed with ".png" added.
    const QString first = QDir(folder).filePath(QStringLiteral("report-page1"));
    const QString later = QDir(folder).filePath(QStringLiteral("report-page2"));
    if (!render(r.outputPath, 1, first) || !render(r.outputPath, 2, later)) {
        std::fprintf(stderr, "pdftoppm failed\n");
        return 1;
    }
    const QString keptPdf = QDir(folder).filePath(QStringLiteral("report.pdf"));
    // QFile::copy does not overwrite an existing file, so the earlier copy is removed first.
    QFile::remove(keptPdf);
    QFile::copy(r.outputPath, keptPdf);
    std::printf("%s.png\n%s.png\n%s\n", qPrintable(first), qPrintable(later), qPrintable(keptPdf));

    // The report of a recording that still waits for its patient.
    const QString pending = tmp.filePath(QStringLiteral("0_13_20260102_101500.ecg"));
    // The second report reuses the speed, gain, display mode, texts and logo of the first. Only
    // the recording, the patient flag and the output change.
    r.recordingPath = pending;
    r.patientAssigned = false;
    r.outputPath = tmp.filePath(QStringLiteral("pending.pdf"));
    const QString unassigned = QDir(folder).filePath(QStringLiteral("report-no-patient-page1"));
    if (!writeSample(pending, Sample::Pending) || !CPdfReport::write(r).ok || !render(r.outputPath, 1, unassigned)) {
        std::fprintf(stderr, "the report without a patient failed\n");
        return 1;
    }
    std::printf("%s.png\n", qPrintable(unassigned));

    // Names in several scripts, printed as typed; a letter the machine has
    // no font for prints as a box.
    const QString letters = tmp.filePath(QStringLiteral("8_14_20260102_103000.ecg"));
    r.recordingPath = letters;
    // The flag is set back, since the request still carries false from the report before.
    r.patientAssigned = true;
    r.texts = CPdfReport::textsForInstitution(QStringLiteral("Dyrlæge Ørsted · Κτηνιατρείο · Ветклиника"));
    r.outputPath = tmp.filePath(QStringLiteral("letters.pdf"));
    const QString lettersShot = QDir(folder).filePath(QStringLiteral("report-letters-page1"));
    if (!writeSample(letters, Sample::Letters) || !CPdfReport::write(r).ok || !render(r.outputPath, 1, lettersShot)) {
        std::fprintf(stderr, "the report with names in several scripts failed\n");
        return 1;
    }
    const QString keptLetters = QDir(folder).filePath(QStringLiteral("report-letters.pdf"));
    QFile::remove(keptLetters);
    QFile::copy(r.outputPath, keptLetters);
    std::printf("%s.png\n%s\n", qPrintable(lettersShot), qPrintable(keptLetters));
    return 0;
}
