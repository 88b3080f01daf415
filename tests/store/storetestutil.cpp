/*
 * Builds and inspects SQLite files for the store tests without going through the program's own
 * connection. Every helper opens a uniquely named QSQLITE connection through TempConnection for
 * the length of one call and removes it afterwards, so no two calls share a connection or any
 * state. buildOldDatabase gathers the statements of an older schema version, using DbSchema for
 * tables and views and fixed SQL where older layouts differ, and hands them to execOn. rowsOf
 * flattens query results into '|'-joined strings for comparison, while fileBytes and dumpOf
 * capture a file's raw or dumped contents.
 */
#include "storetestutil.h"

#include "dbschema.h"
#include "toolrun.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace StoreTest {

namespace {
// Scoped named connection; the UUID-based name keeps two instances, or one and a test's own
// connection, from clashing in Qt's global connection registry.
class TempConnection
{
public:
    explicit TempConnection(const QString& path)
        : m_name("fixture_" + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(path);
        // A failed open is reported only through db().isOpen() afterwards.
        db.open();
    }
    ~TempConnection()
    {
        {
            // The handle lives in its own block so it is destroyed before removeDatabase; Qt warns
            // that a connection is still in use if a QSqlDatabase copy outlives its removal.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Looks the connection up without opening it again, so a failed open stays visible as a closed
    // handle.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

// When each settings row first appeared.
int introducedAt(int oid)
{
    // Oids not matched below return 0 and so exist in every version. For example, oid 61 returns
    // 5, so settingsOidsAt(4) leaves it out and settingsOidsAt(5) includes it; every oid from 70
    // up returns 15.
    if (oid == 57 || oid == 58) return 2;
    if (oid == 59 || oid == 60) return 4;
    if (oid == 61) return 5;
    if (oid == 62) return 6;
    if (oid >= 63 && oid <= 66) return 8;
    if (oid == 68 || oid == 69) return 12;
    if (oid >= 70) return 15;
    return 0;
}

// Every settings oid of the current version in ascending order: a fixed list below 26, then the
// ranges 26 to 52, 54 to 66 and 68 to 76. It is built once by an immediately invoked lambda.
const QList<int> kAllSettingsOids = [] {
    QList<int> oids = {2, 4, 5, 7, 8, 9, 11, 12, 16, 17, 18, 21, 22, 23, 24};
    for (int oid = 26; oid <= 52; ++oid)
        oids << oid;
    for (int oid = 54; oid <= 66; ++oid)
        oids << oid;
    for (int oid = 68; oid <= 76; ++oid)
        oids << oid;
    return oids;
}();
}

// Filters kAllSettingsOids through introducedAt and keeps its ascending order; version 0 yields
// only the oids mapped to 0.
QList<int> settingsOidsAt(int version)
{
    QList<int> out;
    for (int oid : kAllSettingsOids)
        if (introducedAt(oid) <= version)
            out << oid;
    return out;
}

// Statements are collected in s and run in that order by execOn, which stops at the first failing
// one.
QString buildOldDatabase(const QString& path, int version)
{
    QStringList s;
    for (const char* t : {"systemTable", "speciesTable", "breedTable", "patientTable", "pacsTable",
                          "worklistTable", "pictureTable"})
        s << DbSchema::createTable(t);
    // From version 9 on, DbSchema builds the recordings and cloud tables in that version's form.
    if (version >= 9) {
        s << DbSchema::createTable("ecgTable", version) << DbSchema::createTable("cloudTable", version);
    } else {
        // Before version 9 the recordings table had no cloud columns.
        s << "create table ecgTable (ecgId integer primary key autoincrement, patientId int default 0, "
             "ecgTime int default 0, fileSize int default 0, fileName text default '', "
             "qvlCaseId text default '', qvlCaseUrl text default '', qvlCaseStatus int default 0, "
             "pacsStatus int default 0, pacsTs int default 0, pacsStudyUuid text default '', "
             "tsLastChanged int default 0)";
    }
    // discoveryTable exists from version 8 on, and its insert further down is guarded the same
    // way.
    if (version >= 8)
        s << DbSchema::createTable("discoveryTable");
    // All eight views are created for every version in the form DbSchema gives for it;
    // cloudViewQml is added only from 9, after cloudTable exists.
    for (const char* v : {"patientViewQml", "ecgViewQml", "pacsViewQml", "worklistViewQml",
                          "patientViewQmlKx", "worklistViewQmlKx", "ecgViewQmlKx", "pacsViewQmlKx"})
        s << DbSchema::createView(v, version);
    if (version >= 9)
        s << DbSchema::createView("cloudViewQml", version);

    // Oid 1 holds the schema version, which the tests read back to check migration.
    s << QString("insert into systemTable values (1, %1)").arg(version);
    // Every settings row gets a number derived from its oid, for example oid 26 stores 260, except
    // the few given special text below.
    for (int oid : settingsOidsAt(version)) {
        if (oid == 4 || oid == 48)
            s << QString("insert into systemTable values (%1, 'AwLUts0=')").arg(oid); // enciphered ''
        else if (oid == 47)
            s << "insert into systemTable values (47, 'vet''s account')";
        else if (oid == 35)
            s << "insert into systemTable values (35, '0042')"; // stored as integer 42 by older programs
        else
            s << QString("insert into systemTable values (%1, %2)").arg(oid).arg(oid * 10);
    }
    // Patients 1 and 2 have known species, while 'Stray' (id 3) has species 9, which has no
    // speciesTable row. The three recordings get ids 1 to 3, with 30000, 249 and 250 bytes.
    s << "insert into speciesTable values (0, 'Canine', 1)"
      << "insert into speciesTable values (1, 'Feline', 1)"
      << "insert into breedTable values (1, 0, 'Beagle')"
      << "insert into patientTable (patientName, ownerFirst, ownerLast, species, sex, birthdate, "
         "extId, breed, weight, weightUnit) values ('Rex', 'Ann', 'O''Brien', 0, 3, 1262304000, "
         "'P-1', 'Beagle', 7.5, 0)"
      << "insert into patientTable (patientName, ownerFirst, ownerLast, species, sex) "
         "values ('Tom', 'Bob', 'Smith', 1, 4)"
      << "insert into patientTable (patientName, ownerFirst, ownerLast, species) "
         "values ('Stray', 'C', 'D', 9)"
      << "insert into ecgTable (patientId, ecgTime, fileSize, fileName, qvlCaseStatus) "
         "values (1, 1700000000, 30000, '1_1_20231114_221320.ecg', 8)"
      << "insert into ecgTable (patientId, ecgTime, fileSize, fileName, qvlCaseStatus) "
         "values (1, 1700000100, 249, '1_2_20231114_221500.ecg', 2)"
      << "insert into ecgTable (patientId, ecgTime, fileSize, fileName) "
         "values (2, 1700000200, 250, '2_3_20231114_221640.ecg')"
      << "insert into worklistTable (idx, patientName, ownerLast, species, tsStudy, sUuid) "
         "values (0, 'Wl', 'Owner', 1, 1700000000, '1.2.3')"
      // From 19 what the PACS did not say is NULL; its date stays 0 until 20.
      << (version >= 19 ? "insert into pacsTable (idx, patientName, ownerFirst, ownerLast, species, breed, sex, "
                          "birthdate, weight, sUuid) values (0, 'Px', 'F', 'L', null, null, null, null, null, '1.2.4')"
                        : "insert into pacsTable (idx, patientName, ownerFirst, ownerLast, species, sUuid) "
                          "values (0, 'Px', 'F', 'L', 0, '1.2.4')")
      << "insert into pictureTable (patientId, imgPath) values (1, 'a.png')";
    if (version >= 8)
        s << "insert into discoveryTable (idx, source, device, mac) values (0, 0, 'Kx-1', '00:11')";
    // Returns the first error text, or an empty string when every statement ran.
    return execOn(path, s);
}

// Each statement runs in its own QSqlQuery with no enclosing transaction, so statements before a
// failing one stay applied.
QString execOn(const QString& path, const QStringList& statements)
{
    TempConnection c(path);
    QSqlDatabase db = c.db();
    // An unopenable path yields the driver's open error rather than a statement error.
    if (!db.isOpen())
        return db.lastError().text();
    for (const QString& st : statements) {
        QSqlQuery q(db);
        if (!q.exec(st))
            return st + ": " + q.lastError().text();
    }
    return {};
}

// A failed query yields a single element starting with 'error: ', which no expected list matches,
// and an empty result yields an empty list. NULL converts to an empty string, so NULL and '' look
// the same here.
QStringList rowsOf(const QString& path, const QString& query)
{
    TempConnection c(path);
    QSqlQuery q(c.db());
    QStringList out;
    if (!q.exec(query))
        return {"error: " + q.lastError().text()};
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i)
            values << q.value(i).toString();
        out << values.join('|');
    }
    return out;
}

// Concatenates the main file with its -wal and -journal companions; missing ones add nothing, so
// the result covers everything written to disk under those names.
QByteArray fileBytes(const QString& path)
{
    QByteArray all;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        QFile f(path + suffix);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// Runs the sqlite3 shell with -readonly so dumping leaves the file as it is. A non-zero exit code
// or any stderr output gives an empty array, which callers check against.
QByteArray dumpOf(const QString& path)
{
    const toolrun::ToolResult r =
        toolrun::runTool(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path, QStringLiteral(".dump")});
    return r.exitCode == 0 && r.err.isEmpty() ? r.out : QByteArray();
}

}
