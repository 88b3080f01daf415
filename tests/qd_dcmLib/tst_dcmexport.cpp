// Export of recordings as DICOM ECG waveform files, checked by reading them
// back with pydicom and validating them with dciodvfy.
#include <QtTest>
#include <QJsonArray>
#include <QTemporaryDir>

#include "../store/storetestenv.h"
#include "dcetesthelpers.h"
#include "dcmerrors.h"
#include "dcmfile.h"
#include "dcmobjectidentity.h"
#include "dicomrig.h"
#include "dicomuid.h"
#include "debuglog.h"
#include "commalocale.h"
#include "filebytes.h"
#include "logwindow.h"
#include "mitdb.h"
#include "readonlyscope.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sys/stat.h>

using namespace dcetest;

// Exports recordings written by the helpers and reads the objects back through pydicom, dciodvfy
// or DCMTK. It checks samples, annotations, attributes, UIDs and failure codes. The slots share
// one temporary folder for files, and the global debug log points at a log in its own folder for
// the whole run.
class TestDcmExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void samplesAndAnnotations();
    void importedObjectKeepsItsSamples();
    void rMarksOnTheirPeaksInOtherSoftware();
    void channelDefinitions();
    void patientToAttributes_data();
    void patientToAttributes();
    void recordingWithoutPatient();
    void longTextsAreCut();
    void typedTextsUnderCommaLocale();
    void unknownWeightLeftEmpty();
    void amplitudeMatchesTheChart();
    void dciodvfyFindsNoError_data();
    void dciodvfyFindsNoError();
    void storedControlCharactersNeverExported_data();
    void storedControlCharactersNeverExported();
    void recordingWithoutSamples();
    void failuresGiveTheirCode();
    void recordingIsOnlyRead();
    void entryPointReportsFailure();
    void identityFollowsContent_data();
    void identityFollowsContent();
    void writerIsNoContent();

private:
    // Gives the full path of a file inside m_files. Files are not removed between slots, so each
    // slot uses names of its own, and a few overwrite their own files on purpose.
    QString path(const QString& name) const { return m_files.filePath(name); }
    std::vector<EcgFileRecord> mitRecording(int seconds);

    // Holds the debug log's files, kept apart from the exported files.
    QTemporaryDir m_logDir;
    QTemporaryDir m_files;
    // Owns the log that g_pDebugLog points at during the run. cleanupTestCase clears that pointer
    // before it releases the log.
    std::unique_ptr<CDebugLog> m_log;
};

void TestDcmExport::initTestCase()
{
    // Both temporary folders must exist before any slot writes into them.
    QVERIFY(m_logDir.isValid() && m_files.isValid());
    // searchable by the user a read-only scope switches to
    ::chmod(QFile::encodeName(m_files.path()).constData(), 0755);
    // The log is published through g_pDebugLog, so export errors land in files under m_logDir,
    // where entryPointReportsFailure reads them.
    m_log = std::make_unique<CDebugLog>(4, false, m_logDir.path().toStdString(), "malvorantlog");
    g_pDebugLog = m_log.get();
}

void TestDcmExport::cleanupTestCase()
{
    // The global pointer is cleared first, so it never points at a destroyed log.
    g_pDebugLog = nullptr;
    m_log.reset();
}

// Ten seconds and more of MIT-BIH record 100 as a recording: MLII as lead II,
// V5 as lead I, R marks on the reference beats.
std::vector<EcgFileRecord> TestDcmExport::mitRecording(int seconds)
{
    // Reads the reference record from the test data folder. On a read error an empty vector comes
    // back, and the callers' checks on size or emptiness then fail.
    const MitRecord rec = mitReadRecord(QString(MALVORANT_TEST_DATA).toStdString() + "/mitdb", "100");
    std::vector<EcgFileRecord> out;
    if (!rec.error.empty())
        return out;
    // Both channels are resampled to 500 Hz. Channel 0 becomes lead II and channel 1 becomes lead
    // I.
    const std::vector<float> ii = mitResample(rec, 0, 500.0);
    const std::vector<float> i = mitResample(rec, 1, 500.0);
    // Keeps the smallest of seconds × 500 and the two channel lengths; 20 seconds gives at most
    // 10000 samples.
    const std::size_t n = std::min<std::size_t>(std::size_t(seconds) * 500, std::min(ii.size(), i.size()));
    for (std::size_t k = 0; k < n; ++k)
        out.push_back(sample(i[k], ii[k]));
    // Each reference beat becomes an R mark (type 1). A beat at index 0, or at or past n, is
    // dropped.
    for (std::int64_t beat : mitReferenceBeats(rec, 500.0))
        if (beat > 0 && std::size_t(beat) < n)
            out[std::size_t(beat)].type = 1;
    return out;
}

// The stored values, one by one, and where each event lands: an event is no
// sample, it is an annotation at the sample it follows.
void TestDcmExport::samplesAndAnnotations()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EcgFileRecord deviceInfo = eventRecord(-101, 500); // F 100, D 1, E 500 as the recorder keeps them
    // The device-info event carries integers in its float fields, copied bit for bit: 100 in
    // leadII and 1 in leadIII, with the 500 given to eventRecord. They come back as the three
    // Numeric Values 100, 1 and 500.
    const std::int32_t f = 100, d = 1;
    std::memcpy(&deviceInfo.leadII, &f, 4);
    std::memcpy(&deviceInfo.leadIII, &d, 4);
    // Marks (types 1, 13 and 45) ride on their own sample. Records with negative types are events:
    // they take no sample and attach to the last sample before them, or to the first sample when
    // none has come yet. So seven samples come out, numbered 0 to 6.
    const std::vector<EcgFileRecord> records = {
        eventRecord(-1),             // before any sample: follows the first
        sample(1.0f, 2.0f, 1),       // n 0: R
        sample(-1.0f, 0.0f),         // n 1
        sample(0.0f, 0.0f, 13),      // n 2: UNKNOWN
        eventRecord(-1),             // LOWBAT at 2
        sample(10000.0f, -10000.0f), // n 3: saturates
        sample(nan, inf, 45),        // n 4: not finite gives 0; L
        eventRecord(-4),             // RECORD_TOGGLE at 4, no sample
        deviceInfo,                  // DEVICE_INFO at 4 with its values
        sample(2.5f, -1.25f, 1),     // n 5: R
        eventRecord(-102), eventRecord(-103), eventRecord(-104), eventRecord(-105), eventRecord(-2, 7),
        eventRecord(-3), eventRecord(-112), eventRecord(-113), eventRecord(-77),
        sample(0.1f, 0.2f),          // n 6
    };
    QVERIFY(writeRecording(path("golden.ecg"), records));
    std::string error;
    QCOMPARE(exportRecording(path("golden.ecg"), path("golden.dce"), &error), 0);

    const PydicomView v = readWithPydicom(path("golden.dce"));
    QVERIFY2(v.ok, v.err.constData());
    // channels I, II, III, aVR (its own sign), aVL, aVF
    const std::vector<std::vector<int>> expected = {
        // lead x 5.6 rounded to the nearest step, halves away from zero
        {6, 11, 6, -8, 0, 8},
        {-6, 0, 6, 3, -6, 3},
        {0, 0, 0, 0, 0, 0},
        {32767, -32768, -32768, 0, 32767, -32768},
        {0, 0, 0, 0, 0, 0},
        {14, -7, -21, -4, 18, -14},
        {1, 1, 1, -1, 0, 1},
    };
    // Traced through the first row, with I = 1 and II = 2: I 5.6 → 6, II 11.2 → 11, III = II − I =
    // 1 → 6, aVR = −(I + II)/2 = −1.5 → −8.4 → −8, aVL = I − II/2 = 0, aVF = II − I/2 = 1.5 → 8.4
    // → 8. Row six shows halves: aVL 3.125 × 5.6 = 17.5 → 18, and aVR −0.625 × 5.6 = −3.5 → −4.
    // Row four saturates at the 16-bit limits.
    const int n = int(expected.size());
    QCOMPARE(v.json["groups"].toArray()[0].toObject()["NumberOfWaveformSamples"].toString(), QString::number(n));
    QCOMPARE(int(v.samples.size()), 6 * n);
    // v.samples holds each channel's n samples after those of the channel before it, so sample t
    // of channel c sits at c * n + t.
    for (int c = 0; c < 6; ++c)
        for (int t = 0; t < n; ++t)
            QVERIFY2(v.samples[std::size_t(c * n + t)] == expected[std::size_t(t)][std::size_t(c)],
                     qPrintable(QString("channel %1 sample %2: %3").arg(c + 1).arg(t)
                                    .arg(v.samples[std::size_t(c * n + t)])));

    // One expected annotation: its text, its zero-based sample, and its Numeric Value as pydicom
    // shows it, which is null when absent.
    struct Mark
    {
        QString text;
        int position;
        QJsonValue values;
    };
    // A word of 0 is no value (the recorder's marks and events carry none):
    // no Numeric Value is written for it.
    const QJsonValue none(QJsonValue::Null);
    // The order follows the samples. At one sample, its own mark comes before the events attached
    // to it, which is why R at 0 comes before the LOWBAT read before the first sample. The events
    // after sample 5 all land on 5, in file order, and CHANNEL_ERROR carries the 7 given to
    // eventRecord.
    const QList<Mark> marks = {{"R", 0, none},           {"LOWBAT", 0, none},      {"UNKNOWN", 2, none},
                               {"LOWBAT", 2, none},      {"L", 4, none},           {"RECORD_TOGGLE", 4, none},
                               {"DEVICE_INFO", 4, QJsonArray({"100", "1", "500"})},
                               {"R", 5, none},           {"USER_MARK_1", 5, none}, {"USER_MARK_2", 5, none},
                               {"USER_MARK_3", 5, none}, {"USER_MARK_4", 5, none}, {"CHANNEL_ERROR", 5, QJsonValue("7")},
                               {"PACKET_ERROR", 5, none}, {"DEVICE_ID", 5, none}, {"DEVICE_DATA", 5, none},
                               {"ERROR", 5, none}};
    const QJsonArray annotations = v.json["annotations"].toArray();
    // Matching the count also shows that no event became a sample and no extra annotation
    // appeared.
    QCOMPARE(annotations.size(), marks.size());
    for (int k = 0; k < marks.size(); ++k) {
        const QJsonObject a = annotations[k].toObject();
        QCOMPARE(a["UnformattedTextValue"].toString(), marks[k].text);
        // positions count from 1, as the standard numbers samples
        QCOMPARE(a["ReferencedSamplePositions"].toString(), QString::number(marks[k].position + 1));
        QCOMPARE(a["ReferencedWaveformChannels"].toArray(), QJsonArray({"1", "1"}));
        QCOMPARE(a["NumericValue"], marks[k].values);
        // Every annotation refers to a single point, not a range.
        QCOMPARE(a["TemporalRangeType"].toString(), QString("POINT"));
    }
}

// Another maker's object (1 uV a step), imported and exported again: every
// sample of leads I and II goes out on the program's grid within half a step
// of the voltage it came in as (truncation lost up to a whole step).
void TestDcmExport::importedObjectKeepsItsSamples()
{
    const QString source = path("thirdparty.dcm");
    // A script writes the source object; it is then imported as a recording and exported again.
    const ToolResult made = runTool(python(), {script("qd_dcmLib", "dce_pydicom_make.py"), source, "patient_no_owner"});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QCOMPARE(importObject(source, path("thirdparty.ecg")), 0);
    QCOMPARE(exportRecording(path("thirdparty.ecg"), path("thirdparty-out.dce")), 0);

    const PydicomView in = readWithPydicom(source);
    const PydicomView out = readWithPydicom(path("thirdparty-out.dce"));
    QVERIFY2(in.ok, in.err.constData());
    QVERIFY2(out.ok, out.err.constData());
    const QJsonObject inGroup = in.json["groups"].toArray()[0].toObject();
    const QJsonObject outGroup = out.json["groups"].toArray()[0].toObject();
    // The sample count must survive the round trip exactly.
    const int n = inGroup["NumberOfWaveformSamples"].toString().toInt();
    QVERIFY(n > 0);
    QCOMPARE(outGroup["NumberOfWaveformSamples"].toString().toInt(), n);
    QVERIFY(in.samples.size() >= std::size_t(2 * n) && out.samples.size() >= std::size_t(2 * n));
    // microvolts of a raw sample of channel c; 0 unless in microvolts from 0
    const auto microvolts = [](const QJsonObject& group, int c) -> double {
        const QJsonObject ch = group["channels"].toArray()[c].toObject();
        if (ch["units"].toObject()["CodeValue"].toString() != "uV" || ch["ChannelBaseline"].toString().toDouble() != 0)
            return 0.0;
        return ch["ChannelSensitivity"].toString().toDouble()
            * ch["ChannelSensitivityCorrectionFactor"].toString().toDouble();
    };
    for (int c = 0; c < 2; ++c) {
        // A step of 0 marks a channel that is not in microvolts or not based at 0. Such a channel
        // fails here instead of being compared on a wrong scale.
        const double inStep = microvolts(inGroup, c);
        const double outStep = microvolts(outGroup, c);
        QVERIFY(inStep > 0 && outStep > 0);
        for (int t = 0; t < n; ++t) {
            const std::size_t k = std::size_t(c * n + t);
            const double was = in.samples[k] * inStep;
            const double is = out.samples[k] * outStep;
            // Rounding on export allows half an output step of error. At 5.2 / 5.6 ≈ 0.929 uV a
            // step that is about 0.46 uV, plus 0.001 uV for floating-point noise.
            QVERIFY2(std::fabs(is - was) <= outStep / 2 + 1e-3,
                     qPrintable(QString("channel %1 sample %2: %3 uV, came in as %4 uV").arg(c + 1).arg(t).arg(is)
                                    .arg(was)));
        }
    }
}

// Read by other software (pydicom): every position is at least 1, and each R
// position less one is the peak of its beat in lead II.
void TestDcmExport::rMarksOnTheirPeaksInOtherSoftware()
{
    std::vector<EcgFileRecord> records = mitRecording(20);
    QVERIFY(records.size() > 5000);
    const int window = 40; // samples either side of a beat's peak (80 ms)
    const int n = int(records.size());
    std::vector<int> peaks;
    // Each reference mark is moved to the largest lead II value in [k − 40, k + 40), so the test
    // knows exactly where each R must land.
    for (int k = 0; k < n; ++k) {
        if (records[std::size_t(k)].type != 1)
            continue;
        records[std::size_t(k)].type = 0;
        int peak = k;
        for (int t = std::max(0, k - window); t < std::min(n, k + window); ++t)
            if (records[std::size_t(t)].leadII > records[std::size_t(peak)].leadII)
                peak = t;
        peaks.push_back(peak);
    }
    for (int peak : peaks)
        records[std::size_t(peak)].type = 1;
    // Three annotations that are not R are added: mark 45 (L) on sample 0, a LOWBAT before any
    // sample, and a user mark. Their positions must also be at least 1.
    records[0].type = 45;                                    // a mark on the first sample
    records.insert(records.begin(), eventRecord(-1));         // an event before it
    // After the insert at the front, records 1 to 1000 are samples 0 to 999, so index 1001 puts
    // the event right after sample 999.
    records.insert(records.begin() + 1001, eventRecord(-102)); // after sample 999
    QVERIFY(peaks.size() > 15);
    QVERIFY(writeRecording(path("peaks.ecg"), records));
    QCOMPARE(exportRecording(path("peaks.ecg"), path("peaks.dce")), 0);
    const PydicomView v = readWithPydicom(path("peaks.dce"));
    QVERIFY2(v.ok, v.err.constData());
    const QJsonArray annotations = v.json["annotations"].toArray();
    // There is one annotation per peak, plus the three added above.
    QCOMPARE(annotations.size(), int(peaks.size()) + 3);
    const int samples = v.json["groups"].toArray()[0].toObject()["NumberOfWaveformSamples"].toString().toInt();
    // n was taken before the inserts, and events are not samples, so the two counts must agree.
    QCOMPARE(samples, n);
    // Channels are stored one after another, so lead II starts right after the samples of lead I.
    const std::int32_t* leadII = v.samples.data() + samples; // channel 2
    QList<int> rPositions;
    for (const QJsonValue& item : annotations) {
        const QJsonObject a = item.toObject();
        const int position = a["ReferencedSamplePositions"].toString().toInt();
        QVERIFY2(position >= 1 && position <= samples, qPrintable(QString::number(position)));
        if (a["UnformattedTextValue"].toString() != "R")
            continue;
        rPositions << position;
        const int peak = position - 1;
        // The sample at the position less one must be the largest lead II value in the same
        // window, as read back from the file.
        for (int t = std::max(0, peak - window); t < std::min(samples, peak + window); ++t)
            QVERIFY2(leadII[t] <= leadII[peak], qPrintable(QString("R at %1, sample %2").arg(position).arg(t)));
    }
    QCOMPARE(rPositions.size(), int(peaks.size()));
    // Annotations come in sample order, and peaks were found with k ascending, so the two lists
    // must match pair by pair.
    for (int k = 0; k < rPositions.size(); ++k)
        QCOMPARE(rPositions[k] - 1, peaks[std::size_t(k)]);
}

void TestDcmExport::channelDefinitions()
{
    QVERIFY(writeRecording(path("defs.ecg"), {sample(1, 2), sample(2, 3)}));
    QCOMPARE(exportRecording(path("defs.ecg"), path("defs.dce")), 0);
    const PydicomView v = readWithPydicom(path("defs.dce"));
    QVERIFY2(v.ok, v.err.constData());
    // The dataset and the file meta header must name the same SOP class.
    QCOMPARE(v.json["SOPClassUID"].toString(), QString("1.2.840.10008.5.1.4.1.1.9.1.2"));
    QCOMPARE(v.json["meta_sop_class"].toString(), QString("1.2.840.10008.5.1.4.1.1.9.1.2"));
    QCOMPARE(v.json["Modality"].toString(), QString("ECG"));
    QCOMPARE(v.json["Manufacturer"].toString(), QString("Malvorant Windows"));
    QCOMPARE(v.json["ManufacturerModelName"].toString(), QString("Yarlo Malvorant 0.0.0"));
    // tells the import the positions count from 1 (the earlier versions wrote none)
    QCOMPARE(v.json["SoftwareVersions"].toString(), QString("0.0.0"));
    // The patient, institution and study values here come from exportRecording's defaults, because
    // the call passes none.
    QCOMPARE(v.json["InstitutionName"].toString(), QString("Animal Clinic"));
    QCOMPARE(v.json["ResponsiblePersonRole"].toString(), QString("OWNER"));
    QCOMPARE(v.json["StudyInstanceUID"].toString(), QString("1.2.826.0.1.3680043.10.1138.7"));
    QCOMPARE(v.json["PatientBreedDescription"].toString(), QString("Beagle"));
    QCOMPARE(v.json["PatientWeight"].toString(), QString("12.5"));
    const QJsonArray groups = v.json["groups"].toArray();
    QCOMPARE(groups.size(), 1);
    const QJsonObject g = groups[0].toObject();
    QCOMPARE(g["WaveformOriginality"].toString(), QString("ORIGINAL"));
    QCOMPARE(g["SamplingFrequency"].toString(), QString("500"));
    QCOMPARE(g["WaveformSampleInterpretation"].toString(), QString("SS"));
    QCOMPARE(g["NumberOfWaveformChannels"].toString(), QString("6"));
    // Expected source codes and meanings for channels 1 to 6, in the order I, II, III, aVR, aVL,
    // aVF.
    const char* const codes[] = {"2:1", "2:2", "2:61", "2:62", "2:63", "2:64"};
    const char* const meanings[] = {"Lead I", "Lead II", "Lead III", "Lead aVR", "Lead aVL", "Lead aVF"};
    const QJsonArray channels = g["channels"].toArray();
    QCOMPARE(channels.size(), 6);
    for (int c = 0; c < 6; ++c) {
        const QJsonObject ch = channels[c].toObject();
        QCOMPARE(ch["source"].toObject()["CodingSchemeDesignator"].toString(), QString("MDC"));
        QCOMPARE(ch["source"].toObject()["CodeValue"].toString(), QString(codes[c]));
        QCOMPARE(ch["source"].toObject()["CodeMeaning"].toString(), QString(meanings[c]));
        QCOMPARE(ch["units"].toObject()["CodeValue"].toString(), QString("uV"));
        QCOMPARE(ch["units"].toObject()["CodingSchemeDesignator"].toString(), QString("UCUM"));
        // 5.2 uV per lead unit, 5.6 steps per lead unit
        QVERIFY(std::fabs(ch["ChannelSensitivity"].toString().toDouble() - 5.2 / 5.6) < 1e-6);
        // With a correction factor of 1 and a baseline of 0, a viewer's amplitude is simply
        // samples × sensitivity.
        QCOMPARE(ch["ChannelSensitivityCorrectionFactor"].toString().toDouble(), 1.0);
        QCOMPARE(ch["ChannelBaseline"].toString().toDouble(), 0.0);
    }
}

void TestDcmExport::patientToAttributes_data()
{
    QTest::addColumn<QString>("patient");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("ownerFirst");
    QTest::addColumn<int>("gender");
    QTest::addColumn<int>("species");
    QTest::addColumn<qint64>("birth");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QStringList>("expected"); // key=value; value "<absent>" for a missing attribute

    const qint64 t = 1552000000; // 2019-03-07 23:06:40 UTC
    const qint64 b = 1551744000; // 2019-03-05
    // The patient name is the owner's last name, then ^, then the patient's name; the responsible
    // person is last ^ first. Gender 1 gives M and UNALTERED, and species 2 gives Canine. Times
    // are written as HHMMSS.FFFF, and an all-ASCII object has no SpecificCharacterSet. P-17 comes
    // from patientRex, since no row sets an id.
    QTest::newRow("full") << "Rex" << "Smith" << "Anna" << 1 << 2 << b << t
                          << QStringList{"PatientName=Smith^Rex", "ResponsiblePerson=Smith^Anna",
                                         "PatientSex=M", "PatientSexNeutered=UNALTERED",
                                         "PatientBirthDate=20190305", "PatientSpeciesDescription=Canine",
                                         "StudyDate=20190307", "StudyTime=230640.0000", "ContentDate=20190307",
                                         "ContentTime=230640.0000", "AcquisitionDateTime=20190307230640",
                                         "SpecificCharacterSet=<absent>", "PatientID=P-17"};
    // Without an owner, the name is the patient's alone and ResponsiblePerson is empty; gender 2
    // gives F.
    QTest::newRow("patient only") << "Rex" << "" << "" << 2 << 3 << b << t
                                  << QStringList{"PatientName=Rex", "ResponsiblePerson=", "PatientSex=F",
                                                 "PatientSexNeutered=UNALTERED", "PatientSpeciesDescription=Feline"};
    // Without a patient name, only the owner's last name remains; gender 3 is M and ALTERED.
    QTest::newRow("owner only") << "" << "Smith" << "Anna" << 3 << 19 << b << t
                                << QStringList{"PatientName=Smith", "ResponsiblePerson=Smith^Anna",
                                               "PatientSex=M", "PatientSexNeutered=ALTERED",
                                               "PatientSpeciesDescription=Small Mammal"};
    // An owner without a first name still heads the patient's name, but gives an empty
    // ResponsiblePerson.
    QTest::newRow("no owner first name") << "Rex" << "Smith" << "" << 4 << 1 << b << t
                                         << QStringList{"PatientName=Smith^Rex", "ResponsiblePerson=",
                                                        "PatientSex=F", "PatientSexNeutered=ALTERED"};
    // Any letter beyond ASCII sets SpecificCharacterSet to ISO_IR 192. Gender 0 gives O with an
    // empty neuter status, and species 4 gives Other.
    QTest::newRow("letters beyond ascii") << "Rüdiger" << "Müller" << "Zoë" << 0 << 4 << b << t
                                          << QStringList{"PatientName=Müller^Rüdiger",
                                                         "ResponsiblePerson=Müller^Zoë",
                                                         "SpecificCharacterSet=ISO_IR 192", "PatientSex=O",
                                                         "PatientSexNeutered=",
                                                         "PatientSpeciesDescription=Other"};
    // Typed delimiters of person names split nothing.
    QTest::newRow("carets and equals signs typed") << "Mi=nka" << "Kel^ler" << "An^na=" << 4 << 3 << b << t
                                                   << QStringList{"PatientName=Kel/ler^Mi/nka",
                                                                  "ResponsiblePerson=Kel/ler^An/na/",
                                                                  "PatientSex=F", "PatientSexNeutered=ALTERED"};
    // Gender 5 leaves both sex attributes empty, and species 0 is written as Unknown.
    QTest::newRow("gender and species unknown") << "Rex" << "Smith" << "Anna" << 5 << 0 << b << t
                                                << QStringList{"PatientSex=", "PatientSexNeutered=",
                                                               "PatientSpeciesDescription=Unknown"};
    // A birth time of 0 means unknown: the attribute is present but empty.
    QTest::newRow("no birth date") << "Rex" << "Smith" << "Anna" << 1 << 2 << qint64(0) << t
                                   << QStringList{"PatientBirthDate="};
    // A recording time of 0 is taken as a real instant, the epoch, not as unknown.
    QTest::newRow("recording time 0") << "Rex" << "Smith" << "Anna" << 1 << 2 << b << qint64(0)
                                      << QStringList{"StudyDate=19700101", "StudyTime=000000.0000",
                                                     "ContentDate=19700101", "AcquisitionDateTime=19700101000000"};
}

// The object names the patient it is given (the recording's own, as it is
// now), never the texts the header kept from the moment of recording.
void TestDcmExport::patientToAttributes()
{
    QFETCH(QString, patient);
    QFETCH(QString, owner);
    QFETCH(QString, ownerFirst);
    QFETCH(int, gender);
    QFETCH(int, species);
    QFETCH(qint64, birth);
    QFETCH(qint64, time);
    QFETCH(QStringList, expected);

    // The header holds other names. No row expects any of them, so they must never reach the
    // object.
    Header h;
    h.patientName = "Fido";
    h.ownerLastName = "Header";
    h.ownerFirstName = "Kept";
    h.recordingTime = time;
    QVERIFY(writeRecording(path("header.ecg"), {sample(1, 2), sample(1, 2)}, h));
    DcmExportPatient p = patientRex();
    p.patientName = patient;
    p.ownerLastName = owner;
    p.ownerFirstName = ownerFirst;
    p.genderCode = gender;
    // The species text comes from the plugin's own table. The row gives a code, and its expected
    // description checks that table.
    p.speciesDescription = QString::fromStdString(CDcmWvfPluginOrv::speciesDescriptionOf(species));
    p.birthTs = birth;
    QCOMPARE(exportRecording(path("header.ecg"), path("header.dce"), nullptr, p), 0);
    const PydicomView v = readWithPydicom(path("header.dce"));
    QVERIFY2(v.ok, v.err.constData());
    // Only the keys a row lists are checked. "<absent>" requires that pydicom reports no element
    // at all.
    for (const QString& e : expected) {
        const QString key = e.section('=', 0, 0);
        const QString value = e.section('=', 1);
        if (value == "<absent>")
            QVERIFY2(v.json[key].isNull(), qPrintable(key));
        else
            QCOMPARE(key + "=" + v.json[key].toString(), e);
    }
}

// A recording without a patient names none: no name, owner, breed or
// weight; its species is the one chosen for the recording (the header's).
void TestDcmExport::recordingWithoutPatient()
{
    QVERIFY(writeRecording(path("pending.ecg"), {sample(1, 2), sample(1, 2)}));
    // A default DcmExportPatient carries no patient.
    QCOMPARE(exportRecording(path("pending.ecg"), path("pending.dce"), nullptr, DcmExportPatient()), 0);
    const PydicomView v = readWithPydicom(path("pending.dce"));
    QVERIFY2(v.ok, v.err.constData());
    // Each of these must be empty or missing; toString gives an empty text in both cases.
    for (const char* key : {"PatientName", "PatientID", "ResponsiblePerson", "PatientBreedDescription",
                            "PatientWeight", "PatientSex", "PatientBirthDate"})
        QVERIFY2(v.json[key].toString().isEmpty(), key);
    QCOMPARE(v.json["PatientSpeciesDescription"].toString(), QString("Canine"));
}

// Texts longer than their VR allows are cut to its length in bytes, at a
// character's boundary: PN component groups and LO values within 64 bytes.
void TestDcmExport::longTextsAreCut()
{
    // Many of these letters take two bytes in UTF-8, so 80 characters exceed 64 bytes, and a cut
    // at any byte could split a letter.
    const QString letters = QString::fromUtf8("Łukasz Żółkiewski-Brzęczyszczykiewicz ");
    QString name;
    while (name.size() < 80)
        name += letters;
    name.truncate(80);
    DcmExportPatient p = patientRex();
    p.patientName = name;
    p.ownerLastName = name;
    p.ownerFirstName = "Zoë";
    p.patientId = name;
    p.breedDescription = name;
    QVERIFY(writeRecording(path("long.ecg"), {sample(1, 2), sample(1, 2)}));
    // The same text also goes in as the institution name.
    QCOMPARE(exportRecording(path("long.ecg"), path("long.dce"), nullptr, p, "1.2.3", name.toStdString()), 0);
    const PydicomView v = readWithPydicom(path("long.dce"));
    QVERIFY2(v.ok, v.err.constData());
    for (const char* key : {"PatientName", "ResponsiblePerson", "PatientID", "PatientBreedDescription",
                            "InstitutionName"}) {
        const QString value = v.json[key].toString();
        QVERIFY2(value.toUtf8().size() <= 64, qPrintable(QString(key) + ": " + value));
        // More than 20 characters left shows the value was cut, not dropped.
        QVERIFY2(value.size() > 20, qPrintable(QString(key) + ": " + value)); // cut, not emptied
        // whole characters of the typed text (pydicom would show a broken one as U+FFFD)
        QVERIFY2(!value.contains(QChar(0xFFFD)), key);
    }
    // both parts of a name keep a share; the owner's first name stays whole
    const QString patientName = v.json["PatientName"].toString();
    // Each of the two name components is a prefix of the typed text, so both keep a share of the
    // 64 bytes.
    QVERIFY(name.startsWith(patientName.section('^', 0, 0)) && name.startsWith(patientName.section('^', 1, 1)));
    QVERIFY(patientName.section('^', 1, 1).size() >= 10);
    // The short first name keeps all its letters even though the last name is cut.
    QVERIFY(v.json["ResponsiblePerson"].toString().endsWith(QString::fromUtf8("^Zoë")));
    QVERIFY(name.startsWith(v.json["PatientID"].toString()));
}

// Texts as the user typed them: a backslash does not split a value, a
// decimal comma in the weight is read as a point, and numbers are written
// with points whatever the locale.
void TestDcmExport::typedTextsUnderCommaLocale()
{
    const CommaLocale comma;
    // A German locale with a decimal comma must be available; without it the slot fails.
    QVERIFY2(comma.isActive(), qPrintable("no German locale: " + comma.error()));
    DcmExportPatient p = patientRex();
    // A backslash separates values in DICOM, so each typed one must come out as '/'.
    p.patientName = "Rex\\Max";
    p.breedDescription = "Mix\\Pug";
    p.weight = "12,5";
    QVERIFY(writeRecording(path("typed.ecg"), {sample(1, 2), sample(2, 3)}));
    QCOMPARE(exportRecording(path("typed.ecg"), path("typed.dce"), nullptr, p, "1.2.3"), 0);
    p.breedDescription = "Pug";
    // A weight that is not a number is written without a value.
    p.weight = "heavy";
    QVERIFY(writeRecording(path("typed2.ecg"), {sample(1, 2)}));
    QCOMPARE(exportRecording(path("typed2.ecg"), path("typed2.dce"), nullptr, p, "1.2.3"), 0);
    const PydicomView v = readWithPydicom(path("typed.dce"));
    QVERIFY2(v.ok, v.err.constData());
    QCOMPARE(v.json["PatientName"].toString(), QString("Smith^Rex/Max"));
    QCOMPARE(v.json["PatientBreedDescription"].toString(), QString("Mix/Pug"));
    QCOMPARE(v.json["PatientWeight"].toString(), QString("12.5"));
    const QJsonObject ch = v.json["groups"].toArray()[0].toObject()["channels"].toArray()[0].toObject();
    // 5.2 / 5.6 = 0.928571…, written with a point even though the locale uses a comma.
    QVERIFY(ch["ChannelSensitivity"].toString().startsWith("0.92857"));
    const PydicomView v2 = readWithPydicom(path("typed2.dce"));
    QVERIFY2(v2.ok, v2.err.constData());
    QVERIFY(v2.json["PatientWeight"].toString().isEmpty()); // no number, no value
}

// An unknown weight is left empty, never "0 kg".
void TestDcmExport::unknownWeightLeftEmpty()
{
    QVERIFY(writeRecording(path("weight.ecg"), {sample(1, 2)}));
    DcmExportPatient p = patientRex();
    // Zero, negative, empty and zero with extra digits all mean unknown. Each pass overwrites
    // weight.dce.
    for (const char* unknown : {"0", "0.0", "-3", "", "00"}) {
        p.weight = unknown;
        QCOMPARE(exportRecording(path("weight.ecg"), path("weight.dce"), nullptr, p), 0);
        const PydicomView v = readWithPydicom(path("weight.dce"));
        QVERIFY2(v.ok, v.err.constData());
        QVERIFY2(v.json["PatientWeight"].toString().isEmpty(), unknown);
    }
    p.weight = "0.3"; // a small bird
    QCOMPARE(exportRecording(path("weight.ecg"), path("weight.dce"), nullptr, p), 0);
    QCOMPARE(readWithPydicom(path("weight.dce")).json["PatientWeight"].toString(), QString("0.3"));
}

// A viewer's amplitude (samples x sensitivity) is the chart's: 5.2 uV per lead unit.
void TestDcmExport::amplitudeMatchesTheChart()
{
    const std::vector<EcgFileRecord> records = mitRecording(10);
    QVERIFY(!records.empty());
    QVERIFY(writeRecording(path("mit.ecg"), records));
    QCOMPARE(exportRecording(path("mit.ecg"), path("mit.dce")), 0);
    const PydicomView v = readWithPydicom(path("mit.dce"));
    QVERIFY2(v.ok, v.err.constData());
    const QJsonArray channels = v.json["groups"].toArray()[0].toObject()["channels"].toArray();
    const std::size_t n = records.size();
    QCOMPARE(v.samples.size(), 6 * n);
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double sensitivity = channels[c].toObject()["ChannelSensitivity"].toString().toDouble();
        for (std::size_t t = 0; t < n; ++t) {
            const double lead = c == 0 ? records[t].leadI : c == 1 ? records[t].leadII
                                                                   : double(records[t].leadII - records[t].leadI);
            // A lead unit is 5.2 uV on the chart, so sample × sensitivity should match lead × 5.2.
            worst = std::max(worst, std::fabs(v.samples[c * n + t] * sensitivity - lead * 5.2));
        }
    }
    // within one step of 5.2 / 5.6 uV
    QVERIFY2(worst <= 5.2 / 5.6 + 1e-3, qPrintable(QString::number(worst)));
    // aVR the right way up: -(I + II) / 2
    for (std::size_t t = 0; t < n; t += 97) {
        // aVR is checked in raw steps: −(I + II) / 2 × 5.6, to within one step.
        const double avr = -(records[t].leadI + records[t].leadII) * 0.5 * 5.6;
        QVERIFY(std::fabs(v.samples[3 * n + t] - avr) < 1.0);
    }
}

void TestDcmExport::dciodvfyFindsNoError_data()
{
    QTest::addColumn<int>("species");
    QTest::addColumn<bool>("complete"); // breed, weight, owner and birth date known

    // Every species code from 0 to 20, each with a full patient.
    for (int species = 0; species <= 20; ++species)
        QTest::addRow("species %d", species) << species << true;
    // A few species again, with the optional details cleared.
    for (int species : {0, 2, 4, 19})
        QTest::addRow("species %d, no breed, weight, owner or birth date", species) << species << false;
    // Species −1 exports with no patient at all.
    QTest::newRow("no patient") << -1 << false;
}

// Each warning dciodvfy may still give, with the reason it stays.
void TestDcmExport::dciodvfyFindsNoError()
{
    QFETCH(int, species);
    QFETCH(bool, complete);
    // When the validator is missing, the slot fails rather than skips.
    QVERIFY2(!QStandardPaths::findExecutable("dciodvfy").isEmpty(),
             "dciodvfy is not installed (tools/install-deps installs dicom3tools)");
    // Keys are matched against the text after the first " - " of a report line; each value gives
    // the reason that warning stays.
    const QMap<QString, QString> allowed = {
        {"Missing attribute or value that would be needed to build DICOMDIR - Study ID",
         "the program keeps no study id; Study ID is type 2 and written empty"},
        {"Missing attribute or value that would be needed to build DICOMDIR - Patient ID",
         "a recording without a patient has no patient id; Patient ID is type 2 and written empty"},
    };
    // A name without an owner's last name is one component, as the program
    // has always written it; dciodvfy calls that form retired.
    const QString retiredName = "Value dubious for this VR - (0x0010,0x0010) PN Patient's Name";
    // Twenty seconds of the reference record, with four events and an L mark, so the annotations
    // are validated too.
    std::vector<EcgFileRecord> records = mitRecording(20);
    QVERIFY(!records.empty());
    records.insert(records.begin() + 700, eventRecord(-1));
    records.insert(records.begin() + 1500, eventRecord(-101));
    records.insert(records.begin() + 2500, eventRecord(-102));
    records.insert(records.begin() + 2600, eventRecord(-4));
    records[10].type = 45;
    QVERIFY(writeRecording(path("iod.ecg"), records));
    DcmExportPatient p;
    // Species −1 leaves p default, that is, with no patient.
    if (species >= 0) {
        p = patientRex();
        p.patientName = QString::fromUtf8("Rüdiger");
        p.ownerLastName = QString::fromUtf8("Müller");
        p.speciesDescription = QString::fromStdString(CDcmWvfPluginOrv::speciesDescriptionOf(species));
        p.breedDescription = "Berner Sennenhund";
        p.weight = "41.5";
    }
    // Clearing the owner's last name leaves a one-component patient name, which is why only these
    // rows accept the retired form.
    if (!complete) {
        p.breedDescription.clear();
        p.weight.clear();
        p.ownerLastName.clear();
        p.ownerFirstName.clear();
        p.birthTs = 0;
    }
    QCOMPARE(exportRecording(path("iod.ecg"), path("iod.dce"), nullptr, p, "1.2.826.0.1.3680043.10.1138.9",
                             "Tierklinik Süd"),
             0);
    // The filter returns true for accepted lines; any other line in the report counts as a
    // problem.
    const DciodvfyReport r = runDciodvfy(path("iod.dce"), [&](const QString& line) {
        return allowed.contains(line.section(" - ", 1))
            || (!complete && line.contains(retiredName) && line.endsWith("Retired Person Name form"));
    });
    QVERIFY(r.started);
    QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join('\n')));
    // The report must name GeneralECG, showing which IOD the object was checked against.
    QVERIFY2(r.text.contains("GeneralECG"), qPrintable(r.text));
}

void TestDcmExport::storedControlCharactersNeverExported_data()
{
    QTest::addColumn<QString>("control"); // left out
    QTest::addColumn<QString>("space");   // stands between words
    QTest::newRow("C0") << QString("\a") << QString("\v");
    QTest::newRow("C1") << QString(QChar(0x9B)) << QString(QChar(0x85));
    QTest::newRow("DEL and tab") << QString(QChar(0x7F)) << QString("\t");
    QTest::newRow("escape and line break") << QString("\x1b") << QString("\r\n");
}

// A patient row holding control characters (as rows stored before texts
// were cleaned may) exports as the file export does it: the object holds
// none of them, and dciodvfy finds no character invalid for its VR, nor any
// other error.
void TestDcmExport::storedControlCharactersNeverExported()
{
    QFETCH(QString, control);
    QFETCH(QString, space);
    // Builds a store holding a patient row, its recording row and the recording file; every text
    // column gets the control character inside a word.
    StoreEnv env;
    const QString rec = "1_1_20190307_230640.ecg";
    QVERIFY(writeRecording(env.path(rec), mitRecording(10)));
    // The breed puts the row's space characters and a quote between two words.
    env.exec("insert into patientTable (extId, patientName, ownerFirst, ownerLast, species, sex, birthdate, "
             "breed, weight, weightUnit) values (?, ?, ?, ?, 2, 1, 1551744000, ?, 12.5, 0)",
             {"P" + control + "-17", "Ros" + control + "si", "An" + control + "na", "Kel" + control + "ler",
              "Beagle" + space + "\"mix"});
    const int patientId = env.value("select max(patientId) from patientTable").toInt();
    env.exec("insert into ecgTable (patientId, fileName, pacsStudyUuid) values (?, ?, ?)",
             {patientId, rec, "1.2.826.0.1.3680043.10.1138." + control + "13"});
    DcmExportPatient patient;
    // loadExportPatient returns the stored texts as they are, control character included, so the
    // cleaning has to happen during export.
    QVERIFY(loadExportPatient(env.database(), rec, patient));
    QCOMPARE(patient.patientName, "Ros" + control + "si");
    CDcmFile dcm;
    dcm.setPatient(patient);
    dcm.studyInstanceUid = env.value("select pacsStudyUuid from ecgTable").toString();
    // ecgToDicomConversion returns false on success. The institution name also carries the control
    // character and the space.
    QVERIFY(!dcm.ecgToDicomConversion(env.path(rec), path("stored.dce"), "Tier" + control + "klinik" + space + "Süd"));

    const DciodvfyReport r = runDciodvfy(path("stored.dce"), [](const QString& line) {
        // Only the missing Study ID is accepted here.
        return line.contains("Missing attribute or value that would be needed to build DICOMDIR - Study ID");
    });
    QVERIFY(r.started);
    QVERIFY2(!r.text.contains("Character invalid"), qPrintable(r.text));
    QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join('\n')));

    const PydicomView v = readWithPydicom(path("stored.dce"));
    QVERIFY2(v.ok, v.err.constData());
    // Control characters are dropped, not replaced: Ros, control, si becomes Rossi.
    QCOMPARE(v.json["PatientName"].toString(), QString("Keller^Rossi"));
    QCOMPARE(v.json["ResponsiblePerson"].toString(), QString("Keller^Anna"));
    QCOMPARE(v.json["PatientID"].toString(), QString("P-17"));
    // Each space character becomes one space, so a carriage return followed by a line feed gives
    // two spaces.
    QCOMPARE(v.json["PatientBreedDescription"].toString(), QString(space.size() == 1 ? "Beagle \"mix" : "Beagle  \"mix"));
    QCOMPARE(v.json["InstitutionName"].toString(),
             QString::fromUtf8(space.size() == 1 ? "Tierklinik Süd" : "Tierklinik  Süd"));
    // The UID read from the row loses its control character as well.
    QCOMPARE(v.json["StudyInstanceUID"].toString(), QString("1.2.826.0.1.3680043.10.1138.13"));
}

void TestDcmExport::recordingWithoutSamples()
{
    QVERIFY(writeRecording(path("events.ecg"), {eventRecord(-1), eventRecord(-102)}));
    CDcmWvfOrv waveform;
    CDcmWvfPluginOrv plugin(1, "Animal Clinic", "0.0.0");
    // Conversion succeeds even when the recording has no samples.
    QCOMPARE(waveform.convertOrv2Dcm(&plugin, path("events.ecg").toStdString(), patientRex().params("1.2.3")), 0);
    WvfMplxGroup* group = waveform.getMultiplexGroup(1);
    QVERIFY(group);
    QCOMPARE(int(group->getNumberOfChannels()), 6);
    // The six channels exist but hold no samples.
    QCOMPARE(group->getChannel(1)->getNumberOfSamples(), Uint32(0));
    // With no sample for them to follow, neither event becomes an annotation.
    QCOMPARE(waveform.getAnnotationModule()->getNumberOfAnnotationItems(), Uint32(0));
}

void TestDcmExport::failuresGiveTheirCode()
{
    CDcmWvfPluginOrv plugin(1, "Animal Clinic", "0.0.0");
    // A null waveform or plugin pointer is refused with DCM_ERR_NO_OBJECT.
    QCOMPARE(plugin.convertOrv2Dcm(nullptr, path("x.ecg").toStdString(), patientRex().params("1.2.3")),
             int(DCM_ERR_NO_OBJECT));
    CDcmWvfOrv waveform;
    QCOMPARE(waveform.convertOrv2Dcm(nullptr, path("x.ecg").toStdString(), patientRex().params("1.2.3")),
             int(DCM_ERR_NO_OBJECT));
    // A missing recording gives DCM_ERR_OPEN_FILE and a last-error text, and the attempt does not
    // create the file.
    QCOMPARE(waveform.convertOrv2Dcm(&plugin, path("missing.ecg").toStdString(), patientRex().params("1.2.3")),
             int(DCM_ERR_OPEN_FILE));
    QVERIFY(!waveform.getLastError().empty());
    QVERIFY(!QFile::exists(path("missing.ecg")));

    // a folder that can't be written
    QVERIFY(writeRecording(path("ok.ecg"), {sample(1, 2)}));
    // Recordings are made owner-only; the other user of the scope must still read this one.
    QVERIFY(QFile::setPermissions(path("ok.ecg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QDir(m_files.path()).mkdir("locked");
    std::string error;
    {
        // Inside the scope the folder can't be written; the slot is skipped where the scope can't
        // take effect.
        ReadOnlyScope scope(path("locked"), QString());
        if (!scope.works())
            QSKIP("permissions do not hold here");
        const int code = exportRecording(path("ok.ecg"), path("locked/ok.dce"), &error);
        // The write failure must come back as DCM_ERR_SAVE_FILE, with the error text shown as the
        // message.
        QVERIFY2(code == int(DCM_ERR_SAVE_FILE), error.c_str());
    }
    QVERIFY(!error.empty());
    // No partial object is left behind.
    QVERIFY(!QFile::exists(path("locked/ok.dce")));
}

// The export never opens the recording for writing: a read-only recording
// exports, and its bytes stay as they were.
void TestDcmExport::recordingIsOnlyRead()
{
    QVERIFY(writeRecording(path("ro.ecg"), {sample(1, 2, 1), eventRecord(-1), sample(2, 3)}));
    const QByteArray before = readFileBytes(path("ro.ecg"));
    QDir(m_files.path()).mkdir("out");
    ::chmod(QFile::encodeName(path("out")).constData(), 0777);
    {
        // An empty folder argument locks only the recording file.
        ReadOnlyScope scope(QString(), path("ro.ecg"));
        if (!scope.works())
            QSKIP("permissions do not hold here");
        QCOMPARE(exportRecording(path("ro.ecg"), path("out/ro.dce")), 0);
    }
    // The recording's bytes must be unchanged.
    QCOMPARE(readFileBytes(path("ro.ecg")), before);
}

void TestDcmExport::entryPointReportsFailure()
{
    QVERIFY(writeRecording(path("entry.ecg"), {sample(1, 2), sample(2, 3)}));
    // Study, breed and weight are set directly on the file object, with no patient.
    CDcmFile file;
    file.studyInstanceUid = "1.2.826.0.1.3680043.10.1138.11";
    file.breedDescription = "Beagle";
    file.weight = "9";
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    // ecgToDicomConversion returns false on success and true on failure, so this export works and
    // the next one fails.
    QVERIFY(!file.ecgToDicomConversion(path("entry.ecg"), path("entry.dce"), "Animal Clinic"));
    QVERIFY(QFile::exists(path("entry.dce")));
    QVERIFY(file.ecgToDicomConversion(path("nothing.ecg"), path("nothing.dce"), "Animal Clinic"));
    QVERIFY(!QFile::exists(path("nothing.dce")));
    // The failure code reaches the error log through g_pDebugLog.
    QVERIFY(errors.text().contains("ecgToDicomConversion1 returned err=9916"));
}


namespace {
// The three UIDs that give an exported object its identity.
struct ObjectUids
{
    QString series;
    QString instance;
    QString mediaInstance; // the meta header's
};

// Reads the three UIDs back from a written file; the meta header's copy must equal the dataset's
// SOP Instance UID.
ObjectUids uidsOf(const QString& dcePath)
{
    return {dicomrig::valueOf(dcePath, DCM_SeriesInstanceUID), dicomrig::valueOf(dcePath, DCM_SOPInstanceUID),
            dicomrig::valueOf(dcePath, DCM_MediaStorageSOPInstanceUID)};
}
} // namespace

void TestDcmExport::identityFollowsContent_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sameObject");
    // An empty change exports the same recording twice.
    QTest::newRow("nothing, exported again") << "" << true;
    // The send writes the program's version, the export "0.0.0": one object.
    QTest::newRow("another program version") << "version" << true;
    QTest::newRow("patient renamed") << "name" << false;
    QTest::newRow("another patient") << "patient" << false;
    QTest::newRow("weight") << "weight" << false;
    QTest::newRow("another study") << "study" << false;
    QTest::newRow("one sample") << "sample" << false;
    QTest::newRow("institution") << "institution" << false;
}

// The Series and SOP Instance UIDs follow from what the object says: the
// same recording in the same state is the same object, whenever it is made;
// anything it says differently makes a new one.
void TestDcmExport::identityFollowsContent()
{
    QFETCH(QString, change);
    QFETCH(bool, sameObject);

    std::vector<EcgFileRecord> records;
    for (int i = 0; i < 1500; ++i)
        records.push_back(sample(float(i % 70) * 0.1f, float(i % 50) * 0.2f, i % 400 == 100 ? 1 : 0));
    QVERIFY(writeRecording(path("identity.ecg"), records));
    const QString study = "1.2.826.0.1.3680043.10.1138.7";
    // Builds and saves one object from identity.ecg. A nonzero conversion code is returned
    // unchanged; otherwise the save's result is returned.
    auto make = [&](const QString& dce, const DcmExportPatient& patient, const QString& studyUid,
                    const std::string& version, const std::string& institution) {
        CDcmWvfOrv waveform;
        CDcmWvfPluginOrv plugin(1, institution, version);
        int code = waveform.convertOrv2Dcm(&plugin, path("identity.ecg").toStdString(), patient.params(studyUid));
        return code == 0 ? waveform.saveDcmFile(dce.toStdString()) : code;
    };
    QCOMPARE(make(path("first.dce"), patientRex(), study, "0.0.0", "Animal Clinic"), 0);

    DcmExportPatient patient = patientRex();
    QString studyUid = study;
    std::string version = "0.0.0";
    std::string institution = "Animal Clinic";
    // Exactly one input differs from the first object, chosen by the row.
    if (change == "version")
        version = "8.0.2 build: 078";
    else if (change == "name")
        patient.patientName = "Rexy";
    else if (change == "patient")
        patient.patientId = "P-18";
    else if (change == "weight")
        patient.weight = "12.6";
    else if (change == "study")
        studyUid = study + ".1";
    else if (change == "institution")
        institution = "Animal Hospital";
    else if (change == "sample") {
        // One lead unit more is 5.6 steps, so the stored sample really changes.
        records[700].leadII += 1.0f;
        QVERIFY(writeRecording(path("identity.ecg"), records));
    }
    QCOMPARE(make(path("second.dce"), patient, studyUid, version, institution), 0);

    const ObjectUids first = uidsOf(path("first.dce"));
    const ObjectUids second = uidsOf(path("second.dce"));
    // Both objects must have well-formed UUID-derived UIDs, with series and instance distinct.
    for (const ObjectUids& uids : {first, second}) {
        // UUID-derived UIDs: 2.25 and the UUID as one number.
        QVERIFY2(uids.instance.startsWith("2.25.") && isValidDicomUid(uids.instance), qPrintable(uids.instance));
        QVERIFY2(uids.series.startsWith("2.25.") && isValidDicomUid(uids.series), qPrintable(uids.series));
        QVERIFY(uids.series != uids.instance);
        QCOMPARE(uids.mediaInstance, uids.instance);
    }
    if (sameObject) {
        QCOMPARE(second.instance, first.instance);
        QCOMPARE(second.series, first.series);
    } else {
        QVERIFY(second.instance != first.instance);
        QVERIFY(second.series != first.series);
    }
}

// What says who wrote the object and when is no content; everything else is.
void TestDcmExport::writerIsNoContent()
{
    QVERIFY(writeRecording(path("writer.ecg"), {sample(1, 2), sample(2, 3), sample(3, 4)}));
    QCOMPARE(exportRecording(path("writer.ecg"), path("writer.dce")), 0);
    DcmFileFormat file;
    QVERIFY(file.loadFile(QFile::encodeName(path("writer.dce")).constData()).good());
    DcmDataset& ds = *file.getDataset();
    // A 32-byte digest of the dataset's content.
    const QByteArray digest = DcmObjectIdentity::contentDigest(ds);
    QCOMPARE(digest.size(), 32);
    // Each write changes ds in place and the digest is taken again. The changes pile up, so the
    // digest must hold with all seven changed together.
    for (const auto& [tag, value] : std::vector<std::pair<DcmTagKey, const char*>>{
             {DCM_SOPInstanceUID, "1.2.3.4"},
             {DCM_SeriesInstanceUID, "1.2.3.5"},
             {DCM_InstanceCreationDate, "20300101"},
             {DCM_InstanceCreationTime, "101010"},
             {DCM_InstanceCreatorUID, "1.2.3.6"},
             {DCM_ManufacturerModelName, "Yarlo Malvorant 9.9.9"},
             {DCM_SoftwareVersions, "9.9.9"}}) {
        QVERIFY(ds.putAndInsertString(tag, value).good());
        QCOMPARE(DcmObjectIdentity::contentDigest(ds), digest);
    }
    // Each of these is changed on a fresh copy of the file, so each change alone must move the
    // digest.
    for (const auto& [tag, value] : std::vector<std::pair<DcmTagKey, const char*>>{
             {DCM_PatientName, "Smith^Rexy"},
             {DCM_StudyInstanceUID, "1.2.3.7"},
             {DCM_Manufacturer, "Someone"},
             {DCM_AccessionNumber, "A1"}}) {
        DcmFileFormat copy(file);
        QVERIFY(copy.getDataset()->putAndInsertString(tag, value).good());
        QVERIFY2(DcmObjectIdentity::contentDigest(*copy.getDataset()) != digest, DcmTag(tag).getTagName());
    }
}

QTEST_GUILESS_MAIN(TestDcmExport)
#include "tst_dcmexport.moc"
