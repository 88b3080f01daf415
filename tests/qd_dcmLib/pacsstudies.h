#ifndef MALVORANT_TESTS_PACSSTUDIES_H
#define MALVORANT_TESTS_PACSSTUDIES_H

// A PACS of a clinic's size for tests and benchmarks: ECG studies made by the
// program's own export, one object each, written into a folder and stored on
// a peer in one association of DCMTK's storescu.

#include "dcetesthelpers.h"
#include "dicomrig.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace pacsstudies {

inline QString studyUid(int i) { return QStringLiteral("1.2.826.0.1.3680043.10.543.58.") + QString::number(i + 1); }

// Changes the object of study i before it is written.
using Patch = std::function<void(int i, DcmDataset& object)>;

// count studies into folder/studies: patient "Dog<i>" (ID "P-<i>") of
// "Owner<i>^Anna<i>", a male Canine, each recording `seconds` long, with
// its beats marked (which the export writes as annotations) when beats;
// then patched. Empty when written, otherwise why not.
inline QString write(const QString& folder, int count, int seconds = 2, bool beats = false,
                     const Patch& patch = {})
{
    std::vector<EcgFileRecord> records;
    for (int i = 0; i < seconds * 500; ++i)
        records.push_back(dcetest::sample(0.1f * float(i % 50), 0.2f * float(i % 40),
                                          beats && i % 250 == 100 ? 1 : 0));
    const QString ecg = folder + QStringLiteral("/template.ecg");
    const QString dce = folder + QStringLiteral("/template.dce");
    std::string error;
    if (!dcetest::writeRecording(ecg, records) || dcetest::exportRecording(ecg, dce, &error) != 0)
        return QStringLiteral("template not written: ") + QString::fromStdString(error);
    QFile::remove(ecg);
    QDir(folder + QStringLiteral("/studies")).removeRecursively();
    if (!QDir().mkpath(folder + QStringLiteral("/studies")))
        return QStringLiteral("no folder for the studies");
    DcmFileFormat file;
    // Read whole: large values would otherwise be read from the file later.
    if (file.loadFile(dce.toStdString().c_str()).bad() || file.loadAllDataIntoMemory().bad())
        return QStringLiteral("template not read");
    QFile::remove(dce);
    for (int i = 0; i < count; ++i) {
        DcmDataset* ds = file.getDataset();
        const std::string n = std::to_string(i);
        const std::string uid = studyUid(i).toStdString();
        ds->putAndInsertString(DCM_PatientName, ("Owner" + n + "^Dog" + n).c_str());
        ds->putAndInsertString(DCM_PatientID, ("P-" + n).c_str());
        ds->putAndInsertString(DCM_ResponsiblePerson, ("Owner" + n + "^Anna" + n).c_str());
        ds->putAndInsertString(DCM_StudyInstanceUID, uid.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, (uid + ".1").c_str());
        ds->putAndInsertString(DCM_SOPInstanceUID, (uid + ".1.1").c_str());
        ds->putAndInsertString(DCM_AccessionNumber, ("A" + n).c_str());
        if (patch)
            patch(i, *ds);
        const QString path = folder + QStringLiteral("/studies/%1.dce").arg(i);
        if (file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).bad())
            return QStringLiteral("study %1 not written").arg(i);
    }
    return {};
}

// Stores every file of folder/studies on the peer in one association; empty
// when stored, otherwise storescu's last words.
inline QString store(const QString& folder, const QString& aeTitle, quint16 port, int timeoutMs)
{
    QString output;
    const int code = dicomrig::runTool(QStringLiteral("storescu"),
                                       {QStringLiteral("-aet"), QStringLiteral("LOADER"), QStringLiteral("-aec"),
                                        aeTitle, QStringLiteral("+sd"), QStringLiteral("127.0.0.1"),
                                        QString::number(port), folder + QStringLiteral("/studies")},
                                       &output, timeoutMs);
    return code == 0 ? QString() : QStringLiteral("storescu: ") + output.right(2000);
}

// Where Orthanc keeps its storage and index: in memory where the machine
// has it, as its writes of thousands of studies would otherwise wait on the disk.
inline QString orthancParent()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

} // namespace pacsstudies

#endif
