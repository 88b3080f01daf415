/*
 * Turns the answers of a DICOM worklist or PACS find into rows of worklistTable or pacsTable.
 * runDcmQueryJob runs the find, and replaceRows then swaps the table's rows for the answers in one
 * transaction. For a PACS list, fillStudyDetails reads the listed studies back in screen order and
 * asks the PACS for their patient details kDetailBatch at a time, writing each batch with
 * updateDetails. The DcmQueryValues helpers turn answer texts into column values or NULL, and
 * bindDetails binds five of them by position, so the insert and the update must name those columns
 * in the same order. Failures come back as a result code with errorText and a DcmFailure.
 */
#include "dcmquerytable.h"

#include "dcmjobcancel.h"
#include "dcmvalues.h"
#include "dcmwvfpluginorv.h"
#include "debuglog.h"
#include "fileecg.h"
#include "localtime.h"
#include "sqlutil.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <set>
#include <vector>
#include <cstdlib>
#include <cmath>
#include <algorithm>

namespace DcmQueryValues {

std::int64_t timeStamp(const std::string& dateTime)
{
    // Fewer than eight characters cannot hold the date part, so 0 is given without reading a time.
    if (dateTime.size() < 8)
        return 0;
    std::string time;
    // Only digits right after the eighth character count, at most six: "1230" after the date gives
    // "1230", padded below to "123000"; a separator right after the date leaves the time "000000".
    for (size_t i = 8; i < dateTime.size() && time.size() < 6; ++i) {
        if (dateTime[i] < '0' || dateTime[i] > '9')
            break;
        time += dateTime[i];
    }
    time.resize(6, '0');
    const std::int64_t seconds = CFileEcg::utcSecondsOf(dateTime.substr(0, 8) + time);
    // Any result that is not positive becomes 0, the one value callers take as no time.
    return seconds > 0 ? seconds : 0;
}

std::int64_t birthDate(const std::string& text)
{
    const std::string date = DcmValues::date(text);
    // The timeStamp test refuses a date giving no positive seconds before its characters 0-3, 4-5
    // and 6-7 are read as year, month and day.
    if (date.empty() || timeStamp(date) <= 0)
        return 0;
    return birthDateStamp(std::atoi(date.substr(0, 4).c_str()), std::atoi(date.substr(4, 2).c_str()),
                          std::atoi(date.substr(6, 2).c_str()));
}

int speciesNumber(const std::string& species)
{
    // The species number is the 1-based position in this list, so the order is stored data:
    // "canine" gives 2, "Small Mammal" gives 19.
    static const char* const names[] = {"equine", "canine", "feline", "other", "Alpaca",
                                        "Avian", "Cow", "Ferret", "Goat", "GuineaPig",
                                        "Lizard", "Llama", "Porcine", "Primate", "Rabbit",
                                        "Reptile", "Rodent", "Sheep", "Small Mammal", "Snake"};
    // ASCII case folding only: the process locale must not change the match.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The bound 20 is the list's length; a name added to the list needs it raised.
    for (int i = 0; i < 20; ++i) {
        const std::string name = names[i];
        // Lengths must match first, so only whole names match: "CANINE" gives 2, "canines" gives
        // 0.
        if (name.size() == species.size()
            && std::equal(name.begin(), name.end(), species.begin(),
                          [&](char a, char b) { return lower(a) == lower(b); }))
            return i + 1;
    }
    return 0;
}

double weight(const std::string& text)
{
    const std::optional<double> value = DcmValues::decimalOf(text);
    // A text that is no number, or a negative one, gives 0, which details() treats as no weight.
    if (!value || *value < 0)
        return 0;
    // Narrowed to float; a value beyond float's range turns infinite and is refused here.
    const float single = static_cast<float>(*value);
    if (!std::isfinite(single))
        return 0;
    // Printing the float with six significant digits and reading it back keeps that precision
    // only: "72.123456" becomes 72.1235.
    return QString::number(single, 'g', 6).toDouble();
}

int knownSexNumber(const std::string& sex, const std::string& neutered)
{
    // The import's rule, so that a patient from a list row and one from a
    // file agree; its "not specified" is a sex not said.
    const int code = CDcmWvfPluginOrv::genderCodeOf(sex, neutered);
    // Every other code of genderCodeOf passes through unchanged.
    return code == 5 ? -1 : code;
}

QVariant studyTime(const std::string& dateTime)
{
    const std::int64_t seconds = timeStamp(dateTime);
    // With no time the variant is a null of type LongLong, so the bound column is written NULL.
    return seconds > 0 ? QVariant(qint64(seconds)) : QVariant(QMetaType(QMetaType::LongLong));
}

Details details(const NsCDcmFindScu::TResponseRecord& r)
{
    auto text = [](const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); };
    // Each field not set below stays a null QVariant and is written NULL; ownerFirst is always
    // set, empty when not said.
    Details d;
    if (const int species = speciesNumber(r.species); species > 0)
        d.species = species;
    if (!r.breed.empty())
        d.breed = text(r.breed);
    if (const int sex = knownSexNumber(r.sex, r.sexNeutered); sex >= 0)
        d.sex = sex;
    if (const std::int64_t birth = birthDate(r.birthDate); birth > 0)
        d.birthdate = qint64(birth);
    if (const double kg = weight(r.weight); kg > 0)
        d.weight = kg;
    d.ownerFirst = text(r.ownerFirst);
    return d;
}

}

namespace {

// species, breed, sex, birthdate and weight, in this order, from position first.
void bindDetails(QSqlQuery& query, int first, const DcmQueryValues::Details& d)
{
    // Binds positions first to first+4: replaceRows starts at 8 and updateDetails at 1, matching
    // the column order of their statements.
    for (const QVariant& value : {d.species, d.breed, d.sex, d.birthdate, d.weight})
        query.bindValue(first++, value);
}

}

QString CDcmQueryTable::tableName(bool worklist)
{
    return worklist ? QStringLiteral("worklistTable") : QStringLiteral("pacsTable");
}

int CDcmQueryTable::replaceRows(const QSqlDatabase& db, bool worklist, CDcmFindScu& scu,
                                std::string& errorText)
{
    const QString table = tableName(worklist);
    // Each failure is logged at level 2, sets errorText naming the step and the table, and gives
    // -1.
    auto failed = [&](const std::string& what, const QSqlError& error) {
        errorText = "CDcmQueryTable::replaceRows() " + what + " " + table.toStdString()
            + " failed, error=" + error.text().toStdString();
        debugLog(2, errorText);
        return -1;
    };

    // The delete and the inserts stand or fall together: a failure keeps the
    // rows of the last query that was written whole.
    CDbTransaction transaction(db);
    if (!transaction.isActive())
        return failed("begin on", transaction.beginError());
    QSqlQuery query(db);
    if (!query.exec("delete from " + table))
        return failed("delete from", query.lastError());

    // idx numbers the rows from 0 and, after the loop, is the count returned.
    int idx = 0;
    // Without a first response nothing is inserted: the table is committed empty and 0 is
    // returned.
    if (scu.firstResponse()) {
        if (!query.prepare("insert into " + table
                           + " (idx, extId, tsStudy, patientName, ownerFirst, ownerLast, accno, "
                             "sUuid, species, breed, sex, birthdate, weight, weightUnit) values "
                             "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"))
            return failed("prepare insert into", query.lastError());
        auto text = [](const std::string& s) {
            return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
        };
        NsCDcmFindScu::TResponseRecord r;
        while (scu.nextResponse(&r)) {
            query.bindValue(0, idx);
            query.bindValue(1, text(r.patientId));
            query.bindValue(2, DcmQueryValues::studyTime(r.studyDateTime));
            query.bindValue(3, text(r.patientName));
            query.bindValue(4, text(r.ownerFirst));
            query.bindValue(5, text(r.ownerLast));
            query.bindValue(6, text(r.accessionNumber));
            query.bindValue(7, text(r.studyInstanceUid));
            // What an answer did not say is not known, in both lists.
            bindDetails(query, 8, DcmQueryValues::details(r));
            // One failed insert ends the rewrite before the commit.
            if (!query.exec())
                return failed("insert into", query.lastError());
            ++idx;
        }
    }
    // Ending the prepared statement first leaves no statement active when the transaction commits.
    query.finish();
    if (!transaction.commit())
        return failed("commit on", db.lastError());
    return idx;
}

int CDcmQueryTable::updateDetails(const QSqlDatabase& db, CDcmFindScu& scu, std::string& errorText,
                                  const std::vector<std::string>& asked)
{
    auto failed = [&](const std::string& what, const QSqlError& error) {
        errorText = "CDcmQueryTable::updateDetails() " + what + " pacsTable failed, error="
            + error.text().toStdString();
        // Unlike replaceRows this does not log; fillStudyDetails passes the text on.
        return -1;
    };
    // No response leaves the table untouched and gives 0 without opening a transaction.
    if (!scu.firstResponse())
        return 0;
    CDbTransaction transaction(db);
    if (!transaction.isActive())
        return failed("begin on", transaction.beginError());
    QSqlQuery query(db);
    if (!query.prepare("update pacsTable set ownerFirst=?, species=?, breed=?, sex=?, birthdate=?, "
                       "weight=? where sUuid=?"))
        return failed("prepare update of", query.lastError());
    std::set<std::string> answered;
    NsCDcmFindScu::TResponseRecord r;
    while (scu.nextResponse(&r)) {
        // A record without a study UID can match no row, so it is skipped.
        if (r.studyInstanceUid.empty())
            continue;
        const DcmQueryValues::Details d = DcmQueryValues::details(r);
        query.bindValue(0, d.ownerFirst);
        bindDetails(query, 1, d);
        query.bindValue(6, QString::fromUtf8(r.studyInstanceUid.data(), int(r.studyInstanceUid.size())));
        if (!query.exec())
            return failed("update of", query.lastError());
        // A study counts only when a row was updated and it was asked for; the set counts it once
        // when several records answer for it. Records of studies not asked still update their rows
        // but are not counted.
        if (query.numRowsAffected() > 0
            && (asked.empty() || std::find(asked.begin(), asked.end(), r.studyInstanceUid) != asked.end()))
            answered.insert(r.studyInstanceUid);
    }
    query.finish();
    if (!transaction.commit())
        return failed("commit on", db.lastError());
    return int(answered.size());
}

namespace {

// The studies of the PACS list in the order the list shows them, so the rows
// on screen get their details first.
std::vector<std::string> listedStudies(const QSqlDatabase& db)
{
    std::vector<std::string> uids;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Rows without a study UID are left out; a failed query gives an empty list, so no details are
    // asked.
    if (!query.exec("select sUuid from pacsTable where sUuid<>'' order by patientName COLLATE NOCASE asc, "
                    "extId asc, tsStudy desc, idx asc"))
        return uids;
    while (query.next())
        uids.push_back(query.value(0).toString().toStdString());
    return uids;
}

std::string queryText(const DcmQueryRequest& request)
{
    return "findScu(remoteIp=" + request.host + ", remotePort=" + toStdString(request.port)
        + ", remoteAeTitle=" + request.calledAeTitle + ", localAeTitle=" + request.callingAeTitle
        + ", externalId=" + request.patientId + ")";
}

// The patient details of the listed studies, a batch per query: each answer
// is bounded by the few files the PACS reads for it, so the search goes on
// while it makes progress, however many studies the PACS holds. A PACS
// that answers a list of studies with fewer than asked is no failure: what
// it did not say stays not known, and the fetch reads it from the study.
int fillStudyDetails(const DcmQueryRequest& request, const QSqlDatabase& db, int listed,
                     std::string& errorText, DcmFailure& failure)
{
    const std::vector<std::string> uids = listedStudies(db);
    int asked = 0, read = 0;
    // With 40 studies the batches are 1 to 16, 17 to 32 and 33 to 40, and an error in the last
    // names "33 to 40".
    for (size_t first = 0; first < uids.size(); first += CDcmQueryTable::kDetailBatch) {
        // Cancelling is seen before each batch only; the search then gives DCM_OK with the batches
        // already written kept.
        if (request.cancel && request.cancel->isCancelled())
            break;
        const std::vector<std::string> batch(
            uids.begin() + first,
            uids.begin() + std::min(uids.size(), first + size_t(CDcmQueryTable::kDetailBatch)));
        CDcmFindScu scu(int(batch.size()), request.applicationType);
        scu.setTimeouts(request.acseTimeout, request.dimseTimeout);
        scu.setLimits(request.totalSeconds, request.maxBytes);
        scu.setCancel(request.cancel);
        const int result = scu.getPacsStudyDetails(request.host, request.port, request.calledAeTitle,
                                                   request.callingAeTitle, batch);
        // A result of 1 or more is a failed find: batches written so far stay, and the find's
        // failure and text are passed up.
        if (result >= 1) {
            failure = scu.failure();
            errorText = queryText(request) + " details of studies " + toStdString(int(first) + 1) + " to "
                + toStdString(int(first + batch.size())) + " of " + toStdString(listed) + " returned "
                + scu.getLastError();
            return result;
        }
        std::string tableError;
        const int answered = CDcmQueryTable::updateDetails(db, scu, tableError, batch);
        if (answered < 0) {
            failure = DcmFailure();
            failure.kind = DcmFailureKind::Other;
            errorText = tableError;
            return kDcmErrResultTable;
        }
        // listed is the caller's row count, which can exceed the studies asked when some rows lack
        // a study UID.
        asked += int(batch.size());
        read += answered;
        if (request.progress)
            request.progress(listed, asked, read);
    }
    // Fewer answers than asked are only logged; the result stays DCM_OK.
    if (read < asked)
        debugLog(1, queryText(request) + " the PACS gave the details of " + toStdString(read) + " of "
                        + toStdString(asked) + " studies asked for; the others are read from each study "
                                               "when it is fetched");
    return DCM_OK;
}

}

int runDcmQueryJob(const DcmQueryRequest& request, const QSqlDatabase& db,
                   std::string& errorText, int* rowsWritten, DcmFailure* failure)
{
    int rows = 0;
    CDcmFindScu scu(10000, request.applicationType);
    scu.setTimeouts(request.acseTimeout, request.dimseTimeout);
    scu.setLimits(request.totalSeconds, request.maxBytes);
    scu.setCancel(request.cancel);
    const int result = request.worklist
        ? scu.getWorklist(request.host, request.port, request.calledAeTitle,
                          request.callingAeTitle, request.patientId, request.patientName,
                          request.ownerFirst, request.ownerLast)
        : scu.getPacsEcgList(request.host, request.port, request.calledAeTitle,
                             request.callingAeTitle, request.patientId, request.patientName,
                             request.ownerFirst, request.ownerLast);
    // code starts as the find's result; only a table failure or the detail search changes it.
    int code = result;
    DcmFailure why = scu.failure();
    if (result >= 1) {
        errorText = queryText(request) + " returned " + scu.getLastError();
    } else {
        std::string tableError;
        rows = CDcmQueryTable::replaceRows(db, request.worklist, scu, tableError);
        // On a table failure rows becomes 0 and the failure's kind Other, while the find's other
        // failure fields stay.
        if (rows < 0) {
            rows = 0;
            errorText = tableError;
            code = kDcmErrResultTable;
            why.kind = DcmFailureKind::Other;
        } else if (!request.worklist) {
            if (request.progress)
                request.progress(rows, 0, 0);
            code = fillStudyDetails(request, db, rows, errorText, why);
        }
    }
    // Both outputs are optional and written only when given.
    if (failure)
        *failure = why;
    debugLog(2, "number response lines returned by getWmlList() is " + toStdString(rows));
    if (rowsWritten)
        *rowsWritten = rows;
    return code;
}
