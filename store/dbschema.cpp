/*
 * Builds the SQL text of the database schema: the create statements of every table and view, one
 * migration step per schema version, and the indexes the lists need. The views are assembled from
 * shared column fragments, and the form version picks the sex wording, the recording-duration
 * formula and whether the species join keeps rows with a NULL species. createStatements gives a
 * new database at kVersion. migrationStatements gives the statements of one version step and
 * rebuilds each view it changes by dropping it and creating it in the form of the target version.
 * Each function only returns text; the caller runs it.
 */
#include "dbschema.h"

#include <QHash>

namespace {

// Column expressions shared by the views; t1 is the base table, t2 speciesTable.
const char* const kNamePart = "upper(substr(t1.patientName, 1, 1))";
// Weight unit codes 0 and 1 get names and every other value reads 'Unknown'; a NULL unit also
// falls into the else branch.
const char* const kWeightUnit =
    "case t1.weightUnit when 0 then 'Kg' when 1 then 'Lb' else 'Unknown' end";
// The sex wording from form 15 on. Codes 1 to 4 and 0 are named, and any other value, NULL
// included, reads 'Not Specified'.
const char* const kSex15 =
    "case t1.sex when 1 then 'Male' when 2 then 'Female' when 3 then 'Male, Neutered' "
    "when 4 then 'Female, Spayed' when 0 then 'Unknown' else 'Not Specified' end";
// The wording before form 15, chosen by sexText: only 1 and 2 are named, and everything else, 3
// and 4 included, reads 'Unknown'.
const char* const kSexOld = "case t1.sex when 1 then 'Male' when 2 then 'Female' else 'Unknown' end";
// Reads birthdate as seconds since the Unix epoch; a NULL birthdate gives NULL.
const char* const kBirthday = "date(t1.birthdate, 'unixepoch')";
// A zero birthdate lists as an empty text. A NULL one fails the "= 0" test and the arithmetic on
// NULL yields NULL. Otherwise integer division counts whole 31557600-second periods, so a
// birthdate 63115200 seconds ago gives 2.
const char* const kAgeYears =
    "case when t1.birthdate = 0 then '' else (strftime('%s', 'now')-t1.birthdate)/31557600 end";
// 2629800 is a twelfth of 31557600, so this counts the whole twelfths beyond the whole periods of
// ageYears. For example, 70000000 seconds gives 26 twelfths, and 26 % 12 gives 2.
const char* const kAgeMonths =
    "case when t1.birthdate = 0 then '' else (((strftime('%s', 'now')-t1.birthdate)/2629800)%12) end";

// Turns a stored case status into its list text. Status 2, and any value not named here, including
// NULL, falls to 'initializing'.
QString caseStatus(const QString& column)
{
    return QStringLiteral("case %1 when 0 then 'unfiled' when 1 then 'started' when 3 then 'received' "
                          "when 4 then 'receipt failure' when 5 then 'in process' "
                          "when 6 then 'needs attention' when 7 then 'cancelled' "
                          "when 8 then 'completed' when 9 then 'pending upload' "
                          "else 'initializing' end")
        .arg(column);
}

// Every form from 15 up gets the five-way wording; every earlier form gets the two-way one.
QString sexText(int form)
{
    return QLatin1String(form >= 15 ? kSex15 : kSexOld);
}

// From 19 a PACS row, from 20 a worklist row holds NULL for what its server
// did not say: the entry is listed all the same, and the detail reads as
// NULL, never as a value.
bool saysNotKnown(const QString& table, int form)
{
    // For any other table, and for earlier forms, this is false, so the views keep the inner join
    // and the plain sex text.
    return (form >= 19 && table == QLatin1String("pacsTable"))
        || (form >= 20 && table == QLatin1String("worklistTable"));
}

// The columns after the name in the recording-shaped lists (ecgViewQmlKx,
// pacsViewQmlKx): ownerFirst, ownerLast, species, breed, weight, weightUnit,
// sex, birthday, ageYears, ageMonths. A sex not said stays NULL.
QString recordingBlock(int form, bool notKnown = false)
{
    // The wrapper is needed because a NULL sex matches no "when" of the case and would otherwise
    // list as the else text ('Unknown' or 'Not Specified') instead of NULL.
    const QString sex = notKnown ? QStringLiteral("case when t1.sex is null then null else %1 end").arg(sexText(form))
                                 : sexText(form);
    // The order of these columns is part of each view's column layout, which the lists read in a
    // fixed order. Reordering them changes every view built from this block.
    return QStringLiteral("t1.ownerFirst as ownerFirst, t1.ownerLast as ownerLast, "
                          "t2.species as species, t1.breed as breed, t1.weight as weight, "
                          "%1 as weightUnit, %2 as sex, %3 as birthday, %4 as ageYears, "
                          "%5 as ageMonths")
        .arg(QLatin1String(kWeightUnit), sex, QLatin1String(kBirthday), QLatin1String(kAgeYears),
             QLatin1String(kAgeMonths));
}

// extId, patientName, namePart, then the recording block.
QString patientBlock(int form, bool notKnown = false)
{
    // Used by the patient, worklist, PACS and cloud views, so these columns stay in the same
    // positions in all of them.
    return QStringLiteral("t1.extId as extId, t1.patientName as patientName, %1 as namePart, ")
               .arg(QLatin1String(kNamePart))
        + recordingBlock(form, notKnown);
}

// A row whose species is not known (NULL) is listed with a NULL species.
QString speciesJoin(const QString& table, int form = 0)
{
    // A left join keeps rows whose species matches no speciesTable id, such as NULL, with
    // t2.species NULL; an inner join drops them. With the default form 0 the join is always inner.
    return QStringLiteral(" from %1 t1 %2 join speciesTable t2 on t1.species = t2.id")
        .arg(table, saysNotKnown(table, form) ? QStringLiteral("left") : QStringLiteral("inner"));
}

// After migration 19 an unknown study time is NULL, and datetime of NULL lists as NULL rather than
// as the epoch.
const QString kStudyDate = QStringLiteral("datetime(t1.tsStudy, 'unixepoch') as studyDate");

// The telemedicine chain's progress: 1 once the service took the file for the
// recording's current case (a new case sets it back to 0).
const char* const kFileAddedColumn = "qvlFileAdded int default 0";
// The recording's own samples, without the lead-in, the trailer and the
// device's events; -1 until counted from its file.
const char* const kSampleCountColumn = "sampleCount int default -1";

}

namespace DbSchema {

// createStatements creates the tables in this order, except cloudTable, which it moves to the end.
QStringList tableNames()
{
    return {"systemTable",    "speciesTable",  "breedTable",     "patientTable", "ecgTable",
            "pacsTable",      "worklistTable", "discoveryTable", "pictureTable", "cloudTable"};
}

// createStatements creates the views in this order, except cloudViewQml, which it moves to the
// end.
QStringList viewNames()
{
    return {"patientViewQml",    "ecgViewQml",        "pacsViewQml",   "worklistViewQml",
            "patientViewQmlKx",  "worklistViewQmlKx", "ecgViewQmlKx",  "pacsViewQmlKx",
            "cloudViewQml"};
}

// Returns an empty text for a name it does not know. Only the ecgTable statement depends on the
// form. Every other table comes out the same for every form.
QString createTable(const QString& table, int form)
{
    // The query-result tables share their columns; patient and owner names are
    // required in pacsTable only.
    auto queryTable = [](const QString& name, const char* nameType) {
        // The %2 marker occurs three times, and QString::arg replaces every occurrence of the
        // lowest marker, so all three name columns get the same type.
        return QStringLiteral("create table %1 (idx integer default 0, extId text default '', "
                              "otherExtIds text default '', patientName %2, ownerFirst %2, "
                              "ownerLast %2, accno text default '', species int default 0, "
                              "sex int default 0, birthdate int default 0, breed text default '', "
                              "weight int default 0, weightUnit int default 0, "
                              "tsStudy integer unsigned default 0, sUuid text default '')")
            .arg(name, QLatin1String(nameType));
    };
    if (table == "systemTable")
        return "create table systemTable (oid int primary key, value int)";
    if (table == "speciesTable")
        return "create table speciesTable (id integer primary key, species text not null, "
               "hasBreedList int default 0)";
    if (table == "breedTable")
        return "create table breedTable (id integer primary key, speciesId integer, "
               "breed text not null)";
    if (table == "patientTable")
        return "create table patientTable (patientId integer primary key autoincrement, "
               "extId text default '', otherExtIds text default '', patientName text not null, "
               "ownerFirst text not null, ownerLast text not null, species int default 0, "
               "sex int default 0, birthdate int default 0, breed text default '', "
               "weight int default 0, weightUnit int default 0, pendingStudyUuid text default '', "
               "latestTransmittedQvlFileId int default 0, latestTransmittedQvlCaseId text default '', "
               "latestTransmittedQvlCaseStatus int default 0, "
               "tsLastChanged integer unsigned default 0)";
    // The columns added from form 16 and 18 go at the end, in the order migration steps 15 and 17
    // add them with alter table.
    if (table == "ecgTable")
        return QStringLiteral("create table ecgTable (ecgId integer primary key autoincrement, "
               "cloudFileId int default 0, selectedFlag int default 0, patientId int default 0, "
               "ecgTime int default 0, fileSize int default 0, fileName text default '', "
               "qvlCaseId text default '', qvlCaseUrl text default '', qvlCaseStatus int default 0, "
               "pacsStatus int default 0, pacsTs int default 0, pacsStudyUuid text default '', "
               "tsLastChanged int default 0")
            + (form >= 16 ? QStringLiteral(", ") + QLatin1String(kFileAddedColumn) : QString())
            + (form >= 18 ? QStringLiteral(", ") + QLatin1String(kSampleCountColumn) : QString())
            + QLatin1Char(')');
    if (table == "pacsTable")
        return queryTable(table, "text not null");
    if (table == "worklistTable")
        return queryTable(table, "text default ''");
    if (table == "discoveryTable")
        return "create table discoveryTable (idx integer default 0, source int default 0, "
               "device text default '', mac text default '', patient text default '', "
               "owner text default '', patientId text default '', internals text default '')";
    if (table == "pictureTable")
        return "create table pictureTable (idx integer primary key autoincrement, "
               "patientId int default 0, ecgId int default 0, imgPath text default '', "
               "imgType int default 1, tsPhotoTaken integer unsigned default 0)";
    if (table == "cloudTable")
        return "create table cloudTable (idx integer default 0, cloudFileId int default 0, "
               "deleteFlag int default 0, extId text default '', patientName text not null, "
               "ownerFirst text not null, ownerLast text not null, species int default 0, "
               "sex int default 0, birthdate int default 0, breed text default '', "
               "weight int default 0, weightUnit int default 0, "
               "tsStudy integer unsigned default 0)";
    return {};
}

// Returns an empty text for an unknown view name. Here t1 is the base table, t2 is speciesTable
// and, in ecgViewQmlKx, t3 is ecgTable.
QString createView(const QString& view, int form)
{
    QString select;
    if (view == "patientViewQmlKx") {
        // The empty studyDate and sUuid columns give this view the same columns, in the same
        // order, as worklistViewQmlKx.
        select = "t1.patientId as id, " + patientBlock(form)
            + ", '' as studyDate, '' as sUuid, t1.latestTransmittedQvlCaseId as qvlCaseId, "
            + caseStatus("t1.latestTransmittedQvlCaseStatus") + " as qvlCaseStatus"
            + speciesJoin("patientTable");
    } else if (view == "worklistViewQmlKx") {
        // The worklist rows have no case, so qvlCaseId is empty and the status is the fixed text
        // 'unknown'.
        select = "t1.idx as id, " + patientBlock(form, saysNotKnown("worklistTable", form)) + ", " + kStudyDate
            + ", t1.sUuid as sUuid, '' as qvlCaseId, 'unknown' as qvlCaseStatus"
            + speciesJoin("worklistTable", form);
    } else if (view == "ecgViewQmlKx") {
        // From 18 the recorded samples once counted; every record before.
        const QString duration = form >= 18
            ? QStringLiteral("cast((250+case when t3.sampleCount >= 0 then t3.sampleCount "
                             "else t3.fileSize end)/500 as int)")
            : form >= 7 ? QStringLiteral("cast((250+t3.fileSize)/500 as int)")
                        : QStringLiteral("cast(t3.fileSize/500 as int)");
        // From form 17 both joins are left joins, so a recording whose patientId matches no
        // patient is still listed. Its extId and patientName coalesce to '', and the other t1
        // columns come out NULL or as their case's else text.
        if (form >= 17) {
            // Every recording, also one that waits for its patient (patient 0):
            // its patient columns are empty.
            select = "t3.ecgId as id, coalesce(t1.extId, '') as extId, t3.patientId as patientId, "
                     "coalesce(t1.patientName, '') as patientName, "
                     "date(t3.ecgTime, 'unixepoch') as sectionHeader, "
                + recordingBlock(form)
                + ", datetime(t3.ecgTime, 'unixepoch') as studyDate, t3.fileName as fileName, "
                  "t3.qvlCaseId as qvlCaseId, "
                + caseStatus("t3.qvlCaseStatus") + " as qvlCaseStatus, " + duration
                + " as duration from ecgTable t3 left join patientTable t1 on t3.patientId = t1.patientId"
                  " left join speciesTable t2 on t1.species = t2.id";
            return "create view " + view + " as select " + select;
        }
        // Before form 17, the inner joins list only recordings whose patient exists and whose
        // species matches a speciesTable row.
        select = "t3.ecgId as id, t1.extId as extId, t1.patientId as patientId, "
                 "t1.patientName as patientName, date(t3.ecgTime, 'unixepoch') as sectionHeader, "
            + recordingBlock(form)
            + ", datetime(t3.ecgTime, 'unixepoch') as studyDate, t3.fileName as fileName, "
              "t3.qvlCaseId as qvlCaseId, "
            + caseStatus("t3.qvlCaseStatus") + " as qvlCaseStatus, " + duration
            + " as duration from ecgTable t3 inner join patientTable t1 on t3.patientId = t1.patientId"
              " inner join speciesTable t2 on t1.species = t2.id";
    } else if (view == "pacsViewQmlKx") {
        // Same column positions as ecgViewQmlKx: one QML list shows both.
        select = QStringLiteral("t1.idx as id, t1.extId as extId, 0 as patientId, "
                                "t1.patientName as patientName, %1 as sectionHeader, ")
                     .arg(QLatin1String(kNamePart))
            + recordingBlock(form, saysNotKnown("pacsTable", form)) + ", " + kStudyDate
            + ", t1.sUuid as filename, '' as qvlCaseId, 'unknown' as qvlCaseStatus, '' as duration"
            + speciesJoin("pacsTable", form);
    } else if (view == "patientViewQml") {
        // This is the older patient list: patientId instead of id, and no studyDate or sUuid
        // placeholders.
        select = "t1.patientId as patientId, " + patientBlock(form)
            + ", t1.latestTransmittedQvlCaseId as qvlCaseId, "
            + caseStatus("t1.latestTransmittedQvlCaseStatus") + " as qvlCaseStatus"
            + speciesJoin("patientTable");
    } else if (view == "worklistViewQml" || view == "pacsViewQml") {
        // Both views share one layout and differ only in the base table, which also decides the
        // join kind and the NULL-keeping sex text.
        const QString table = view == "pacsViewQml" ? QStringLiteral("pacsTable") : QStringLiteral("worklistTable");
        select = "t1.idx as idx, " + patientBlock(form, saysNotKnown(table, form)) + ", " + kStudyDate
            + ", t1.sUuid as sUuid" + speciesJoin(table, form);
    } else if (view == "cloudViewQml") {
        // This view keeps the inner species join for every form, because saysNotKnown is false for
        // cloudTable.
        select = "t1.idx as idx, t1.cloudFileId as cloudFileId, t1.deleteFlag as deleteFlag, "
            + patientBlock(form) + ", " + kStudyDate + speciesJoin("cloudTable");
    } else if (view == "ecgViewQml") {
        // This view reads ecgTable alone with unqualified columns. Its fileSize is a text built
        // from the stored fileSize value, and the case status goes through the same mapping as in
        // the other views.
        select = "patientId, ecgId, fileName, datetime(ecgTime, 'unixepoch') as fileTime, "
                 "(((fileSize * 16)+11000)/1048576) || '.' || "
                 "substr((((fileSize * 16)+11000)%1048576),0,3) || ' MB' as fileSize, "
                 "qvlCaseId, "
            + caseStatus("qvlCaseStatus")
            + " as qvlCaseStatus, datetime(tsLastChanged, 'unixepoch') as lastChangedTime";
        // These two columns exist from schema 9 on, when migration step 8 adds them to ecgTable.
        if (form >= 9)
            select += ", cloudFileId, selectedFlag";
        select += " from ecgTable";
    } else {
        return {};
    }
    return "create view " + view + " as select " + select;
}

// Every statement uses the default form kVersion. The tables come before the views, and cloudTable
// and its view go last.
QStringList createStatements()
{
    QStringList out;
    const QStringList tables = tableNames();
    for (const QString& t : tables)
        if (t != "cloudTable")
            out << createTable(t);
    const QStringList views = viewNames();
    for (const QString& v : views)
        if (v != "cloudViewQml")
            out << createView(v);
    out << createTable("cloudTable") << createView("cloudViewQml");
    return out;
}

// Each step's views are rebuilt in the form of from + 1, so running the steps from an old version
// upward leaves each view in its newest form. A version with no case here returns an empty list.
QStringList migrationStatements(int from)
{
    // A view that an older program failed to create is not a reason to stop.
    auto recreate = [](const QString& view, int form) {
        // The drop comes first because a view cannot be created while one of the same name exists.
        // The "if exists" clause lets the drop succeed when an older program never created the
        // view.
        return QStringList{"drop view if exists " + view, createView(view, form)};
    };
    switch (from) {
    case 2:
        // For example, the step from 2 rebuilds both recording-shaped views in their form-3 shape,
        // which has the form-3 duration formula and sex text.
        return recreate("ecgViewQmlKx", 3) + recreate("pacsViewQmlKx", 3);
    case 6:
        return recreate("ecgViewQmlKx", 7);
    case 7:
        return {createTable("discoveryTable")};
    case 8:
        // At schema 9, cloudTable and its view are created, and the two columns the form-9
        // ecgViewQml selects are added before that view is rebuilt.
        return QStringList{createTable("cloudTable"), createView("cloudViewQml", 9),
                           "alter table ecgTable add column cloudFileId int default 0",
                           "alter table ecgTable add column selectedFlag int default 0"}
            + recreate("ecgViewQml", 9);
    // All eight views that show a sex column are rebuilt to take the five-way wording. ecgViewQml
    // has no sex column and is left as it is.
    case 14: {
        QStringList out;
        for (const char* v : {"ecgViewQmlKx", "cloudViewQml", "pacsViewQmlKx", "pacsViewQml",
                              "patientViewQmlKx", "patientViewQml", "worklistViewQmlKx",
                              "worklistViewQml"})
            out += recreate(QLatin1String(v), 15);
        return out;
    }
    case 15:
        return {QStringLiteral("alter table ecgTable add column ") + QLatin1String(kFileAddedColumn)};
    case 16:
        return recreate("ecgViewQmlKx", 17);
    // The column is added before ecgViewQmlKx is rebuilt, because the form-18 duration formula
    // reads t3.sampleCount.
    case 17:
        return QStringList{QStringLiteral("alter table ecgTable add column ")
                           + QLatin1String(kSampleCountColumn)}
            + recreate("ecgViewQmlKx", 18);
    // The updates run before the views are rebuilt. "is not" treats NULL as a value, so only 3 and
    // 4 survive, and every other sex code, including 1 and 2, becomes NULL.
    case 18:
        // The last search's rows as older programs wrote them: 0 or empty
        // for what the PACS did not say, "Male" for a male not said to be
        // neutered or not. Not known from now on.
        return QStringList{"update pacsTable set species=null where species=0",
                           "update pacsTable set breed=null where breed=''",
                           "update pacsTable set sex=null where sex is not 3 and sex is not 4",
                           "update pacsTable set birthdate=null where birthdate=0",
                           "update pacsTable set weight=null where weight=0"}
            + recreate("pacsViewQmlKx", 19) + recreate("pacsViewQml", 19);
    // The worklist step repeats the five PACS updates on worklistTable. It also nulls a zero
    // tsStudy in both tables, and then rebuilds the two worklist views in their form-20 shape.
    case 19:
        // The same for the worklist's rows, and a study date that was not
        // said (stored as 0, listed as 1970) in both lists.
        return QStringList{"update worklistTable set species=null where species=0",
                           "update worklistTable set breed=null where breed=''",
                           "update worklistTable set sex=null where sex is not 3 and sex is not 4",
                           "update worklistTable set birthdate=null where birthdate=0",
                           "update worklistTable set weight=null where weight=0",
                           "update worklistTable set tsStudy=null where tsStudy=0",
                           "update pacsTable set tsStudy=null where tsStudy=0"}
            + recreate("worklistViewQmlKx", 20) + recreate("worklistViewQml", 20);
    default:
        return {};
    }
}

// Every statement is guarded by "if exists" or "if not exists", so running the list at each start
// changes nothing once the indexes are in place.
QStringList indexStatements()
{
    return {
        // The patient list's order (and the patient manager's list positions).
        "create index if not exists patientTableListIdx on patientTable "
        "(patientName collate nocase, extId)",
        // The recording list, newest first, of all patients and of one. The
        // patient beside the date lets a search by name walk the list in its
        // order without reading each recording's row; it replaces the index
        // of the date alone.
        "drop index if exists ecgTableStudyDateIdx",
        "create index if not exists ecgTableStudyDatePatientIdx on ecgTable "
        "(datetime(ecgTime, 'unixepoch'), patientId)",
        "create index if not exists ecgTablePatientIdx on ecgTable "
        "(patientId, datetime(ecgTime, 'unixepoch'))",
    };
}

}
