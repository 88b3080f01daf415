// Each list that searches finds a name in whatever case the user types it,
// for every letter of every alphabet, and however its letters are composed:
// "BJÖRN" and "björn" find what "Björn" finds, "ÉMILE" what "Émile" finds,
// "ŻÓŁĆ" what "Żółć" finds, "zoé" and "nguyễn" what an older database holds
// decomposed (an accent as a letter of its own) - in the patients, the
// worklist, the import's patient chooser, the saved and all recordings and
// the PACS list, on the real views and bridge. The stored names stay exactly
// as they were typed.

#include "appharness.h"
#include "dbman.h"
#include "isolatedhome.h"
#include "qmlmodule.h"
#include "sqlquerymodel.h"
#include "updateandterms.h"
#include "viewdata.h"

#include <QQuickItem>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <algorithm>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

namespace {

// The names as a clinic typed them, with an ID in letters beyond ASCII too.
struct Stored
{
    const char* name;
    const char* extId;
};
const Stored kStored[] = {
    {"Björn", "SE-1"},      {"BJÖRN Lindqvist", "SE-2"}, {"Lill-björn", "SE-3"}, {"Bjorn", "US-1"},
    {"Émile", "FR-1"},      {"émile Roux", "FR-2"},      {"Emile", "FR-3"},      {"Żółć-Lefèvre", "PL-1"},
    {"Anna Żółćka", "PL-2"}, {"Rex", "ÉM-77"},
    // decomposed, as some systems write accents (kept so by an older version)
    {"Zoe\u0301", "FR-9"},  {"Zoé Martin", "FR-4"}, {"Nguye\u0302\u0303n Van An", "VN-1"}, {"Nguyễn", "VN-2"},
};

// Every row of the shared list model: id, name, external id.
QStringList listed(CSqlQueryModel* m)
{
    while (m->canFetchMore())
        m->fetchMore();
    const QHash<int, QByteArray> roles = m->roleNames();
    const int idRole = roles.key("id"), nameRole = roles.key("patientName"), extRole = roles.key("extId");
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        rows << m->data(i, idRole).toString() + " " + m->data(i, nameRole).toString() + " / "
                    + m->data(i, extRole).toString();
    }
    return rows;
}

} // namespace

class TstSearchCase : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QHash<QString, int> m_ids; // stored name -> patientId

    CSqlQueryModel* model() { return qobject_cast<CSqlQueryModel*>(m_app.bridge().dataModel(1)); }
    QObject* uiData() { return m_app.bridge().items().object(qml::Item::UiData); }

    QQuickItem* openView(const QString& name)
    {
        closeViews();
        QVariant opened;
        QMetaObject::invokeMethod(m_window, "openView", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, name));
        QObject* loader = m_window->property("viewLoaders").toMap().value(name).value<QObject*>();
        return loader ? qobject_cast<QQuickItem*>(loader->property("item").value<QObject*>()) : nullptr;
    }

    void closeViews()
    {
        for (const QVariant& v : m_window->property("viewLoaders").toMap()) {
            QObject* loader = v.value<QObject*>();
            if (QObject* view = loader ? loader->property("item").value<QObject*>() : nullptr)
                view->setProperty("visible", false);
        }
    }

    // Opens the list and gives the search line of it; null when it can't.
    QObject* openList(const QString& list)
    {
        uiData()->setProperty("dicomMwlConfigStatus", list == "worklist" ? 1 : 0);
        uiData()->setProperty("forceLocal", false);
        uiData()->setProperty("fromImport", false);
        if (list == "patients" || list == "worklist" || list == "import chooser") {
            QQuickItem* view = openView("patients");
            if (!view)
                return nullptr;
            if (list == "import chooser") {
                // An import waits for its patient; the user chooses one from the list.
                uiData()->setProperty("fromImport", true);
                QMetaObject::invokeMethod(view, "chooseExistingForImport");
            }
            return view->findChild<QObject*>("patientSearch");
        }
        QQuickItem* view = openView("recordings");
        if (!view)
            return nullptr;
        const int mode = list == "saved recordings" ? 0 : list == "all recordings" ? 1 : 2;
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, mode));
        return view->findChild<QObject*>("ecgSearch");
    }

    QStringList search(QObject* line, const QString& text)
    {
        line->setProperty("text", text);
        QCoreApplication::processEvents();
        return listed(model());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid());
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        QSqlDatabase& db = *m_app.bridge().dbMan()->database();
        // Other patients around them, names with quotes and wildcards among them.
        QVERIFY(viewdata::fill(db, 60, 20, 10));
        QSqlQuery p(db), r(db), w(db), s(db);
        QVERIFY(p.prepare("insert into patientTable (patientName, ownerFirst, ownerLast, extId, species, sex) "
                          "values (?, 'Anna', 'Berg', ?, 2, 1)"));
        QVERIFY(r.prepare("insert into ecgTable (patientId, ecgTime, fileSize, fileName) values (?, ?, 15000, ?)"));
        QVERIFY(w.prepare("insert into worklistTable (idx, patientName, extId, species, sex, tsStudy) "
                          "values (?, ?, ?, 2, 1, 1700000000)"));
        QVERIFY(s.prepare("insert into pacsTable (idx, extId, patientName, ownerFirst, ownerLast, species, tsStudy, "
                          "sUuid) values (?, ?, ?, 'Anna', 'Berg', 2, 1700000000, ?)"));
        int row = 0;
        for (const Stored& stored : kStored) {
            const QString name = QString::fromUtf8(stored.name), extId = QString::fromUtf8(stored.extId);
            p.addBindValue(name);
            p.addBindValue(extId);
            QVERIFY(p.exec());
            const int id = p.lastInsertId().toInt();
            m_ids.insert(name, id);
            r.addBindValue(id);
            r.addBindValue(1700000000 + row * 60);
            r.addBindValue(QStringLiteral("%1_%2.ecg").arg(id).arg(row));
            QVERIFY(r.exec());
            w.addBindValue(row);
            w.addBindValue(name);
            w.addBindValue(extId);
            QVERIFY(w.exec());
            s.addBindValue(100 + row);
            s.addBindValue(extId);
            s.addBindValue(name);
            s.addBindValue(QStringLiteral("1.2.826.9.%1").arg(row));
            QVERIFY(s.exec());
            ++row;
        }
    }

    void init() { AppHarness::warnings().clear(); }

    void sameRowsInAnyCase_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("storedSpelling");
        QTest::addColumn<QString>("current"); // the stored name of the current patient
        QTest::addColumn<int>("rows");
        // Rows each list shows for the stored spelling: patients, worklist and
        // PACS hold each name once, the recordings one per patient; the saved
        // recordings are the current patient's (Björn; the decomposed Zoé and
        // Nguyễn for their own rows).
        const struct
        {
            const char* list;
            int bjorn, emile, zolc, composed;
        } lists[] = {{"patients", 3, 2, 2, 2},         {"worklist", 3, 2, 2, 2},         {"import chooser", 3, 2, 2, 2},
                     {"saved recordings", 1, 0, 0, 1}, {"all recordings", 3, 2, 2, 2}, {"pacs", 3, 2, 2, 2}};
        const QString bjorn = QString::fromUtf8("Björn");
        const QString zoe = QString::fromUtf8("Zoe\u0301"), nguyen = QString::fromUtf8("Nguye\u0302\u0303n Van An");
        for (const auto& l : lists) {
            for (const char* typed : {"BJÖRN", "björn", "bJöRn"})
                QTest::addRow("%s, %s", l.list, typed) << l.list << QString::fromUtf8(typed) << bjorn << bjorn << l.bjorn;
            for (const char* typed : {"ÉMILE", "émile"})
                QTest::addRow("%s, %s", l.list, typed) << l.list << QString::fromUtf8(typed) << "Émile" << bjorn << l.emile;
            for (const char* typed : {"ŻÓŁĆ", "żółć"})
                QTest::addRow("%s, %s", l.list, typed) << l.list << QString::fromUtf8(typed) << "Żółć" << bjorn << l.zolc;
            // composed as typed, decomposed or composed as stored (and typed decomposed)
            for (const char* typed : {"zoé", "ZOÉ", "ZOE\u0301"})
                QTest::addRow("%s, %s", l.list, typed) << l.list << QString::fromUtf8(typed) << zoe << zoe << l.composed;
            for (const char* typed : {"nguyễn", "NGUYỄN"})
                QTest::addRow("%s, %s", l.list, typed) << l.list << QString::fromUtf8(typed) << "Nguye\u0302\u0303n"
                                                       << nguyen << l.composed;
        }
        // An ID in letters beyond ASCII, in the lists that search IDs.
        for (const char* l : {"patients", "worklist", "import chooser"})
            QTest::addRow("%s, id ém-77", l) << l << QString::fromUtf8("ém-77") << "ÉM-77" << bjorn << 1;
    }

    void sameRowsInAnyCase()
    {
        QFETCH(QString, list);
        QFETCH(QString, typed);
        QFETCH(QString, storedSpelling);
        QFETCH(QString, current);
        QFETCH(int, rows);
        QVERIFY(m_ids.contains(current));
        m_app.bridge().selectNShowPatient(m_ids.value(current), -1);
        QObject* line = openList(list);
        QVERIFY(line);
        const QStringList asStored = search(line, storedSpelling);
        QCOMPARE(asStored.size(), rows);
        const QStringList found = search(line, typed);
        QCOMPARE(found, asStored);
        // Each row found holds the text in some case and composition, as it was stored.
        auto comparable = [](const QString& text) {
            return text.normalized(QString::NormalizationForm_C).toCaseFolded();
        };
        for (const QString& row : found)
            QVERIFY2(comparable(row).contains(comparable(typed)), qPrintable(row));
        search(line, QString());
        closeViews();
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    // The search reads the stored names and changes none.
    void storedNamesKeepTheirLetters()
    {
        QSqlQuery q(*m_app.bridge().dbMan()->database());
        for (const Stored& stored : kStored) {
            q.prepare("select count(*) from patientTable where patientName = ? and extId = ?");
            q.addBindValue(QString::fromUtf8(stored.name));
            q.addBindValue(QString::fromUtf8(stored.extId));
            QVERIFY(q.exec() && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
    }

    void cleanupTestCase()
    {
        uiData()->setProperty("fromImport", false);
        closeViews();
    }
};

QTEST_MAIN(TstSearchCase)
#include "tst_searchcase.moc"
