#include "patientman.h"

#include "dbfailure.h"
#include "debuglog.h"
#include "localtime.h"
#include "settingsman.h"
#include "species.h"
#include "sqlexec.h"
#include "sqlutil.h"

#include <QLocale>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>

namespace {

// The weight as the shortest decimal with up to six significant digits, so
// 7 is stored as 7 and a 0.3 kg bird as 0.3, not as the float's binary tail.
double storedWeight(float weight)
{
    return QString::number(double(weight), 'g', 6).toDouble();
}

std::string quoted(const QString& text)
{
    return "'" + text.toStdString() + "'";
}

// A text as the store keeps it: its letters composed (NFC), so that a name
// reads the same whichever way its system wrote an accent.
QString composed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// The texts of a patient as the store keeps them; false (logged) when the
// patient name is blank.
struct StoredTexts
{
    QString name, extId, ownerFirst, ownerLast, breed;

    bool accept(const char* where) const
    {
        if (!CPatientMan::isBlank(name))
            return true;
        debugLogError(std::string(where) + " refused: the patient name is blank");
        return false;
    }
};

StoredTexts storedTexts(const QString& name, const QString& extId, const QString& ownerFirst,
                        const QString& ownerLast, const QString& breed)
{
    return {composed(name), composed(extId), composed(ownerFirst), composed(ownerLast), composed(breed)};
}

} // namespace

bool CPatientMan::isBlank(const QString& name)
{
    return name.trimmed().isEmpty();
}

bool CPatientMan::weightFromText(const QString& text, float& weight)
{
    QString number = text.trimmed();
    weight = 0;
    if (number.isEmpty())
        return true;
    // One decimal comma reads as the point; no thousands separator is taken.
    if (number.count(QLatin1Char(',')) == 1 && !number.contains(QLatin1Char('.')))
        number.replace(QLatin1Char(','), QLatin1Char('.'));
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(number, &ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e6)
        return false;
    weight = float(value);
    return true;
}

CPatientMan::CPatientMan(QSqlDatabase* database, CSettingsMan* settings, int fromVersion,
                         int toVersion, int applicationType)
    : m_db(database)
    , m_settings(settings)
    , m_applicationType(applicationType)
{
    debugLog(4, "entering CPatientMan constructor _applicationType=" + toStdString(applicationType)
                    + ", fromDbVersion=" + toStdString(fromVersion));
    if (fromVersion == 0) {
        if (!initDatabaseData())
            debugLogError("CPatientMan() unable to write the species and breed lists");
        debugLog(2, "CPatientMan() inserting default patient into DB");
        int id;
        if (applicationType == 0) {
            id = createPatient(QStringLiteral("Patient"), QStringLiteral("PatientId"),
                               QStringLiteral("OwnerFirst"), QStringLiteral("OwnerLast"), 2, 0, 7.0f,
                               0, QStringLiteral("Other"), 1451649600, QString(), QString());
        } else {
            id = createPatient(QStringLiteral("demo"), QStringLiteral("demoId"),
                               QStringLiteral("Jane"), QStringLiteral("Sample"), 3, 0, 7.0f, 0,
                               QStringLiteral("Bombay"), 1451649600, QString(), QString());
        }
        if (id < 0)
            debugLogError("CPatientMan() unable to insert the default patient");
    }
    if (toVersion != fromVersion)
        upgradeDatabaseContent(fromVersion, toVersion);
    if (fromVersion > 0 && !mendBreedNames())
        debugLogError("CPatientMan() unable to mend the breed names");
}

int CPatientMan::createPatient(const QString& patientName, const QString& extId,
                               const QString& ownerFirst, const QString& ownerLast, int species,
                               int sex, float weight, int weightUnit, const QString& breed,
                               std::int64_t birthdate, const QString& pendingStudyUuid,
                               const QString& otherExtIds)
{
    debugLog(4, "CPatientMan::createPatient() called");
    const StoredTexts t = storedTexts(patientName, extId, ownerFirst, ownerLast, breed);
    if (!t.accept("CPatientMan::createPatient()"))
        return -1;
    const std::int64_t now = localTimeStampNow();
    QSqlQuery q(*m_db);
    const bool ok = runQuery(
        q,
        QStringLiteral("insert into patientTable (patientName, species, sex, birthdate, ownerFirst, "
                       "ownerLast, extId, breed, weight, weightUnit, tsLastChanged, "
                       "pendingStudyUuid, otherExtIds) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {t.name, species, sex, qint64(birthdate), t.ownerFirst, t.ownerLast, t.extId, t.breed,
         storedWeight(weight), weightUnit, qint64(now), pendingStudyUuid, otherExtIds},
        "CPatientMan::createPatient()");
    const QVariant newId = ok ? q.lastInsertId() : QVariant();
    if (!ok || !newId.isValid()) {
        logStoreFailure("CPatientMan::createPatient() unable to insert patient patientName="
                        + patientName.toStdString());
        return -1;
    }
    this->patientId = newId.toInt();
    this->patientName = t.name;
    this->extId = t.extId;
    this->ownerFirst = t.ownerFirst;
    this->ownerLast = t.ownerLast;
    this->species = species;
    this->sex = sex;
    this->weight = float(storedWeight(weight));
    this->weightUnit = weightUnit;
    this->breed = t.breed;
    this->birthdate = birthdate;
    this->pendingStudyUuid = pendingStudyUuid;
    this->otherExtIds = otherExtIds;
    this->tsLastChanged = now;
    rememberCurrent();
    getSpeciesBreedInfo();
    debugLog(2, "CPatientMan::createPatient() patientId=" + toStdString(this->patientId));
    return this->patientId;
}

bool CPatientMan::updatePatient(int patientId, const QString& patientName, const QString& extId,
                                const QString& ownerFirst, const QString& ownerLast, int species,
                                int sex, float weight, int weightUnit, const QString& breed,
                                std::int64_t birthdate)
{
    debugLog(4, "CPatientMan::updatePatient() called, patientId=" + toStdString(patientId));
    const StoredTexts t = storedTexts(patientName, extId, ownerFirst, ownerLast, breed);
    if (!t.accept("CPatientMan::updatePatient()"))
        return false;
    QSqlQuery q(*m_db);
    const bool ok = runQuery(
        q,
        QStringLiteral("update patientTable set patientName=?, species=?, sex=?, birthdate=?, "
                       "ownerFirst=?, ownerLast=?, extId=?, breed=?, weight=?, weightUnit=?, "
                       "tsLastChanged=? where patientId=?"),
        {t.name, species, sex, qint64(birthdate), t.ownerFirst, t.ownerLast, t.extId, t.breed,
         storedWeight(weight), weightUnit, qint64(localTimeStampNow()), patientId},
        "CPatientMan::updatePatient()");
    if (!ok || q.numRowsAffected() != 1) {
        logStoreFailure("CPatientMan::updatePatient() unable to update patient, patientId="
                        + toStdString(patientId));
        return false;
    }
    // The whole row, so the pending study UID and other ids are the ones of
    // this patient even when another patient was current before.
    return loadPatient(patientId);
}

// The columns every patient row has, in this order, from column `first` on.
static const QString kPatientColumns = QStringLiteral(
    "patientName, ownerFirst, ownerLast, extId, species, sex, birthdate, breed, weight, weightUnit");

static void readPatientColumns(const QSqlQuery& q, int first, PatientRecord& out)
{
    out.name = q.value(first).toString();
    out.ownerFirst = q.value(first + 1).toString();
    out.ownerLast = q.value(first + 2).toString();
    out.extId = q.value(first + 3).toString();
    out.species = q.value(first + 4).toInt();
    out.sex = q.value(first + 5).toInt();
    out.birthdate = q.value(first + 6).toLongLong();
    out.breed = q.value(first + 7).toString();
    out.weight = q.value(first + 8);
    out.weightUnit = q.value(first + 9).toInt();
}

RowRead readPatientRecord(const QSqlDatabase& db, int patientId, PatientRecord& out, const char* where)
{
    QSqlQuery q(db);
    if (!runQuery(q,
                  QStringLiteral("select ") + kPatientColumns
                      + QStringLiteral(", tsLastChanged, pendingStudyUuid, otherExtIds "
                                       "from patientTable where patientId=?"),
                  {patientId}, where))
        return RowRead::Failed;
    if (!q.next())
        return RowRead::Missing;
    readPatientColumns(q, 0, out);
    out.tsLastChanged = q.value(10).toLongLong();
    out.pendingStudyUuid = q.value(11).toString();
    out.otherExtIds = q.value(12).toString();
    return RowRead::Found;
}

bool CPatientMan::loadPatient(int patientId)
{
    debugLog(4, "CPatientMan::loadPatient() called, patientId=" + toStdString(patientId));
    PatientRecord row;
    if (readPatientRecord(*m_db, patientId, row, "CPatientMan::loadPatient()") != RowRead::Found) {
        debugLogError("CPatientMan::loadPatient() unable to find patient record, patientId="
                      + toStdString(patientId));
        return false;
    }
    this->patientId = patientId;
    patientName = row.name;
    ownerFirst = row.ownerFirst;
    ownerLast = row.ownerLast;
    extId = row.extId;
    species = row.species;
    sex = row.sex;
    birthdate = row.birthdate;
    breed = row.breed;
    weight = float(row.weight.toDouble());
    weightUnit = row.weightUnit;
    tsLastChanged = row.tsLastChanged;
    pendingStudyUuid = row.pendingStudyUuid;
    otherExtIds = row.otherExtIds;
    rememberCurrent();
    getSpeciesBreedInfo();
    return true;
}

bool CPatientMan::deletePatient(int patientId)
{
    debugLog(4, "CPatientMan::deletePatient() called, patientId=" + toStdString(patientId));
    QSqlQuery q(*m_db);
    const bool deleted = runQuery(q, QStringLiteral("delete from patientTable where patientId=?"),
                                  {patientId}, "CPatientMan::deletePatient()");
    if (!deleted)
        return false;
    const bool removed = q.numRowsAffected() > 0;
    if (patientId != this->patientId)
        return removed;

    QSqlQuery next(*m_db);
    const bool found = runQuery(next,
                                QStringLiteral("select patientId from patientTable "
                                               "order by tsLastChanged desc, patientId desc limit 1"),
                                {}, "CPatientMan::deletePatient()")
        && next.next();
    const int nextId = found ? next.value(0).toInt() : -1;
    // Finished before anything is written: a read left open on the window's
    // connection makes its writes fail once another connection commits.
    next.finish();
    if (found && loadPatient(nextId))
        return true;
    // Nothing to move to: no deleted patient may stay current.
    clearCurrent();
    rememberCurrent();
    return false;
}

bool CPatientMan::DcmRow::lacksName() const
{
    return isBlank(name);
}

bool CPatientMan::readDcmRow(int selectedIdx, bool isMwmTable, DcmRow& out)
{
    QSqlQuery row(*m_db);
    const QString table = isMwmTable ? QStringLiteral("worklistTable") : QStringLiteral("pacsTable");
    if (!runQuery(row,
                  QStringLiteral("select ") + kPatientColumns
                      + QStringLiteral(", otherExtIds, tsStudy, sUuid from ") + table
                      + QStringLiteral(" where idx=?"),
                  {selectedIdx}, "CPatientMan::readDcmRow()")
        || !row.next()) {
        debugLogError("CPatientMan::readDcmRow() no row selectedIdx=" + toStdString(selectedIdx));
        return false;
    }
    readPatientColumns(row, 0, out);
    // Not said in full: stored so, never as "other".
    if (row.value(5).isNull())
        out.sex = kSexNotSpecified;
    out.otherExtIds = row.value(10).toString();
    out.tsStudy = row.value(11).toLongLong();
    out.studyUid = row.value(12).toString();
    row.finish();
    return true;
}

bool CPatientMan::adoptDcmRow(int patientId, const DcmRow& row, bool isMwmTable)
{
    QSqlQuery update(*m_db);
    // Only a worklist entry announces the study of the next recording; a
    // PACS study is already stored and must not become pending.
    const bool ok = isMwmTable
        ? runQuery(update,
                   QStringLiteral("update patientTable set pendingStudyUuid=?, otherExtIds=?, "
                                  "tsLastChanged=? where patientId=?"),
                   {row.studyUid, row.otherExtIds, qint64(localTimeStampNow()), patientId},
                   "CPatientMan::adoptDcmRow()")
        : runQuery(update,
                   QStringLiteral("update patientTable set otherExtIds=?, tsLastChanged=? "
                                  "where patientId=?"),
                   {row.otherExtIds, qint64(localTimeStampNow()), patientId}, "CPatientMan::adoptDcmRow()");
    return ok && loadPatient(patientId);
}

bool CPatientMan::fillUnknownDetails(int patientId, const PatientRecord& known, QStringList* taken)
{
    const char* const where = "CPatientMan::fillUnknownDetails()";
    QStringList took;
    if (taken)
        taken->clear();
    PatientRecord p;
    if (readPatientRecord(*m_db, patientId, p, where) != RowRead::Found) {
        logStoreFailure(std::string(where) + " no patient with patientId=" + toStdString(patientId));
        return false;
    }
    if (p.species == 0 && known.species > 0) {
        p.species = known.species;
        took << QStringLiteral("species");
    }
    if (p.breed.trimmed().isEmpty() && !known.breed.isEmpty() && known.species > 0 && p.species == known.species) {
        p.breed = known.breed;
        took << QStringLiteral("breed");
    }
    // A sex the patient holds is one of the four; "Unknown" (0) and "Not
    // Specified" (5) say none, whoever stored them.
    if ((p.sex < 1 || p.sex > 4) && known.sex >= 1 && known.sex <= 4) {
        p.sex = known.sex;
        took << QStringLiteral("sex");
    }
    if (p.birthdate <= 0 && known.birthdate > 0) {
        p.birthdate = known.birthdate;
        took << QStringLiteral("birth date");
    }
    bool weightKnown = false;
    const double weight = p.weight.toDouble(&weightKnown);
    const double kilograms = known.weight.toDouble();
    QVariant newWeight = p.weight;
    if (!(weightKnown && weight > 0) && kilograms > 0) {
        // Pounds for a patient weighed in pounds.
        newWeight = storedWeight(float(p.weightUnit == 1 ? kilograms / 0.453592 : kilograms));
        took << QStringLiteral("weight");
    }
    if (p.ownerFirst.trimmed().isEmpty() && !known.ownerFirst.isEmpty()) {
        p.ownerFirst = known.ownerFirst;
        took << QStringLiteral("owner's first name");
    }
    if (took.isEmpty())
        return true;
    QSqlQuery q(*m_db);
    if (!runQuery(q,
                  QStringLiteral("update patientTable set species=?, breed=?, sex=?, birthdate=?, weight=?, "
                                 "ownerFirst=?, tsLastChanged=? where patientId=?"),
                  {p.species, p.breed, p.sex, qint64(p.birthdate), newWeight, p.ownerFirst,
                   qint64(localTimeStampNow()), patientId},
                  where)
        || q.numRowsAffected() != 1) {
        logStoreFailure(std::string(where) + " unable to update patient, patientId=" + toStdString(patientId));
        return false;
    }
    debugLog(2, std::string(where) + " patientId=" + toStdString(patientId) + " took "
                    + took.join(QStringLiteral(", ")).toStdString());
    if (taken)
        *taken = took;
    // The current patient's fields follow its row.
    if (patientId == this->patientId)
        loadPatient(patientId);
    return true;
}

int CPatientMan::findPatient(const QString& extId, const QString& name, const QString& ownerFirst,
                             const QString& ownerLast)
{
    // Compared composed: a patient stored before names were kept composed
    // is still the one a DICOM entry or object names.
    QSqlQuery find(*m_db);
    if (!runQuery(find,
                  QStringLiteral("select patientId, composed(ownerFirst) from patientTable where composed(extId)=? "
                                 "and composed(patientName)=? and composed(ownerLast)=? order by patientId"),
                  {composed(extId), composed(name), composed(ownerLast)}, "CPatientMan::findPatient()"))
        return -1;
    // A peer may leave the owner's first name out (one it does not index),
    // a user may not have typed it: left out on either side, it is no
    // mismatch. Equal names on all four still decide first.
    const QString first = composed(ownerFirst);
    const bool firstSaid = !isBlank(first);
    QList<int> agreeing;
    while (find.next()) {
        const int id = find.value(0).toInt();
        const QString storedFirst = find.value(1).toString();
        if (storedFirst == first)
            return id;
        if (!firstSaid || isBlank(storedFirst))
            agreeing << id;
    }
    if (agreeing.size() == 1)
        return agreeing.first();
    if (agreeing.size() > 1) {
        QStringList ids;
        for (const int id : std::as_const(agreeing))
            ids << QString::number(id);
        debugLog(1, "CPatientMan::findPatient() extId=" + extId.toStdString() + ": patients "
                        + ids.join(QStringLiteral(", ")).toStdString()
                        + " differ only in an owner's first name one side did not say; none is taken");
    }
    return 0;
}

int CPatientMan::createPatientfromDcm(int selectedIdx, bool isMwmTable, QString& studyUid,
                                      std::int64_t& tsStudy, int recordedSpecies)
{
    studyUid.clear();
    debugLog(4, "CPatientMan::createPatientfromDcm() selectedIdx=" + toStdString(selectedIdx)
                    + ", isMwmTable=" + (isMwmTable ? "true" : "false"));
    DcmRow row;
    if (!readDcmRow(selectedIdx, isMwmTable, row))
        return -1;
    // The recording's species stands where the entry names none, as it does
    // in the object sent for it.
    if (row.species == 0)
        row.species = recordedSpecies;
    tsStudy = row.tsStudy;
    studyUid = row.studyUid;

    const int found = findPatient(row.extId, row.name, row.ownerFirst, row.ownerLast);
    if (found < 0)
        return -1;
    if (found > 0)
        return adoptDcmRow(found, row, isMwmTable) ? found : -1;
    return createPatient(row.name, row.extId, row.ownerFirst, row.ownerLast, row.species, row.sex,
                         float(row.weight.toDouble()), row.weightUnit, row.breed, row.birthdate, isMwmTable ? studyUid : QString(),
                         row.otherExtIds);
}

void CPatientMan::getSpeciesBreedInfo()
{
    QSqlQuery q(*m_db);
    if (!runQuery(q, QStringLiteral("select species, hasBreedList from speciesTable where id=?"),
                  {species}, "CPatientMan::getSpeciesBreedInfo()")
        || !q.next()) {
        // No name or breed position of the patient shown before may stay.
        speciesName.clear();
        breedListIdx = -1;
        return;
    }
    speciesName = q.value(0).toString();
    breedListIdx = -1;
    if (q.value(1).toInt() != 0) {
        breedListIdx = 0;
        bool found = false;
        const int count = countQuery(
            QStringLiteral("select count(*) from breedTable where speciesId=? and breed<?"),
            {species, breed}, "CPatientMan::getSpeciesBreedInfo()", found);
        if (found)
            breedListIdx = count;
    }
}

int CPatientMan::speciesIdOfName(int notFound, const char* where)
{
    QSqlQuery q(*m_db);
    int result = notFound;
    if (runQuery(q, QStringLiteral("select id from speciesTable where species=?"), {speciesName},
                 where)
        && q.next()) {
        result = q.value(0).toInt();
    }
    debugLog(4, std::string(where) + " returns basePos=" + toStdString(result));
    return result;
}

int CPatientMan::getSpeciesId()
{
    return speciesIdOfName(-1, "CPatientMan::getSpeciesId()");
}

int CPatientMan::getSpeciesIdByName()
{
    return speciesIdOfName(0, "CPatientMan::getSpeciesIdByName()");
}

int CPatientMan::getSpeciesListIdx()
{
    bool found = false;
    int result = countQuery(QStringLiteral("select count(*) from speciesTable where species<?"),
                            {speciesName}, "CPatientMan::getSpeciesListIdx()", found);
    if (!found)
        result = 0;
    debugLog(4, "CPatientMan::getSpeciesListIdx() returns basePos=" + toStdString(result));
    return result;
}

int CPatientMan::getBreedListIdx()
{
    const int speciesId = getSpeciesId();
    bool found = false;
    int result = countQuery(
        QStringLiteral("select count(*) from breedTable where breed<? and speciesId=?"),
        {breed, speciesId}, "CPatientMan::getBreedListIdx()", found);
    if (!found)
        result = -1;
    debugLog(4, "CPatientMan::getBreedListIdx() returns basePos=" + toStdString(result));
    return result;
}

QString CPatientMan::getFirstBreedOfSpecies(int speciesId)
{
    QSqlQuery q(*m_db);
    QString result;
    if (runQuery(q,
                 QStringLiteral("select breed from breedTable where speciesId=? "
                                "order by id limit 1"),
                 {speciesId}, "CPatientMan::getFirstBreedOfSpecies()")
        && q.next()) {
        result = q.value(0).toString();
    }
    debugLog(4, "CPatientMan::getFirstBreedOfSpecies() returns " + result.toStdString());
    return result;
}

int CPatientMan::getCurrentModelIndex()
{
    // Counts the rows listed before the current patient. The list shows only
    // patients whose species exists (its view joins speciesTable).
    bool found = false;
    int result = countQuery(
        QStringLiteral("select count(*) from patientTable t1 join speciesTable t2 "
                       "on t1.species=t2.id where t1.patientName<? collate nocase "
                       "or (t1.patientName=? collate nocase and (t1.extId<? "
                       "or (t1.extId=? and t1.patientId<?)))"),
        {patientName, patientName, extId, extId, patientId}, "CPatientMan::getCurrentModelIndex()",
        found);
    if (!found)
        result = 0;
    debugLog(4, "CPatientMan::getCurrentModelIndex() returns " + toStdString(result)
                    + " for patientName=" + quoted(patientName));
    return result;
}

bool CPatientMan::upgradeDatabaseContent(int fromVersion, int toVersion)
{
    debugLog(4, "CPatientMan::upgradeDatabaseContent() fromDbVersion=" + toStdString(fromVersion)
                    + ", toDbVersion=" + toStdString(toVersion));
    return true;
}

bool CPatientMan::initDatabaseData()
{
    debugLog(4, "CPatientMan::initDatabaseData() started");
    CDbTransaction transaction(*m_db);
    if (!transaction.isActive())
        return false;
    QSqlQuery q(*m_db);
    for (const SpeciesRow& row : speciesRows(m_applicationType)) {
        if (!runQuery(q,
                      QStringLiteral("insert into speciesTable (id, species, hasBreedList) "
                                     "values (?, ?, ?)"),
                      {row.id, QString::fromLatin1(row.name), row.hasBreedList},
                      "CPatientMan::initDatabaseData()")) {
            return false; // the guard rolls back: all or nothing
        }
    }
    for (const BreedRow& row : breedRows(m_applicationType)) {
        if (!runQuery(q,
                      QStringLiteral("insert into breedTable (id, speciesId, breed) "
                                     "values (?, ?, ?)"),
                      {row.id, row.speciesId, QString::fromLatin1(row.name)},
                      "CPatientMan::initDatabaseData()")) {
            return false;
        }
    }
    return transaction.commit();
}

bool CPatientMan::mendBreedNames()
{
    const char* const where = "CPatientMan::mendBreedNames()";
    for (const BreedMend& mend : breedMends()) {
        const QString written = QString::fromLatin1(mend.written);
        const QString name = QString::fromLatin1(mend.name);
        // Looked for first: a database opened only for reading is not written.
        bool found = false;
        const int broken = countQuery(
            QStringLiteral("select (select count(*) from breedTable where speciesId=? and breed=?)"
                           " + (select count(*) from patientTable where species=? and breed=?)"),
            {mend.speciesId, written, mend.speciesId, written}, where, found);
        if (!found)
            return false;
        if (broken == 0)
            continue;
        CDbTransaction transaction(*m_db);
        QSqlQuery q(*m_db);
        if (!transaction.isActive()
            || !runQuery(q, QStringLiteral("update breedTable set breed=? where speciesId=? and breed=?"),
                         {name, mend.speciesId, written}, where)
            || !runQuery(q, QStringLiteral("update patientTable set breed=? where species=? and breed=?"),
                         {name, mend.speciesId, written}, where)
            || !transaction.commit())
            return false;
    }
    return true;
}

void CPatientMan::rememberCurrent()
{
    // Stored already: no write (which a busy database would make wait).
    if (!m_settings || (m_settings->patientId == patientId && m_currentIdStored))
        return;
    m_settings->patientId = patientId;
    const DbFailureWatch watch;
    m_currentIdStored = m_settings->saveRows({2});
    if (!m_currentIdStored)
        logWatchedFailure(watch, "CPatientMan unable to save the current patient id=" + toStdString(patientId));
}

void CPatientMan::clearCurrent()
{
    patientId = -1;
    patientName.clear();
    ownerFirst.clear();
    ownerLast.clear();
    extId.clear();
    species = 0;
    speciesName.clear();
    sex = 0;
    weight = 0.0f;
    weightUnit = 0;
    breed.clear();
    birthdate = 0;
    pendingStudyUuid.clear();
    otherExtIds.clear();
    tsLastChanged = 0;
    breedListIdx = -1;
}

int CPatientMan::countQuery(const QString& sql, const QVariantList& values, const char* where,
                            bool& found)
{
    QSqlQuery q(*m_db);
    found = runQuery(q, sql, values, where) && q.next();
    return found ? q.value(0).toInt() : 0;
}
