#ifndef MALVORANT_TESTS_CLINICFOLDER_H
#define MALVORANT_TESTS_CLINICFOLDER_H

// A clinic's data folder after its first months, as the last run left it,
// written before the program starts on it: patients with everything the
// form holds, one recording each as a real file with its patient in the
// header, sent to the PACS but for the newest few, and the settings of a
// practice that works with a worklist and a PACS.

#include "appfolders.h"
#include "appharness.h"
#include "dbman.h"
#include "dicomuid.h"
#include "fileecg.h"
#include "fileman.h"
#include "localtime.h"
#include "patientman.h"
#include "settingsman.h"
#include "sqlutil.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <functional>

namespace clinic {

// The patient the lists show first (its name sorts first).
inline const QString kFirstName = QStringLiteral("Abby");

struct Folder
{
    QString dataFolder;         // where the program finds it, ending in '/'
    int patients = 0;           // as written, the first run's demo patient included
    int recordings = 0;
    int firstPatient = -1;      // kFirstName, the patient shown at start
    int firstRecording = -1;    // its recording
    QList<int> waitingForPacs;  // assigned, not sent yet
    QString error;              // why the fill stopped, empty when it did not
};

namespace detail {

inline QString nameOf(int i)
{
    static const QStringList names{"Bella", "Max", "Luna", "Charlie", "Daisy", "Rocky", "Milo",
                                   "Coco", "Lola", "Oscar", "Teddy", QString::fromUtf8("Zoë"),
                                   QString::fromUtf8("Søren"), "O'Brien", QString::fromUtf8("Müller"),
                                   "Kiki", "Nala", "Simba", "Bruno", "Frida"};
    return names[i % names.size()] + QStringLiteral(" %1").arg(i);
}

// A recording of the patient, `seconds` long, in a file of the program's
// own form; false when it could not be written whole.
inline bool writeRecording(const QString& path, const QString& name, const QString& extId,
                           const QString& ownerFirst, const QString& ownerLast, int species, int sex,
                           std::int64_t time, int seconds)
{
    CFileEcg file;
    file.patientName = name.toStdString();
    file.extPatientId = extId.toStdString();
    file.ownerFirstName = ownerFirst.toStdString();
    file.ownerLastName = ownerLast.toStdString();
    file.recordingTime = time;
    file.speciesCode = species;
    file.genderCode = sex;
    if (!file.createFile(QFile::encodeName(path).toStdString()))
        return false;
    for (int i = 0; i < seconds * 500; ++i) {
        const EcgFileRecord record = fileRecordFromStream(AppHarness::sinusSample(i, false));
        if (!file.addData(&record, 1))
            return false;
    }
    return file.close();
}

} // namespace detail

// Writes `count` patients with one recording of two seconds each into the
// data folder the program will open, the newest `waiting` of them not yet
// sent to the PACS; then lets `settings` set the practice's settings, which
// are stored with the first-sorted patient and its recording as the shown ones.
inline Folder fill(int count, int waiting, const std::function<void(CSettingsMan&)>& settings = {})
{
    Folder out;
    AppFolders folders;
    if (!setUpAppFolders(folders)) {
        out.error = QStringLiteral("no data folder");
        return out;
    }
    const QString dataFolder = folders.dataFolder;
    out.dataFolder = dataFolder;
    int from = -1, to = -1;
    CDbMan db(dataFolder, from, to);
    if (!db.isOk()) {
        out.error = db.errorText();
        return out;
    }
    // The first run, as the program makes it.
    CSettingsMan stored(QStringLiteral("MalvorantQml"), db.database(), from, to);
    CPatientMan patientMan(db.database(), &stored, from, to, 1);
    CFileMan fileMan(dataFolder, db.database(), &stored, from, to);

    const int seconds = 2;
    const std::int64_t now = localTimeStampNow();
    CDbTransaction transaction(*db.database());
    QSqlQuery patient(*db.database());
    QSqlQuery recording(*db.database());
    QSqlQuery named(*db.database());
    if (!patient.prepare("insert into patientTable (patientName, extId, ownerFirst, ownerLast, species, sex, "
                         "birthdate, breed, weight, weightUnit, tsLastChanged) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        || !recording.prepare("insert into ecgTable (patientId, ecgTime, fileSize, fileName, tsLastChanged, "
                              "pacsStudyUuid, pacsTs, pacsStatus, sampleCount) values (?, ?, ?, '', ?, ?, ?, ?, ?)")
        || !named.prepare("update ecgTable set fileName=? where ecgId=?")) {
        out.error = patient.lastError().text() + recording.lastError().text() + named.lastError().text();
        return out;
    }
    for (int i = 0; i < count; ++i) {
        const bool first = i == count / 2;
        const QString name = first ? kFirstName : detail::nameOf(i);
        const QString extId = QStringLiteral("P-%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString ownerFirst = QStringLiteral("Owner%1").arg(i % 50);
        const QString ownerLast = QStringLiteral("Family%1").arg(i % 70);
        const int species = 2 + i % 2;
        const int sex = 1 + i % 5;
        // Oldest first: the last ones are the newest.
        const std::int64_t time = now - std::int64_t(count - i) * 3 * 3600;
        for (const QVariant& v : QVariantList{name, extId, ownerFirst, ownerLast, species, sex,
                                              qint64(1262304000) + qint64(i % 3000) * 86400,
                                              species == 2 ? "Beagle" : "Maine Coon", 5 + i % 40, 0,
                                              qint64(time)})
            patient.addBindValue(v);
        if (!patient.exec()) {
            out.error = patient.lastError().text();
            return out;
        }
        const int patientId = patient.lastInsertId().toInt();
        const bool sent = i < count - waiting;
        for (const QVariant& v : QVariantList{patientId, qint64(time), seconds * 500, qint64(time),
                                              makeDicomUid(QString()), sent ? qint64(time + 60) : qint64(0),
                                              sent ? 2 : 1, seconds * 500})
            recording.addBindValue(v);
        if (!recording.exec()) {
            out.error = recording.lastError().text();
            return out;
        }
        const int ecgId = recording.lastInsertId().toInt();
        const QString fileName = CFileMan::makeFileName(patientId, ecgId, time, 1);
        named.addBindValue(fileName);
        named.addBindValue(ecgId);
        if (!named.exec()
            || !detail::writeRecording(dataFolder + fileName, name, extId, ownerFirst, ownerLast, species, sex,
                                       time, seconds)) {
            out.error = QStringLiteral("recording %1 of patient %2 not written").arg(ecgId).arg(patientId);
            return out;
        }
        if (first) {
            out.firstPatient = patientId;
            out.firstRecording = ecgId;
        }
        if (!sent)
            out.waitingForPacs << ecgId;
    }
    patient.finish();
    recording.finish();
    named.finish();
    // What the last searches of the worklist and the PACS answered.
    for (const char* table : {"worklistTable", "pacsTable"}) {
        QSqlQuery answer(*db.database());
        answer.prepare(QStringLiteral("insert into ") + QLatin1String(table) + " (idx, extId, patientName, ownerFirst, ownerLast, species, "
                       "tsStudy, sUuid) values (?, ?, ?, '', 'Earlier', 2, ?, ?)");
        for (int i = 0; i < 5; ++i) {
            for (const QVariant& v : QVariantList{i, QStringLiteral("E-%1").arg(i), detail::nameOf(i),
                                                  qint64(now - 86400 - i * 600), makeDicomUid(QString())})
                answer.addBindValue(v);
            if (!answer.exec()) {
                out.error = answer.lastError().text();
                return out;
            }
        }
    }
    if (!transaction.commit()) {
        out.error = db.database()->lastError().text();
        return out;
    }
    stored.patientId = out.firstPatient;
    stored.fileId = out.firstRecording;
    if (settings)
        settings(stored);
    if (!stored.saveSettings(0x1FF)) {
        out.error = QStringLiteral("the settings could not be stored");
        return out;
    }
    QSqlQuery counts(*db.database());
    if (counts.exec("select (select count(*) from patientTable), (select count(*) from ecgTable)") && counts.next()) {
        out.patients = counts.value(0).toInt();
        out.recordings = counts.value(1).toInt();
    }
    return out;
}

} // namespace clinic

#endif
