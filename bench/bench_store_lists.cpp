// The store at clinic size: 100,000 patients and 100,000 recordings, then the
// list queries the QML lists run, a settings save, and a patient edit right
// after another thread committed while a list of 100,000 rows stays open.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include "dbman.h"
#include "patientman.h"
#include "settingsman.h"
#include "sqlquerymodel.h"
#include "sqlutil.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {
const int kPatients = 100000;
const int kRecordings = 100000;
const int kRuns = 7;

void print(const char* name, double value, const char* unit)
{
    std::printf("BENCH %s %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

// A figure with a limit: the limit beside it, after a '#', and whether it holds.
void print(const char* name, double value, const char* unit, double limit)
{
    std::printf("BENCH %s %.2f %s  # limit %.0f %s, %s\n", name, value, unit, limit, unit,
                value < limit ? "within" : "OVER");
    std::fflush(stdout);
}

// Lists at 100,000 rows show, and a search shows its rows, within this.
const double kListLimitMs = 50;

// Median of several runs, in milliseconds.
double medianMs(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// What a list shows first: the query, the row count and the first screen of rows.
void showList(CSqlQueryModel& model, const std::function<void(CSqlQueryModel&)>& setQuery)
{
    setQuery(model);
    if (model.lastError().isValid()) {
        std::fprintf(stderr, "query failed: %s\n", qPrintable(model.lastError().text()));
        std::exit(1);
    }
    const int rows = model.rowCount();
    const QList<int> roles = model.roleNames().keys();
    for (int r = 0; r < std::min(rows, 30); ++r)
        for (int role : roles)
            model.data(model.index(r, 0), role);
}

// Rewrites the worklist on a thread and a connection of its own, in one
// transaction, as the DICOM worker stores a query's answer.
bool commitOnAnotherThread(int run)
{
    bool ok = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QSqlDatabase db = CDbMan::threadDatabase();
        CDbTransaction t(db);
        QSqlQuery q(db);
        ok = t.isActive() && q.exec("delete from worklistTable");
        q.prepare("insert into worklistTable (idx, patientName, extId) values (?, ?, ?)");
        for (int i = 0; ok && i < 50; ++i) {
            q.addBindValue(i);
            q.addBindValue(QString("Entry %1").arg(run));
            q.addBindValue(QString("W%1").arg(i));
            ok = q.exec();
        }
        ok = ok && t.commit();
    }));
    worker->start();
    return worker->wait(60000) && ok;
}

QString name(QRandomGenerator& rng)
{
    static const char* const syllables[] = {"ba", "lo", "ri", "ne", "ko", "sa", "mi", "tu", "el", "da"};
    QString s;
    const int n = 2 + rng.bounded(3);
    for (int i = 0; i < n; ++i)
        s += QLatin1String(syllables[rng.bounded(10)]);
    s[0] = s[0].toUpper();
    return s;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    int from = -1, to = -1;
    CDbMan db(dir.path() + "/", from, to);
    if (!db.isOk()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.errorText()));
        return 1;
    }
    CSettingsMan settings("MalvorantQml", db.database(), from, to);
    QSqlDatabase& h = *db.database();
    QRandomGenerator rng(42);

    QElapsedTimer fill;
    fill.start();
    {
        CDbTransaction t(h);
        QSqlQuery q(h);
        q.prepare("insert into speciesTable values (?, ?, 0)");
        for (int i = 0; i <= 20; ++i) {
            q.addBindValue(i);
            q.addBindValue(QString("Species %1").arg(i));
            q.exec();
        }
        q.prepare("insert into patientTable (patientName, extId, ownerFirst, ownerLast, species, sex, "
                  "birthdate, breed, weight, weightUnit, tsLastChanged) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kPatients; ++i) {
            q.addBindValue(name(rng));
            q.addBindValue(QString("P%1").arg(i));
            q.addBindValue(name(rng));
            q.addBindValue(name(rng));
            q.addBindValue(rng.bounded(21));
            q.addBindValue(rng.bounded(5));
            q.addBindValue(rng.bounded(400000000) + 1000000000);
            q.addBindValue(QString("Breed"));
            q.addBindValue(rng.bounded(400) / 10.0);
            q.addBindValue(rng.bounded(2));
            q.addBindValue(1700000000);
            if (!q.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
                return 1;
            }
        }
        q.prepare("insert into ecgTable (patientId, ecgTime, fileSize, fileName, qvlCaseStatus, tsLastChanged) "
                  "values (?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kRecordings; ++i) {
            const int patient = 1 + rng.bounded(kPatients);
            const int time = 1600000000 + rng.bounded(100000000);
            q.addBindValue(patient);
            q.addBindValue(time);
            q.addBindValue(30000);
            q.addBindValue(QString("%1_%2_20240101_120000.ecg").arg(patient).arg(i + 1));
            q.addBindValue(rng.bounded(10));
            q.addBindValue(time);
            if (!q.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
                return 1;
            }
        }
        if (!t.commit())
            return 1;
    }
    print("store_fill_200k_rows", fill.nsecsElapsed() / 1e6, "ms");

    CSqlQueryModel model;
    print("patient_list", medianMs([&] {
              showList(model, [](CSqlQueryModel& m) {
                  m.setQuery("SELECT * FROM patientViewQmlKx order by patientName COLLATE NOCASE asc, extId asc");
              });
          }),
          "ms", kListLimitMs);
    // The searches as the lists run them: a name many rows hold, a letter
    // nearly every name holds, and names no row holds in any case (every row
    // of 100,000 compared).
    const QString patientSearch = "SELECT * FROM patientViewQmlKx where contains_text(patientName, ?) or "
                                  "contains_text(extId, ?) order by patientName COLLATE NOCASE asc, extId asc, id asc";
    const QString recordingSearch = "SELECT * FROM ecgViewQmlKx where +patientId in (select patientId from "
                                    "patientTable not indexed where contains_text(patientName, ?)) "
                                    "order by studyDate desc, id desc";
    const struct
    {
        const char* name;
        const QString& query;
        QString typed;
        int values;
    } searches[] = {
        {"patient_search", patientSearch, "BALO", 2},
        {"patient_search_no_match", patientSearch, QString::fromUtf8("BJÖRN"), 2},
        {"recording_search", recordingSearch, "balo", 1},
        {"recording_search_most_rows", recordingSearch, "A", 1},
        {"recording_search_no_match", recordingSearch, QString::fromUtf8("ŻÓŁĆ"), 1},
    };
    for (const auto& search : searches) {
        QVariantList values;
        for (int i = 0; i < search.values; ++i)
            values << search.typed;
        print(search.name, medianMs([&] {
                  showList(model, [&](CSqlQueryModel& m) { m.setBoundQuery(search.query, values); });
              }),
              "ms", kListLimitMs);
    }
    // The search at its slowest: every one of 100,000 names holds accents
    // written as letters of their own, each name composed before it is compared.
    {
        CDbTransaction t(h);
        QSqlQuery q(h);
        if (!q.exec("create temporary table decomposedNames (name text)")
            || !q.prepare("insert into decomposedNames values (?)"))
            return 1;
        for (int i = 0; i < kPatients; ++i) {
            q.addBindValue(name(rng) + QString::fromUtf8(i % 2 ? " Nguye\u0302\u0303n" : " Zoe\u0301"));
            if (!q.exec())
                return 1;
        }
        if (!t.commit())
            return 1;
    }
    print("search_decomposed_names", medianMs([&] {
              QSqlQuery q(h);
              q.prepare("select count(*) from decomposedNames where contains_text(name, ?)");
              q.addBindValue(QString::fromUtf8("NGUYỄN"));
              if (!q.exec() || !q.next() || q.value(0).toInt() != kPatients / 2)
                  std::exit(1);
          }),
          "ms", kListLimitMs);
    print("recording_list", medianMs([&] {
              showList(model, [](CSqlQueryModel& m) {
                  m.setQuery("SELECT * FROM ecgViewQmlKx order by studyDate desc");
              });
          }),
          "ms", kListLimitMs);
    print("recording_list_patient", medianMs([&] {
              showList(model, [](CSqlQueryModel& m) {
                  m.setBoundQuery("SELECT * FROM ecgViewQmlKx where patientId=? order by studyDate desc",
                                  {QVariant(4711)});
              });
          }),
          "ms", kListLimitMs);
    // Scrolling to the end: every row of the recording list fetched.
    print("recording_list_all_rows", medianMs([&] {
              model.setQuery("SELECT * FROM ecgViewQmlKx order by studyDate desc");
              while (model.canFetchMore())
                  model.fetchMore();
              if (model.rowCount() != kRecordings)
                  std::exit(1);
          }),
          "ms");
    // A list of 100,000 rows shown, not scrolled to its end, while another
    // thread commits: the window's next write goes through at once.
    {
        CPatientMan patients(&h, &settings, to, to, 1);
        model.setQuery("SELECT * FROM ecgViewQmlKx order by studyDate desc");
        if (!model.canFetchMore())
            return 1;
        int run = 0;
        std::vector<double> times;
        for (int i = 0; i < kRuns; ++i) {
            if (!commitOnAnotherThread(++run)) {
                std::fprintf(stderr, "the other thread's commit failed\n");
                return 1;
            }
            QElapsedTimer t;
            t.start();
            const bool written = patients.updatePatient(4711, QString("Edited %1").arg(run), "P4710", "Anna",
                                                        "Berg", 2, 1, 12.5f, 0, "Beagle", 0);
            times.push_back(t.nsecsElapsed() / 1e6);
            if (!written) {
                std::fprintf(stderr, "the write was refused\n");
                return 1;
            }
        }
        std::sort(times.begin(), times.end());
        print("write_while_other_commits_100k_list", times[times.size() / 2], "ms");
    }
    print("settings_save", medianMs([&] {
              settings.gain += 1;
              settings.qvlPwd = "secret";
              if (!settings.saveSettings(0x1 | 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100))
                  std::exit(1);
          }),
          "ms");
    return 0;
}
