// The lists' search ignores the case of every letter a user can type, and
// how its letters are composed, on every connection the program opens (the
// window's, the lists' read-only one, each thread's), and reads the stored
// text without changing it.

#include <QtTest>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include "dbman.h"
#include "sqlquerymodel.h"
#include "textsearch.h"

#include <memory>

namespace {

// The ids of patientTable rows whose name or id holds `typed`, on `db`.
QList<int> found(const QSqlDatabase& db, const QString& typed, QString* error = nullptr)
{
    QSqlQuery q(db);
    q.prepare("select patientId from patientTable where contains_text(patientName, ?) "
              "or contains_text(extId, ?) order by patientId");
    q.addBindValue(typed);
    q.addBindValue(typed);
    QList<int> ids;
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return {-1};
    }
    while (q.next())
        ids << q.value(0).toInt();
    return ids;
}

} // namespace

class TestTextSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CDbMan> m_db;
    // Stored spelling -> patientId.
    QHash<QString, int> m_ids;

    QList<int> idsOf(const QStringList& names) const
    {
        QList<int> ids;
        for (const QString& n : names)
            ids << m_ids.value(n);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        int from, to;
        m_db = std::make_unique<CDbMan>(m_dir->path() + "/", from, to);
        QVERIFY(m_db->isOk());
        QSqlQuery q(*m_db->database());
        QVERIFY(q.prepare("insert into patientTable (patientName, extId, ownerFirst, ownerLast, species, sex) "
                          "values (?, ?, 'A', 'B', 0, 0)"));
        const QStringList names{"Björn", "björn the second", "BJÖRNSON", "Bjorn", "Émile", "émile", "Zoé",
                                "Żółć-Lefèvre", "żółć", "Ørsted", "Ἀθηνᾶ", "Σοφία", "Νίκος", "Ёжик", "Straße",
                                "100% Fit", "a_b", "back\\slash", "O'Brien",
                                // decomposed, as some systems write accents (and an older database kept them)
                                "Chloe\u0308 Zoe\u0301", "Nguye\u0302\u0303n", "Max"};
        for (int i = 0; i < names.size(); ++i) {
            q.addBindValue(names[i]);
            q.addBindValue(i == names.size() - 1 ? QString::fromUtf8("ÉQ-7") : QStringLiteral("P-%1").arg(i));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            m_ids.insert(names[i], q.lastInsertId().toInt());
        }
        // A row without an id: the id never matched, never an error.
        QVERIFY(q.exec("insert into patientTable (patientName, extId, ownerFirst, ownerLast, species, sex) "
                       "values ('Nameless', NULL, 'A', 'B', 0, 0)"));
    }

    void anyCaseFindsTheSameRows_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        const QStringList bjorn{"Björn", "björn the second", "BJÖRNSON"};
        QTest::newRow("BJÖRN") << "BJÖRN" << bjorn;
        QTest::newRow("björn") << "björn" << bjorn;
        QTest::newRow("Björn") << "Björn" << bjorn;
        QTest::newRow("bJöRn") << "bJöRn" << bjorn;
        QTest::newRow("ÉMILE") << "ÉMILE" << QStringList{"Émile", "émile"};
        QTest::newRow("émile") << "émile" << QStringList{"Émile", "émile"};
        QTest::newRow("emile: an accent is a letter of its own") << "emile" << QStringList{};
        QTest::newRow("ŻÓŁĆ") << "ŻÓŁĆ" << QStringList{"Żółć-Lefèvre", "żółć"};
        QTest::newRow("żółć") << "żółć" << QStringList{"Żółć-Lefèvre", "żółć"};
        QTest::newRow("LEFÈVRE") << "LEFÈVRE" << QStringList{"Żółć-Lefèvre"};
        QTest::newRow("ørsted") << "ØRSTED" << QStringList{"Ørsted"};
        QTest::newRow("Greek") << "ΣΟΦΊΑ" << QStringList{"Σοφία"};
        QTest::newRow("Greek, final sigma") << "ΝΊΚΟΣ" << QStringList{"Νίκος"};
        QTest::newRow("Greek with breathing") << "ἀθηνᾶ" << QStringList{"Ἀθηνᾶ"};
        QTest::newRow("Cyrillic") << "ЁЖИК" << QStringList{"Ёжик"};
        QTest::newRow("sharp s") << "STRAßE" << QStringList{"Straße"};
        QTest::newRow("id of another alphabet") << "éq-7" << QStringList{"Max"};
        QTest::newRow("percent is a letter") << "100%" << QStringList{"100% Fit"};
        QTest::newRow("lone percent") << "%" << QStringList{"100% Fit"};
        QTest::newRow("underscore") << "A_B" << QStringList{"a_b"};
        QTest::newRow("underscore is no wildcard") << "a_" << QStringList{"a_b"};
        QTest::newRow("backslash") << "K\\S" << QStringList{"back\\slash"};
        QTest::newRow("quote") << "o'b" << QStringList{"O'Brien"};
        QTest::newRow("nothing found") << "qqq" << QStringList{};
        // however the letters are composed, on either side; an accent stays a letter of its own
        const QString chloe = QString::fromUtf8("Chloe\u0308 Zoe\u0301");
        QTest::newRow("zoé, stored decomposed too") << "zoé" << QStringList{"Zoé", chloe};
        QTest::newRow("ZOÉ") << "ZOÉ" << QStringList{"Zoé", chloe};
        QTest::newRow("zoé typed decomposed") << "zoe\u0301" << QStringList{"Zoé", chloe};
        QTest::newRow("zoe: no accent") << "zoe" << QStringList{};
        QTest::newRow("chloë zoé") << "CHLOË ZOÉ" << QStringList{chloe};
        QTest::newRow("nguyễn") << "nguyễn" << QStringList{"Nguye\u0302\u0303n"};
        QTest::newRow("NGUYỄN") << "NGUYỄN" << QStringList{"Nguye\u0302\u0303n"};
        QTest::newRow("nguyê with its tilde to come") << "nguyê" << QStringList{};
        QTest::newRow("a lone accent") << "\u0301" << QStringList{};
    }

    // On the window's connection, the lists' and a worker thread's.
    void anyCaseFindsTheSameRows()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        const QList<int> expected = idsOf(rows);
        QString error;
        QCOMPARE(found(*m_db->database(), typed, &error), expected);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(found(CDbMan::listDatabase(), typed, &error), expected);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QList<int> onThread;
        std::unique_ptr<QThread> worker(QThread::create([&] { onThread = found(CDbMan::threadDatabase(), typed, &error); }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(onThread, expected);
    }

    // The list model runs its searches on the read-only connection.
    void listModelSearches()
    {
        CSqlQueryModel model;
        model.setBoundQuery("select patientName from patientTable where contains_text(patientName, ?) "
                            "order by patientId",
                            {QString::fromUtf8("ÉMILE")});
        QVERIFY2(!model.lastError().isValid(), qPrintable(model.lastError().text()));
        QCOMPARE(model.rowCount(), 2);
        // The stored text comes back as it was typed.
        QCOMPARE(model.data(model.index(0, 0)).toString(), QString::fromUtf8("Émile"));
        QCOMPARE(model.data(model.index(1, 0)).toString(), QString::fromUtf8("émile"));
    }

    void damagedTextAndOtherValues()
    {
        QSqlQuery q(*m_db->database());
        // Bytes that are no UTF-8 match only themselves; numbers are read as text.
        QVERIFY(q.exec("select contains_text(cast(x'42c3' as text), 'b'), contains_text(cast(x'ff41' as text), 'A'), "
                       "contains_text(cast(x'ff41' as text), 'B'), contains_text(12345, '234'), "
                       "contains_text('abc', ''), contains_text(NULL, 'a'), contains_text('a', NULL)"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toInt(), 1);
        QCOMPARE(q.value(2).toInt(), 0);
        QCOMPARE(q.value(3).toInt(), 1);
        QCOMPARE(q.value(4).toInt(), 1);
        QCOMPARE(q.value(5).toInt(), 0);
        QCOMPARE(q.value(6).toInt(), 0);
        // Letters are composed on either side of a byte that is no UTF-8,
        // never across it.
        QVERIFY(q.exec("select contains_text(cast(x'41ff65cc81' as text), 'É'), "
                       "contains_text(cast(x'65ffcc81' as text), 'é')"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toInt(), 0);
    }

    // composed(): the text with its letters composed, anything else as it is.
    void composedText()
    {
        QSqlQuery q(*m_db->database());
        q.prepare("select composed(?), composed('Rex'), composed(12), composed(NULL) is null, "
                  "composed(cast(x'ff' as text)) = cast(x'ff' as text)");
        q.addBindValue(QString::fromUtf8("Nguye\u0302\u0303n"));
        QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
        QCOMPARE(q.value(0).toString(), QString::fromUtf8("Nguyễn"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Rex"));
        QCOMPARE(q.value(2).toInt(), 12);
        QCOMPARE(q.value(3).toInt(), 1);
        QCOMPARE(q.value(4).toInt(), 1);
        QCOMPARE(textsearch::composedUtf8("Zoe\u0301"), std::string("Zoé"));
    }

    // Installing needs an open SQLite connection, and says why not.
    void installRefusesWhatItCannotServe()
    {
        QString error;
        QSqlDatabase closed = QSqlDatabase::addDatabase("QSQLITE", "tst_textsearch_closed");
        QVERIFY(!textsearch::install(closed, &error));
        QVERIFY(!error.isEmpty());
        closed = QSqlDatabase();
        QSqlDatabase::removeDatabase("tst_textsearch_closed");
    }

    void cleanupTestCase() { m_db.reset(); }
};

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_textsearch.moc"
