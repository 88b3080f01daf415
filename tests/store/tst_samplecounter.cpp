// The count of the samples of rows that hold none, as the program runs it
// after its window shows: the files read on a thread of its own, the counts
// stored through the owner's connection. A pass stopped at the end of the
// program leaves every row either counted right or as it was, and the next
// pass counts the rest.
#include "storetestenv.h"

#include "countpass.h"
#include "ecgrecords.h"
#include "fileecg.h"
#include "samplecounter.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <map>
#include <unistd.h>

namespace {

// A recording as an older release stored it: lead-in, samples, trailer.
bool writeRecording(const QString& path, int samples)
{
    CFileEcg file;
    if (!file.createFile(path.toStdString()))
        return false;
    for (int i = 0; i < 2499 + samples + 1250; ++i) {
        EcgFileRecord r{};
        r.leadII = float(i % 100);
        r.type = (i < 2499 || i >= 2499 + samples) ? ECG_SAMPLE_LEADIN : ECG_SAMPLE;
        if (!file.addData(&r, 1))
            return false;
    }
    return file.close();
}

} // namespace

class TestSampleCounter : public QObject
{
    Q_OBJECT

    // ecgId -> the samples its file holds.
    std::map<int, int> m_expected;

    // Rows without a count for recordings of 1,000, 1,500, ... samples, and
    // `linked` more whose files are links to the first.
    void addOlderRows(StoreEnv& env, int rows, int linked = 0)
    {
        const QString first = env.path(QStringLiteral("1_1_20240101_100000.ecg"));
        for (int i = 0; i < rows + linked; ++i) {
            const QString name = QStringLiteral("1_%1_20240101_1000%2.ecg").arg(i + 1).arg(i % 60, 2, 10, QChar('0'));
            const int samples = i < rows ? 1000 + 500 * i : 1000;
            if (i < rows)
                QVERIFY(writeRecording(env.path(name), samples));
            else
                QCOMPARE(::link(QFile::encodeName(first).constData(), QFile::encodeName(env.path(name)).constData()), 0);
            env.exec("insert into ecgTable(patientId, ecgTime, fileSize, fileName) values (1, ?, ?, ?)",
                     {1704103200 + i, 2499 + samples + 1250, name});
            m_expected[env.value("select max(ecgId) from ecgTable").toInt()] = samples;
        }
    }

    // Rows whose count is right, rows without one; a wrong count fails.
    void tally(StoreEnv& env, int& counted, int& uncounted)
    {
        counted = uncounted = 0;
        QSqlQuery q(env.database());
        QVERIFY(q.exec("select ecgId, sampleCount from ecgTable"));
        while (q.next()) {
            const int id = q.value(0).toInt();
            const int count = q.value(1).toInt();
            if (count < 0) {
                ++uncounted;
                continue;
            }
            QVERIFY2(m_expected.count(id), qPrintable(QString::number(id)));
            QCOMPARE(count, m_expected[id]);
            ++counted;
        }
    }

private slots:
    void init() { m_expected.clear(); }

    // A list of more rows than a model fetches at once keeps its statement
    // open on the connection while the pass runs: every row gets its count,
    // and the owner's writes still go through afterwards.
    void passCountsWhileListIsOpen()
    {
        StoreEnv env;
        addOlderRows(env, 5, 295);
        QSqlQuery list(env.database());
        QVERIFY(list.exec("select ecgId from ecgTable"));
        QVERIFY(list.next());

        SampleCounter counter(&env.database(), env.dataFolder());
        QSignalSpy started(&counter, &SampleCounter::started);
        QSignalSpy counts(&counter, &SampleCounter::rowsCounted);
        QSignalSpy finished(&counter, &SampleCounter::finished);
        counter.start();
        QCOMPARE(started.size(), 1);
        QVERIFY(counter.isRunning());
        QVERIFY(waitForPasses(finished, 1, counts));
        QVERIFY(!counter.isRunning());
        QCOMPARE(finished.at(0).at(0).toInt(), 300);
        int reported = 0;
        for (const QList<QVariant>& c : counts)
            reported += c.at(0).toInt();
        QCOMPARE(reported, 300);
        int counted = 0, uncounted = 0;
        tally(env, counted, uncounted);
        QCOMPARE(counted, 300);
        QCOMPARE(uncounted, 0);
        env.exec("update ecgTable set qvlCaseStatus=9 where ecgId=?", {m_expected.begin()->first});
        QVERIFY(list.next());

        // Nothing left: the next pass stores nothing.
        const qsizetype stores = counts.size();
        counter.start();
        QVERIFY(waitForPasses(finished, 2, counts));
        QCOMPARE(finished.at(1).at(0).toInt(), 0);
        QCOMPARE(counts.size(), stores);
    }

    // The program ends while a pass runs: the counter stops it, waits and
    // stores what it read; every row is counted right or not at all, and
    // the next start's pass counts the rest.
    void endDuringPassKeepsRowsWhole()
    {
        StoreEnv env;
        addOlderRows(env, 3, 200);
        {
            SampleCounter counter(&env.database(), env.dataFolder());
            counter.start();
        }
        int counted = 0, uncounted = 0;
        tally(env, counted, uncounted);
        QCOMPARE(counted + uncounted, 203);

        SampleCounter next(&env.database(), env.dataFolder());
        QCOMPARE(runCountPass(next), uncounted);
        tally(env, counted, uncounted);
        QCOMPARE(counted, 203);
        QCOMPARE(uncounted, 0);
    }
};

QTEST_GUILESS_MAIN(TestSampleCounter)
#include "tst_samplecounter.moc"
