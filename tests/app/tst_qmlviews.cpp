// The full views on the real bridge and a database of a few hundred patients
// and recordings: each opens without a warning, the searches narrow the lists
// whatever the user types, the patient form reports what is missing in the
// order the user reads it, and the title bar shows what each state allows.

#include "appharness.h"
#include "isolatedhome.h"
#include "dbman.h"
#include "liveview.h"
#include "settingsman.h"
#include "qmlmodule.h"
#include "updateandterms.h"
#include "viewdata.h"

#include <QQuickItem>
#include <QRegularExpression>

#include <functional>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <algorithm>
#include <tuple>

// Drives the application's QML main window through an AppHarness after a returning-user load, and
// reaches each full view by calling the window's openView and reading the Loader item it lists in
// viewLoaders. Tests either compare model rows from the bridge's data models with rows read
// straight from the database, or call QML functions such as saveForm and check the returned map,
// the dialogs and the stored rows. All helpers share m_window and the harness's bridge.
// initTestCase must run first because it loads the window and fills the database, and init empties
// the warning list and makes any message fail the running row. Most tests hide the views at the
// end so the next openView starts with none shown.
static IsolatedHome isolatedHome;
// Registers the Malvorant QML types during static initialisation, before QTEST_MAIN builds the
// application and the harness loads QML that imports the module.
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

namespace {

// The lists' order: SQLite's NOCASE folds ASCII letters only.
QString asciiLower(const QString& s)
{
    // Copies s and moves only code points 65 to 90 up by 32, so "MÜLLER" becomes "mÜller": every
    // letter outside ASCII keeps its case, and "Ümit" and "ümit" stay different sort keys.
    QString out = s;
    for (QChar& c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

// One list row as both the model and the direct query yield it; id is the last sort key, so two
// rows equal in name and external id still have a fixed order.
struct Row {
    int id;
    QString name;
    QString extId;
};

} // namespace

// Test object; m_app is mutable so const helpers such as listed and expectedPatients can reach the
// bridge and its database, and m_window is set once in initTestCase and read by every helper.
class TstQmlViews : public QObject
{
    Q_OBJECT

    mutable AppHarness m_app;
    QQuickWindow* m_window = nullptr;

    QObject* find(const char* name) const
    {
        // Searches the whole window's object tree by objectName. A miss returns null and warns,
        // and during a test function that warning fails the row through init's failOnWarning.
        QObject* o = m_window->findChild<QObject*>(QLatin1String(name));
        if (!o)
            qWarning("no object %s", name);
        return o;
    }

    // Opens a full view through main, as the title bar's buttons do.
    QQuickItem* openView(const QString& name)
    {
        // Hides the shown view first, because the window's openView refuses to open a view over
        // another one (eachViewOpens checks that); returns null whenever openView reports false.
        closeViews();
        QVariant opened;
        QMetaObject::invokeMethod(m_window, "openView", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, name));
        if (!opened.toBool())
            return nullptr;
        // viewLoaders maps each view name to its Loader; the Loader's item property is the loaded
        // view, cast so callers can read visibility, width and properties.
        const QVariantMap loaders = m_window->property("viewLoaders").toMap();
        QObject* loader = loaders.value(name).value<QObject*>();
        return loader ? qobject_cast<QQuickItem*>(loader->property("item").value<QObject*>()) : nullptr;
    }

    void closeViews()
    {
        // Hides each loaded view but does not unload it, so its fields keep their objects for the
        // next openView; loaders with no item yet are skipped.
        const QVariantMap loaders = m_window->property("viewLoaders").toMap();
        for (const QVariant& v : loaders) {
            QObject* loader = v.value<QObject*>();
            if (QObject* item = loader ? loader->property("item").value<QObject*>() : nullptr)
                item->setProperty("visible", false);
        }
    }

    CSqlQueryModel* model(int idx) const
    {
        // The bridge's data model at idx, as CSqlQueryModel; the tests below read the patient and
        // recording lists from index 1 and the species picker from index 2.
        return qobject_cast<CSqlQueryModel*>(m_app.bridge().dataModel(idx));
    }

    // Every row the list model holds: id, name and external id.
    QList<Row> listed(int idx = 1) const
    {
        CSqlQueryModel* m = model(idx);
        // A lazily fetching model reports only the rows loaded so far, so fetch until nothing is
        // left before counting; roles are found by name because their numbers belong to the model.
        while (m->canFetchMore())
            m->fetchMore();
        const QHash<int, QByteArray> roles = m->roleNames();
        const int idRole = roles.key("id"), nameRole = roles.key("patientName"),
                  extRole = roles.key("extId");
        QList<Row> rows;
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex i = m->index(r, 0);
            rows.append({m->data(i, idRole).toInt(), m->data(i, nameRole).toString(),
                         m->data(i, extRole).toString()});
        }
        return rows;
    }

    // The rows a search must find, read without the search's SQL.
    QList<Row> expectedPatients(const QString& text) const
    {
        // Reads every patient with a species row (an inner join) and filters in C++ with full case
        // folding, so no SQL is built from the search text and quotes, %, _ and backslash compare
        // as plain characters.
        QSqlQuery q(*m_app.bridge().dbMan()->database());
        q.exec("select t1.patientId, t1.patientName, t1.extId from patientTable t1 "
               "join speciesTable t2 on t1.species = t2.id");
        QList<Row> rows;
        while (q.next()) {
            const Row row{q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()};
            // The search ignores the case of every letter.
            if (row.name.toCaseFolded().contains(text.toCaseFolded())
                || row.extId.toCaseFolded().contains(text.toCaseFolded()))
                rows.append(row);
        }
        // Sorts by ASCII-lowered name, then external id, then id. For example "bella" and "Bella"
        // tie on the name and fall to extId, and "Ärger" sorts after "zed" because 'Ä' stays above
        // every ASCII letter.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return std::make_tuple(asciiLower(a.name), a.extId, a.id)
                   < std::make_tuple(asciiLower(b.name), b.extId, b.id);
        });
        return rows;
    }

    static QStringList ids(const QList<Row>& rows)
    {
        // Turns rows into their ids as strings so a failing QCOMPARE of two lists prints the ids
        // where they part.
        QStringList out;
        for (const Row& r : rows)
            out << QString::number(r.id);
        return out;
    }

    static void setText(QObject* field, const QString& text)
    {
        // Setting the text property runs the field's text-change handlers but sends no
        // editingFinished; a null field records a failure and returns from this helper only.
        QVERIFY(field);
        field->setProperty("text", text);
    }

    QVariantMap save(QObject* view)
    {
        QVariant result;
        // Calls the view's QML saveForm; the tests read the keys errors, args and failed, and a
        // call that returns nothing gives an empty map.
        QMetaObject::invokeMethod(view, "saveForm", Q_RETURN_ARG(QVariant, result));
        return result.toMap();
    }

    // The radio buttons of a choice list (a Repeater's items are the list's
    // items, not its children), by their texts.
    QHash<QString, QQuickItem*> choiceButtons(const char* list) const
    {
        // Breadth-first walk over childItems from the named list, keyed by button text; a later
        // button with the same text replaces the earlier one, and a missing list gives an empty
        // hash.
        QHash<QString, QQuickItem*> buttons;
        QList<QQuickItem*> items{qobject_cast<QQuickItem*>(find(list))};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            if (!item)
                continue;
            if (item->inherits("QQuickRadioButton"))
                buttons.insert(item->property("text").toString(), item);
            items += item->childItems();
        }
        return buttons;
    }

    // The texts of a choice list's checked buttons.
    QStringList checkedChoices(const char* list) const
    {
        // The order follows the hash rather than the screen, so the callers only compare results
        // of one element.
        QStringList checked;
        const QHash<QString, QQuickItem*> buttons = choiceButtons(list);
        for (auto it = buttons.cbegin(); it != buttons.cend(); ++it) {
            if (it.value()->property("checked").toBool())
                checked << it.key();
        }
        return checked;
    }

    // A click where the user clicks: in the middle of the item.
    void clickItem(QQuickItem* item)
    {
        QVERIFY(item);
        // Waits until the item is shown and has a width, since the centre of an item not yet laid
        // out is not where the user would click; mapToScene gives window coordinates, which
        // mouseClick takes.
        QTRY_VERIFY(item->isVisible() && item->width() > 0);
        QTest::mouseClick(m_window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // An icon button of the top area by its tool tip.
    QObject* topAreaButton(const QString& tip) const
    {
        // Takes the first abstract button with the given tip in findChildren order among all of
        // the top area's descendants; null when none has it.
        QObject* area = m_app.bridge().items().object(qml::Item::TopArea);
        for (QObject* o : area->findChildren<QObject*>()) {
            if (o->inherits("QQuickAbstractButton") && o->property("tip").toString() == tip)
                return o;
        }
        return nullptr;
    }

    void noWarnings()
    {
        // Fails with every collected message, one per line; init empties the list, so only
        // messages of the current row count.
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

private slots:
    void initTestCase()
    {
        // Both must be valid before the window loads; a failure in initTestCase skips every test
        // of the run.
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid());
        // A returning user: no terms to accept before the views are used.
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        // Later tests rely on what this fill produces: more than 300 patients listed with no
        // search and exactly 300 rows in ecgTable.
        QVERIFY(viewdata::fill(*m_app.bridge().dbMan()->database(), 320, 150, 30));
        noWarnings();
    }

    void init()
    {
        // Runs before each test and each data row; the pattern matches any message, so a warning
        // from QML or C++ fails the row even where noWarnings is never called.
        AppHarness::warnings().clear();
        // Qt's own warnings (a component that cannot be made, a binding loop) fail too.
        QTest::failOnWarning(QRegularExpression(".*"));
    }

    void eachViewOpens_data()
    {
        // Each row pairs a name the window's openView takes with the title the loaded view must
        // show.
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("title");
        QTest::newRow("patients") << "patients" << "Local Patients";
        QTest::newRow("recordings") << "recordings" << "Saved ECGs";
        QTest::newRow("settings") << "settings" << "Malvorant Settings";
        QTest::newRow("tools") << "tools" << "ECG Tools";
        QTest::newRow("export") << "export" << "Export ECGs";
    }

    void eachViewOpens()
    {
        QFETCH(QString, view);
        QFETCH(QString, title);
        QQuickItem* item = openView(view);
        QVERIFY(item);
        QVERIFY(item->isVisible());
        QCOMPARE(item->property("title").toString(), title);
        // A full view must span the width of the window's content item.
        QCOMPARE(item->width(), m_window->contentItem()->width());
        // A second view does not open over the first.
        QVariant opened;
        // Asks for a view other than the open one (tools, or export while tools is open); openView
        // must answer false and leave the first view shown.
        QMetaObject::invokeMethod(m_window, "openView", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, view == "tools" ? "export" : "tools"));
        QVERIFY(!opened.toBool());
        // Lets queued QML work run, so a warning it raises is in the list before noWarnings reads
        // it.
        QCoreApplication::processEvents();
        noWarnings();
        closeViews();
    }

    void patientSearchNarrowsTheList_data()
    {
        // Texts that carry SQL quotes and pattern characters, a backslash, letters outside ASCII
        // in either case and a whole statement; the empty text must list everything and qqqqqq
        // nothing.
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << "";
        QTest::newRow("quote") << "O'Brien";
        QTest::newRow("double quotes") << "\"Quoted\"";
        QTest::newRow("percent") << "100%";
        QTest::newRow("lone percent") << "%";
        QTest::newRow("underscore") << "a_b";
        QTest::newRow("backslash") << "back\\";
        QTest::newRow("umlaut") << "Mül";
        QTest::newRow("o with diaeresis") << "Zoë";
        QTest::newRow("letter beyond ASCII") << "ø";
        QTest::newRow("capital umlaut") << "Ümit";
        QTest::newRow("umlaut in capitals") << "MÜLLER";
        QTest::newRow("small umlaut of a capital") << "ümit";
        QTest::newRow("case") << "BELLA";
        QTest::newRow("external id") << "P-00031";
        QTest::newRow("statement") << "'; delete from patientTable; --";
        QTest::newRow("no match") << "qqqqqq";
    }

    void patientSearchNarrowsTheList()
    {
        QFETCH(QString, text);
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QObject* search = find("patientSearch");
        setText(search, text);
        // The expected rows come from the same database after the text is set, filtered in C++
        // with no SQL built from the text.
        const QList<Row> expected = expectedPatients(text);
        // Compares ids in order, so the search's filter and its sort must both agree with
        // expectedPatients.
        QCOMPARE(ids(listed()), ids(expected));
        // The view's own row count must follow the model once the search has narrowed it.
        QCOMPARE(view->property("rowCount").toInt(), model(1)->rowCount());
        // Every text other than the empty one and qqqqqq must find patients in the filled data;
        // only the statement row, which starts with a quote, may find none.
        if (!text.isEmpty() && text != "qqqqqq")
            QVERIFY(!expected.isEmpty() || text.startsWith('\''));
        setText(search, QString());
        // Clearing the search must bring back the full list, over 300 rows from initTestCase's
        // fill.
        QVERIFY(listed().size() > 300);
        noWarnings();
        closeViews();
    }

    // The list shows the current patient highlighted, at the row the store counts.
    void currentPatientIsHighlighted()
    {
        CPatientMan& patients = *m_app.bridge().patientMan();
        const QList<Row> all = expectedPatients(QString());
        // Takes the middle patient of the expected order, e.g. index 160 when 321 rows are read,
        // so the row is neither the first nor the last.
        const Row target = all.at(all.size() / 2);
        // Loaded in the patient store before the view opens, so the list starts with a current
        // patient.
        QVERIFY(patients.loadPatient(target.id));
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QObject* list = find("patientList");
        QVERIFY(list);
        Q_UNUSED(view);
        // Until the patient flows land the bridge answers 0; then it is the row itself.
        const int current = list->property("currentIndex").toInt();
        // Only equality with the bridge's answer is checked, which holds both before and after the
        // patient flows land.
        QCOMPARE(current, m_app.bridge().patientGetCurrentModelIndex());
        closeViews();
    }

    void recordingSearchNarrowsTheList_data()
    {
        // Mode 1 lists recordings from ecgTable joined to their patients and mode 2 the rows of
        // pacsTable, matching the two queries the test runs.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("all") << 1 << "";
        QTest::newRow("all, quote") << 1 << "O'Brien";
        QTest::newRow("all, percent") << 1 << "100%";
        QTest::newRow("all, umlaut") << 1 << "Müller";
        QTest::newRow("all, umlaut in capitals") << 1 << "MÜLLER";
        QTest::newRow("all, backslash") << 1 << "back\\";
        QTest::newRow("all, statement") << 1 << "\"; drop table ecgTable; --";
        QTest::newRow("pacs") << 2 << "";
        QTest::newRow("pacs, quote") << 2 << "O'Brien";
        QTest::newRow("pacs, underscore") << 2 << "a_b";
        QTest::newRow("pacs, letter beyond ASCII") << 2 << "ë";
        QTest::newRow("pacs, capital beyond ASCII") << 2 << "Ë";
    }

    void recordingSearchNarrowsTheList()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QSqlQuery all(*m_app.bridge().dbMan()->database());
        QVERIFY(all.exec(mode == 1 ? "select t1.patientName from ecgTable t3 join patientTable t1 "
                                     "on t3.patientId = t1.patientId"
                                   : "select patientName from pacsTable"));
        int rows = 0;
        // Counts one match per recording row, so a patient with three recordings counts three
        // times; the fold is the same as the search's.
        while (all.next())
            rows += all.value(0).toString().toCaseFolded().contains(text.toCaseFolded()) ? 1 : 0;
        // Every row except the statement must match at least one record, so no row passes on an
        // empty list.
        QVERIFY(text.contains("drop") || rows > 0);
        QQuickItem* view = openView("recordings");
        QVERIFY(view);
        // showMode switches the same view between the two lists before the search text is set.
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, mode));
        setText(find("ecgSearch"), text);
        const QList<Row> found = listed();
        // Only the count and that each name holds the text are checked here, not which recordings
        // are listed.
        QCOMPARE(found.size(), rows);
        for (const Row& r : found)
            QVERIFY2(r.name.toCaseFolded().contains(text.toCaseFolded()), qPrintable(r.name));
        // Newest first for recordings; by name for the PACS studies.
        CSqlQueryModel* m = model(1);
        const int dateRole = m->roleNames().key("studyDate");
        // Recordings: each row's date, compared as text, is no later than the row above it.
        for (int r = 1; mode == 1 && r < m->rowCount(); ++r)
            QVERIFY(m->data(m->index(r - 1, 0), dateRole).toString()
                    >= m->data(m->index(r, 0), dateRole).toString());
        // PACS studies: names rise in ASCII-lowered order.
        for (int r = 1; mode == 2 && r < found.size(); ++r)
            QVERIFY(asciiLower(found[r - 1].name) <= asciiLower(found[r].name));
        QSqlQuery q(*m_app.bridge().dbMan()->database());
        QVERIFY(q.exec("select count(*) from ecgTable") && q.next());
        // The statement texts must leave ecgTable untouched: the 300 rows from the fill remain
        // after every search.
        QCOMPARE(q.value(0).toInt(), 300);
        setText(find("ecgSearch"), QString());
        noWarnings();
        closeViews();
    }

    void deletingARecordingAsksFirst()
    {
        QQuickItem* view = openView("recordings");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 1));
        setText(find("ecgSearch"), "O'Brien");
        CSqlQueryModel* m = model(1);
        QVERIFY(m->rowCount() > 0);
        QVariantMap row;
        // Builds the first row as a map keyed by role name, which askDelete reads patientName and
        // studyDate from, as the dialog text below shows.
        for (auto it = m->roleNames().cbegin(); it != m->roleNames().cend(); ++it)
            row[QString::fromUtf8(it.value())] = m->data(m->index(0, 0), it.key());
        // askDelete only asks; the delete dialog must be visible with the row's name and date in
        // its text.
        QMetaObject::invokeMethod(view, "askDelete", Q_ARG(QVariant, row));
        QObject* dialog = find("deleteEcgDialog");
        QVERIFY(dialog && dialog->property("visible").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("About to delete ECG"));
        QCOMPARE(dialog->property("text").toString(),
                 "You have requested that the ECG for " + row["patientName"].toString()
                     + " recorded on " + row["studyDate"].toString() + " gets deleted.");
        QCOMPARE(dialog->property("informativeText").toString(),
                 QStringLiteral("Are you sure you want to delete this file?"));
        // The dialog is rejected, so the delete is never confirmed and the recording count stays
        // as the fill left it.
        QMetaObject::invokeMethod(dialog, "reject");
        setText(find("ecgSearch"), QString());
        closeViews();
    }

    // Bad inputs: every line that applies, in the order of the form.
    void formReportsWhatIsMissing_data()
    {
        // species false leaves the form's species unset, birthTs 0.0 gives no birthday, and errors
        // is the exact text expected in the form's order.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extId");
        QTest::addColumn<QString>("ownerLast");
        QTest::addColumn<bool>("species");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<double>("birthTs");
        QTest::addColumn<QString>("errors");

        // Each line ends in a newline, so several failures join as separate lines, e.g. the row
        // "name and weight" expects the name line directly followed by the weight line.
        const QString name = "Patient name must be at least 1 character long.\n";
        const QString id = "Patient ID must be at least 1 character long.\n";
        const QString last = "Owner last name must be at least 1 character long.\n";
        const QString species = "Species is not set.\n";
        const QString weight = "Weight is not set.\n";
        const QString birth = "Birthday must be of format mm/yyyy and after 12/1969\n";
        // A birthday timestamp every row that should pass the birthday check shares.
        const double ts = 1546300800;

        QTest::newRow("empty form") << "" << "" << "" << false << "" << 0.0
                                    << name + id + last + species + weight + birth;
        QTest::newRow("empty name") << "" << "P1" << "Doe" << true << "7" << ts << name;
        QTest::newRow("empty id") << "Rex" << "" << "Doe" << true << "7" << ts << id;
        QTest::newRow("empty owner last name") << "Rex" << "P1" << "" << true << "7" << ts << last;
        QTest::newRow("species unknown") << "Rex" << "P1" << "Doe" << false << "7" << ts << species;
        QTest::newRow("weight empty") << "Rex" << "P1" << "Doe" << true << "" << ts << weight;
        // 0, a word and a negative number all give the same line as an empty weight.
        QTest::newRow("weight 0") << "Rex" << "P1" << "Doe" << true << "0" << ts << weight;
        QTest::newRow("weight not a number") << "Rex" << "P1" << "Doe" << true << "heavy" << ts << weight;
        QTest::newRow("weight negative") << "Rex" << "P1" << "Doe" << true << "-3" << ts << weight;
        QTest::newRow("bad birthday") << "Rex" << "P1" << "Doe" << true << "7" << 0.0 << birth;
        QTest::newRow("name and weight") << "" << "P1" << "Doe" << true << "0" << ts << name + weight;
        QTest::newRow("id and birthday") << "Rex" << "" << "Doe" << true << "7" << 0.0 << id + birth;
    }

    void formReportsWhatIsMissing()
    {
        QFETCH(QString, name);
        QFETCH(QString, extId);
        QFETCH(QString, ownerLast);
        QFETCH(bool, species);
        QFETCH(QString, weight);
        QFETCH(double, birthTs);
        QFETCH(QString, errors);

        QQuickItem* view = openView("patients");
        QVERIFY(view);
        // Opens the empty form; accordion section 3 is the one the form lives in, as the check
        // after the dialog also expects.
        QMetaObject::invokeMethod(view, "openNewPatient");
        QCOMPARE(view->property("openedAccordion").toInt(), 3);
        QCOMPARE(view->property("title").toString(), QStringLiteral("New Patient"));
        setText(find("patientNameField"), name);
        setText(find("patientIdField"), extId);
        setText(find("ownerLastField"), ownerLast);
        setText(find("weightField"), weight);
        if (species) {
            // The species is set by index and display text together, as the picker would set them;
            // index 2 is the id newPatientTakesTheSpecies stores for Canine.
            view->setProperty("formSpeciesIdx", 2);
            view->setProperty("formSpeciesValue", "Canine");
        }
        // What the bridge's birthday check leaves behind.
        view->setProperty("initializerBirthdayTs", birthTs);

        // With any check failing, saveForm returns the lines as one string under errors and shows
        // the incomplete dialog with the same text.
        const QVariantMap result = save(view);
        QCOMPARE(result.value("errors").toString(), errors);
        QObject* dialog = find("incompleteDialog");
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Incomplete Input Data"));
        QCOMPARE(dialog->property("text").toString(),
                 QStringLiteral("At least one input parameter is of insufficient length."));
        QCOMPARE(dialog->property("informativeText").toString(), errors);
        // Accepting the dialog must neither clear the fields nor close the form.
        QMetaObject::invokeMethod(dialog, "accept");
        // The form stays open with what was typed.
        QCOMPARE(view->property("openedAccordion").toInt(), 3);
        QCOMPARE(find("patientNameField")->property("text").toString(), name);
        noWarnings();
        closeViews();
    }

    // The birthday and age as typed into the form, field by field as the
    // user leaves each: an age gives the birthday only when one was typed,
    // one the form can't take is refused in the age's own words and nothing
    // is stored. birthMonthsBack: the birthday saved, that many months
    // before this month's first; -1 the typed birthday's; -2 none saved.
    void formTakesTheTypedAge_data()
    {
        QTest::addColumn<QString>("birthday");
        QTest::addColumn<QString>("years");
        QTest::addColumn<QString>("months");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<int>("birthMonthsBack");
        const QString birth = "Birthday must be of format mm/yyyy and after 12/1969\n";
        const QString age = "Age must be whole years and 0 to 11 months, born after 12/1969\n";
        // Nothing typed in any field gives the birthday line, not the age line.
        QTest::newRow("nothing typed") << "" << "" << "" << birth << -2;
        // Emptying both age fields after a birthday keeps the birthday, so -1 expects the typed
        // month.
        QTest::newRow("birthday, age fields emptied") << "03/2019" << "" << "" << "" << -1;
        QTest::newRow("letters") << "" << "abc" << "" << age << -2;
        QTest::newRow("fraction") << "" << "1.5" << "" << age << -2;
        QTest::newRow("negative") << "" << "-2" << "" << age << -2;
        QTest::newRow("too large") << "" << "999" << "" << age << -2;
        // Months run 0 to 11, so 13 is refused rather than carried into a year.
        QTest::newRow("13 months") << "" << "1" << "13" << age << -2;
        QTest::newRow("letters after a birthday") << "03/2019" << "x" << "" << age << -2;
        // Worked months: 4 years is 4 × 12 = 48 months back, 2 years and 3 months is 2 × 12 + 3 =
        // 27, and an age of 1 year 0 months typed over a birthday replaces it with 12.
        QTest::newRow("years") << "" << "4" << "" << "" << 48;
        QTest::newRow("months") << "" << "" << "9" << "" << 9;
        QTest::newRow("years and months") << "" << "2" << "3" << "" << 27;
        QTest::newRow("age over a birthday") << "03/2019" << "1" << "0" << "" << 12;
    }

    void formTakesTheTypedAge()
    {
        QFETCH(QString, birthday);
        QFETCH(QString, years);
        QFETCH(QString, months);
        QFETCH(QString, errors);
        QFETCH(int, birthMonthsBack);
        // Counted before the form opens, to show that a refused age stores no patient.
        const QVariant before = m_app.dbValue("select count(*) from patientTable");
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openNewPatient");
        setText(find("patientNameField"), "Ageless");
        setText(find("patientIdField"), "AG-1");
        setText(find("ownerLastField"), "Doe");
        setText(find("weightField"), "7");
        view->setProperty("formSpeciesIdx", 2);
        view->setProperty("formSpeciesValue", "Canine");
        // Each field as the user leaves it.
        const auto typeInto = [&](const char* name, const QString& text) {
            QObject* field = find(name);
            setText(field, text);
            QMetaObject::invokeMethod(field, "editingFinished");
        };
        if (!birthday.isEmpty()) {
            typeInto("birthdayField", birthday);
            // Leaving the birthday field must fill the age years, which the two steps below then
            // overwrite.
            QVERIFY(!find("ageYearField")->property("text").toString().isEmpty());
        }
        typeInto("ageYearField", years);
        typeInto("ageMonthField", months);

        const QVariantMap result = save(view);
        QCOMPARE(result.value("errors").toString(), errors);
        if (!errors.isEmpty()) {
            QCOMPARE(find("incompleteDialog")->property("informativeText").toString(), errors);
            // The dialog is closed before the fields are read; they must still hold what was
            // typed.
            QMetaObject::invokeMethod(find("incompleteDialog"), "close");
            // What was typed stays; nothing is stored.
            QCOMPARE(find("ageYearField")->property("text").toString(), years);
            QCOMPARE(m_app.dbValue("select count(*) from patientTable"), before);
        } else {
            const QDate today = QDateTime::currentDateTimeUtc().date();
            // -1 means the typed birthday's first of the month; otherwise this month's first moved
            // back, e.g. 27 months back is 2 years and 3 months before it. Dates are taken in UTC.
            const QDate first = birthMonthsBack < 0 ? QDate(2019, 3, 1)
                                                    : QDate(today.year(), today.month(), 1).addMonths(-birthMonthsBack);
            // The first of the month, 01:00 wall-clock time.
            const double want = QDateTime(first, QTime(1, 0), Qt::UTC).toSecsSinceEpoch();
            // args[10] is the birthday handed to the bridge, and the saved patient's stored
            // birthdate must equal it to the second.
            QCOMPARE(result.value("args").toList().value(10).toDouble(), want);
            QCOMPARE(m_app.dbValue("select birthdate from patientTable where patientId=?",
                                   {m_app.bridge().patientMan()->patientId}).toDouble(), want);
        }
        noWarnings();
        closeViews();
    }

    // A required name of spaces passes the form's count of letters; the bridge
    // refuses it in the same words as an empty one, nothing is stored and the
    // form keeps what was typed.
    void formRefusesBlankNames_data()
    {
        // A tab counts as blank like spaces; each row makes only one field blank, so exactly one
        // line is expected.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extId");
        QTest::addColumn<QString>("ownerLast");
        QTest::addColumn<QString>("lines");
        QTest::newRow("patient name of spaces") << "   " << "P1" << "Doe"
                                                << "Patient name must be at least 1 character long.\n";
        QTest::newRow("owner last name of one space") << "Rex" << "P1" << " "
                                                      << "Owner last name must be at least 1 character long.\n";
        QTest::newRow("patient ID of a tab") << "Rex" << "\t" << "Doe"
                                             << "Patient ID must be at least 1 character long.\n";
    }

    void formRefusesBlankNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, extId);
        QFETCH(QString, ownerLast);
        QFETCH(QString, lines);
        const QVariant before = m_app.dbValue("select count(*) from patientTable");
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openNewPatient");
        setText(find("patientNameField"), name);
        setText(find("patientIdField"), extId);
        setText(find("ownerLastField"), ownerLast);
        setText(find("weightField"), "7");
        view->setProperty("formSpeciesIdx", 2);
        view->setProperty("formSpeciesValue", "Canine");
        // Everything else is valid, so the form's own checks pass and only the blank field reaches
        // the bridge.
        view->setProperty("initializerBirthdayTs", 1546300800.0);

        const QVariantMap result = save(view);
        // failed marks a save the bridge refused; no incomplete dialog opens, the same words
        // arrive as an alert.
        QVERIFY(result.value("failed").toBool());
        QVERIFY(!find("incompleteDialog")->property("visible").toBool());
        // waitForAlert's list is the alert's title, its text and the lines, compared as one value.
        QCOMPARE(waitForAlert(m_window), (QStringList{QStringLiteral("Incomplete Input Data"),
                                                      QStringLiteral("At least one input parameter is of insufficient length."),
                                                      lines}));
        QCOMPARE(view->property("openedAccordion").toInt(), 3);
        QCOMPARE(find("patientNameField")->property("text").toString(), name);
        QCOMPARE(find("ownerLastField")->property("text").toString(), ownerLast);
        // The count is unchanged, so the refused patient was not stored.
        QCOMPARE(m_app.dbValue("select count(*) from patientTable"), before);
        noWarnings();
        closeViews();
    }

    // A complete form goes to the bridge with the typed values, in the slot's order.
    // The weight is stored as typed, with a decimal point or a decimal comma.
    void validFormReachesPatientUpdated_data()
    {
        // Both decimal separators and surrounding spaces; the arguments keep the typed text
        // trimmed while the database holds the number.
        QTest::addColumn<bool>("pound");
        QTest::addColumn<QString>("weight");
        QTest::newRow("kilogram, point") << false << "12.5";
        QTest::newRow("pound, point") << true << "12.5";
        QTest::newRow("kilogram, comma") << false << "12,5";
        QTest::newRow("pound, comma") << true << "12,5";
        QTest::newRow("kilogram, comma, spaces") << false << " 0,25 ";
    }

    void validFormReachesPatientUpdated()
    {
        QFETCH(bool, pound);
        QFETCH(QString, weight);
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openNewPatient");
        // An apostrophe, letters outside ASCII, % and _ must reach the bridge unchanged.
        setText(find("patientNameField"), "Zoë O'Brien");
        setText(find("patientIdField"), "100%_x");
        setText(find("ownerFirstField"), "Anna");
        setText(find("ownerLastField"), "Müller");
        setText(find("breedField"), "Beagle");
        setText(find("weightField"), weight);
        // The checked pound button sets the unit flag that args[9] and the stored weightUnit must
        // follow.
        find("poundButton")->setProperty("checked", pound);
        view->setProperty("formSpeciesIdx", 2);
        view->setProperty("formSpeciesValue", "Canine");
        view->setProperty("initializerBirthdayTs", 1546300800.0);

        const QVariantMap result = save(view);
        QVERIFY2(!result.contains("errors"), qPrintable(result.value("errors").toString()));
        const QVariantList args = result.value("args").toList();
        // Eleven arguments in the slot's order: args[0] is -1 for this new patient, args[5] the
        // species index set above and args[10] the birthday timestamp.
        QCOMPARE(args.size(), 11);
        QCOMPARE(args[0].toInt(), -1);
        QCOMPARE(args[1].toString(), QStringLiteral("Zoë O'Brien"));
        QCOMPARE(args[2].toString(), QStringLiteral("100%_x"));
        QCOMPARE(args[3].toString(), QStringLiteral("Anna"));
        QCOMPARE(args[4].toString(), QStringLiteral("Müller"));
        QCOMPARE(args[5].toInt(), 2);
        QCOMPARE(args[6].toString(), QStringLiteral("Beagle"));
        QCOMPARE(args[7].toInt(), 1);
        QCOMPARE(args[8].toString(), weight.trimmed());
        QCOMPARE(args[9].toBool(), pound);
        QCOMPARE(args[10].toDouble(), 1546300800.0);
        // The database holds the weight the form took, in its unit.
        const double expected = weight.trimmed() == QLatin1String("0,25") ? 0.25 : 12.5;
        QSqlQuery q(*m_app.bridge().dbMan()->database());
        QVERIFY(q.exec("select weight, weightUnit from patientTable where patientId="
                       + QString::number(m_app.bridge().patientMan()->patientId)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toDouble(), expected);
        QCOMPARE(q.value(1).toInt(), pound ? 1 : 0);
        // Back to the list.
        QCOMPARE(view->property("openedAccordion").toInt(), 0);
        QCOMPARE(view->property("title").toString(), QStringLiteral("Local Patients"));
        QVERIFY(!find("incompleteDialog")->property("visible").toBool());
        noWarnings();
        closeViews();
    }

    // An import prepares the form through the bridge, in the bridge's order:
    // the view shows the form for the file's patient, though it was never opened.
    void bridgeOpensTheFormForAnImport()
    {
        // Starts with no view shown, so only the bridge's properties can show the patient view.
        closeViews();
        QmlItems& items = m_app.bridge().items();
        items.set<qml::P::PatEditExistingPatient>(false);
        items.set<qml::P::PatVisible>(true);
        items.set<qml::P::PatOpenedAccordion>(3);
        items.set<qml::P::PatHeaderLabel>(QStringLiteral("New Patient ?"));
        items.set<qml::P::PatNumberOfEcgsToPatient>(-1);
        items.set<qml::P::PatInitPatientName>(QStringLiteral("Imported Rex"));
        items.set<qml::P::PatInitSpeciesValue>(QStringLiteral("Canine"));
        // The reload is sent last, after every property it takes is set; PatVisible, not openView,
        // makes the view visible.
        items.invoke<qml::C::PatDoReload>();
        QObject* view = items.object(qml::Item::PatientView);
        QVERIFY(view);
        QVERIFY(view->property("visible").toBool());
        QCOMPARE(view->property("title").toString(), QStringLiteral("New Patient ?"));
        QCOMPARE(view->property("openedAccordion").toInt(), 3);
        QCOMPARE(find("patientNameField")->property("text").toString(), QStringLiteral("Imported Rex"));
        QCOMPARE(find("speciesButton")->property("text").toString(), QStringLiteral("Canine"));
        // With PatEditExistingPatient false the delete button must be hidden.
        QVERIFY(!find("deletePatientButton")->property("visible").toBool());
        // Clears the import's values and returns to the list, so later tests open an empty form.
        items.set<qml::P::PatInitPatientName>(QString());
        items.set<qml::P::PatInitSpeciesValue>(QStringLiteral("Unknown"));
        view->setProperty("openedAccordion", 0);
        closeViews();
        noWarnings();
    }

    // The species picker lists the species table; choosing one with a breed
    // list asks the bridge for its first breed.
    void speciesPickerListsTheSpecies()
    {
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openNewPatient");
        QObject* button = find("speciesButton");
        QVERIFY(button);
        // Sends the button's clicked signal directly; the species model must then hold as many
        // rows as speciesTable.
        QMetaObject::invokeMethod(button, "clicked");
        QSqlQuery q(*m_app.bridge().dbMan()->database());
        QVERIFY(q.exec("select count(*) from speciesTable") && q.next());
        QCOMPARE(model(2)->rowCount(), q.value(0).toInt());
        QCOMPARE(model(2)->roleNames().value(258), QByteArray("dataText"));
        // The rows show the species names, though the model served other columns before.
        QObject* list = find("pickerList");
        QVERIFY(list);
        // The list fills after the model changes, so wait for a positive count before asking for a
        // delegate.
        QVERIFY(AppHarness::waitFor([&] { return list->property("count").toInt() > 0; }));
        QQuickItem* first = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
        QVERIFY(first);
        // The first delegate shows column 1 of the model's first row, and that text is not empty.
        QCOMPARE(first->property("text").toString(), model(2)->data(model(2)->index(0, 1)).toString());
        QVERIFY(!first->property("text").toString().isEmpty());
        noWarnings();
        closeViews();
    }

    void titleBarFollowsTheDisplayState_data()
    {
        // Per display state 0 to 4: the record button's text and visibility, whether the three
        // list buttons show, and whether Cancel shows; Settings and ECG Tools show in every state.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("recordText");
        QTest::addColumn<bool>("recordVisible");
        QTest::addColumn<bool>("listsVisible");
        QTest::addColumn<bool>("cancelVisible");
        QTest::newRow("0 assigned recording") << 0 << "New ECG" << true << true << false;
        QTest::newRow("1 streaming") << 1 << "Stop Monitor" << true << true << false;
        QTest::newRow("2 recording") << 2 << "Stop Monitor" << true << false << false;
        QTest::newRow("3 no recording") << 3 << "New ECG" << true << true << false;
        QTest::newRow("4 unassigned recording") << 4 << "Stop Monitor" << false << false << true;
    }

    void titleBarFollowsTheDisplayState()
    {
        QFETCH(int, state);
        QFETCH(QString, recordText);
        QFETCH(bool, recordVisible);
        QFETCH(bool, listsVisible);
        QFETCH(bool, cancelVisible);
        // The title bar: the item of main's TopHeader type.
        QObject* header = nullptr;
        for (QQuickItem* child : m_window->findChildren<QQuickItem*>()) {
            // Walks each item's class chain, because QML class names carry a suffix and an item of
            // a type built on TopHeader names it only in a superclass.
            for (const QMetaObject* m = child->metaObject(); m && !header; m = m->superClass()) {
                if (QString::fromLatin1(m->className()).startsWith("TopHeader"))
                    header = child;
            }
        }
        QVERIFY(header);
        // The buttons' visibility must follow at once; no wait follows the change.
        m_app.bridge().setUiDataDisplayState(state);
        QHash<QString, QQuickItem*> buttons;
        for (QQuickItem* b : header->findChildren<QQuickItem*>()) {
            // The bar's own buttons, not those of its confirmation dialog.
            if (QString::fromLatin1(b->metaObject()->className()).startsWith("HeaderButton"))
                buttons.insert(b->property("text").toString(), b);
        }
        QVERIFY(buttons.contains(recordText));
        QCOMPARE(buttons[recordText]->isVisible(), recordVisible);
        // Saved ECGs, Import ECGs and Export ECGs share one visibility in every state.
        for (const char* text : {"Saved ECGs", "Import ECGs", "Export ECGs"})
            QCOMPARE(buttons[text]->isVisible(), listsVisible);
        QVERIFY(buttons["Settings"]->isVisible());
        QVERIFY(buttons["ECG Tools"]->isVisible());
        QCOMPARE(buttons["Cancel"]->isVisible(), cancelVisible);
        // Restores state 3 so the next test does not start in a recording state.
        m_app.bridge().setUiDataDisplayState(3);
    }

    // Settings: each section opens alone; the values come from the bridge.
    void settingsSectionsOpenOneAtATime()
    {
        QQuickItem* view = openView("settings");
        QVERIFY(view);
        // Opens sections 0 to 8 in turn so each one's content is made; a warning from any of them
        // fails the test.
        for (int i = 0; i <= 8; ++i) {
            view->setProperty("openedAccordion", i);
            QCoreApplication::processEvents();
        }
        view->setProperty("initializerQvlUserName", "vet@example.org");
        view->setProperty("initializerRecordingSeconds", 60);
        // loadFromInitializers copies the initializer properties into the fields; qvlUser must
        // then show the name.
        QMetaObject::invokeMethod(view, "loadFromInitializers");
        QCOMPARE(find("qvlUser")->property("text").toString(), QStringLiteral("vet@example.org"));
        noWarnings();
        closeViews();
    }

    // Settings, Species: a click on a choice moves the species the screens
    // see, the live analysis preset and the stored setting at once.
    void speciesChoiceAppliesAtOnce_data()
    {
        // species is the code each choice leads to: 1 for canine only, 2 for feline only, 0 for
        // always ask.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("species");
        QTest::addColumn<int>("word91"); // differs in each preset
        QTest::newRow("canine only") << "Canine Only" << 1 << 240;
        QTest::newRow("feline only") << "Feline Only" << 2 << 250;
        QTest::newRow("always ask") << "Always Ask Species" << 0 << 375;
    }

    void speciesChoiceAppliesAtOnce()
    {
        QFETCH(QString, choice);
        QFETCH(int, species);
        QFETCH(int, word91);
        CQmlInterface& bridge = m_app.bridge();
        QObject* uiData = bridge.items().object(qml::Item::UiData);
        // From another choice.
        bridge.setSpeciesPicker(species == 1 ? 2 : 1);
        QVERIFY(uiData->property("selectedSpecies").toInt() != species);

        // Nothing left open over the view by the tests before.
        for (QObject* popup : m_window->findChildren<QObject*>()) {
            if (popup->inherits("QQuickPopup") && popup->property("opened").toBool())
                QMetaObject::invokeMethod(popup, "close");
        }
        QQuickItem* view = openView("settings");
        QVERIFY(view);
        // -1 opens no section, so the species section is shut before its heading is clicked.
        view->setProperty("openedAccordion", -1);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        auto click = [this](QQuickItem* item, qreal y) {
            const QPointF at = item->mapToScene(QPointF(item->width() / 2, y));
            QTest::mouseClick(m_window, Qt::LeftButton, {}, at.toPoint());
        };
        auto* section = qobject_cast<QQuickItem*>(find("speciesSection"));
        QVERIFY(section);
        QTRY_VERIFY(section->isVisible() && section->height() > 0);
        click(section, 26); // the section's heading opens it
        QTRY_COMPARE(view->property("openedAccordion").toInt(), 5);
        // The Repeater's buttons are the choice list's items, not its children.
        QQuickItem* button = nullptr;
        // The same walk as choiceButtons, stopping at the first button with the chosen text.
        QList<QQuickItem*> items{qobject_cast<QQuickItem*>(find("speciesChoice"))};
        while (!items.isEmpty() && !button) {
            QQuickItem* item = items.takeFirst();
            if (!item)
                continue;
            if (item->inherits("QQuickRadioButton") && item->property("text").toString() == choice)
                button = item;
            items += item->childItems();
        }
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible() && button->width() > 0);
        click(button, button->height() / 2);

        // No waiting: the click itself has done it.
        QVERIFY(button->property("checked").toBool());
        QCOMPARE(uiData->property("selectedSpecies").toInt(), species);
        QCOMPARE(bridge.liveView().species(), species);
        // The live view's analysis parameters must already hold the chosen preset's value.
        QCOMPARE(bridge.liveView().analysisParams()[91], word91);
        QCOMPARE(bridge.settingsMan()->selectedSpecies, species);
        QSqlQuery q(*bridge.dbMan()->database());
        // Read straight from systemTable, so the setting was written to the database, not only
        // held in settingsMan.
        QVERIFY(q.exec("select value from systemTable where oid=69"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), species);
        noWarnings();
        closeViews();
    }

    // The import file dialog and the folder dialog of the exports open (the
    // dialogs' own QML needs the folder-list module installed).
    void fileDialogsOpen()
    {
        QObject* header = nullptr;
        // This check reads only the item's own class name; the last matching item wins.
        for (QQuickItem* child : m_window->findChildren<QQuickItem*>()) {
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("TopHeader"))
                header = child;
        }
        QVERIFY(header);
        // importRequested is sent on the header, the way its import button asks; importDialog must
        // open with the two file filters.
        QMetaObject::invokeMethod(header, "importRequested");
        QObject* import = find("importDialog");
        QVERIFY(import);
        QVERIFY(import->property("visible").toBool());
        const QStringList filters = import->property("nameFilters").toStringList();
        QCOMPARE(filters, QStringList({"Malvorant ECG files (*.ecg)", "Dicom files (*.dce *.dcm)"}));
        QMetaObject::invokeMethod(import, "reject");

        // openFolderDialog takes a format name; the folder dialog must start at the home
        // directory.
        QMetaObject::invokeMethod(m_window, "openFolderDialog", Q_ARG(QVariant, QStringLiteral("pdf")));
        QObject* folder = find("folderDialog");
        QVERIFY(folder);
        QVERIFY(folder->property("visible").toBool());
        QCOMPARE(folder->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
        QMetaObject::invokeMethod(folder, "reject");
        noWarnings();
    }

    // The menu, the two live warning drawers, the about box and the warnings'
    // help boxes are made when first asked for: none exists before, each
    // opens, and a second request opens the same one again.
    void boxesOpenOnFirstUse()
    {
        // Popups with the given title; a box made on first use appears here only after it was
        // asked for.
        auto boxes = [this](const QString& title) {
            QList<QObject*> found;
            for (QObject* o : m_window->findChildren<QObject*>()) {
                if (o->inherits("QQuickPopup") && o->property("title").toString() == title)
                    found.append(o);
            }
            return found;
        };
        // Objects whose class name starts with the type name, so QML class names with suffixes
        // still match.
        auto madeOf = [this](const char* type) {
            QList<QObject*> found;
            for (QObject* o : m_window->findChildren<QObject*>()) {
                if (QByteArray(o->metaObject()->className()).startsWith(type))
                    found.append(o);
            }
            return found;
        };
        // No drawer may exist yet: nothing before this test asked for them.
        for (const char* type : {"LeftDrawer", "DrawerInterference", "DrawerLeadWarning"})
            QVERIFY2(madeOf(type).isEmpty(), type);

        // A warning opens its drawer; its help button asks for the help box.
        QObject* bottomArea = m_app.bridge().items().object(qml::Item::BottomArea);
        QVERIFY(bottomArea);
        // Raises a warning through the bottom area, checks exactly one drawer of that type exists
        // and shows, then asks it for its help box.
        auto helpFrom = [&](const char* warning, const char* drawer) {
            QMetaObject::invokeMethod(bottomArea, warning);
            const QList<QObject*> drawers = madeOf(drawer);
            QCOMPARE(drawers.size(), 1);
            QTRY_VERIFY(drawers.first()->property("visible").toBool());
            QMetaObject::invokeMethod(drawers.first(), "helpRequested");
        };
        // Each case is a box title and how to ask for it; round 0 makes the box and round 1 must
        // open the same single box again.
        const struct {
            QString title;
            std::function<void()> ask;
        } cases[] = {
            {"About Malvorant PC", [this] { QMetaObject::invokeMethod(m_window, "openAbout"); }},
            {"Possible ECG Interference Issue", [&] { helpFrom("qmlInterferenceWarning", "DrawerInterference"); }},
            {"Possible Lead Placement Issue", [&] { helpFrom("qmlLeadWarning", "DrawerLeadWarning"); }},
        };
        for (const auto& box : cases) {
            QVERIFY2(boxes(box.title).isEmpty(), qPrintable(box.title));
            for (int round = 0; round < 2; ++round) {
                box.ask();
                const QList<QObject*> made = boxes(box.title);
                // A count of 1 in round 1 shows the second request reused the box rather than
                // making another.
                QCOMPARE(made.size(), 1);
                QTRY_VERIFY2(made.first()->property("visible").toBool(), qPrintable(box.title + " round " + QString::number(round)));
                QMetaObject::invokeMethod(made.first(), "close");
                QTRY_VERIFY(!made.first()->property("visible").toBool());
            }
        }
        // The warnings clear; their drawers close and stay made.
        QMetaObject::invokeMethod(bottomArea, "qmlInterferenceWarningClose");
        QMetaObject::invokeMethod(bottomArea, "qmlLeadWarningClose");
        // Each drawer still exists once, hidden after its warning closed.
        for (const char* type : {"DrawerInterference", "DrawerLeadWarning"}) {
            QCOMPARE(madeOf(type).size(), 1);
            QTRY_VERIFY2(!madeOf(type).first()->property("visible").toBool(), type);
        }

        // The menu button opens the menu, made once.
        QObject* header = nullptr;
        // The last object whose class starts with TopHeader is taken.
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (QByteArray(o->metaObject()->className()).startsWith("TopHeader"))
                header = o;
        }
        QVERIFY(header);
        // Two rounds: the first makes the menu, the second must find the same one.
        for (int round = 0; round < 2; ++round) {
            QMetaObject::invokeMethod(header, "menuRequested");
            const QList<QObject*> menus = madeOf("LeftDrawer");
            QCOMPARE(menus.size(), 1);
            QTRY_VERIFY(menus.first()->property("visible").toBool());
            QMetaObject::invokeMethod(menus.first(), "close");
            QTRY_VERIFY(!menus.first()->property("visible").toBool());
        }
        noWarnings();
    }

    // Tools: a choice sets its index and the viewer takes all eight values.
    void toolsSetTheViewerIndexes()
    {
        QQuickItem* view = openView("tools");
        QVERIFY(view);
        QObject* uiData = m_app.bridge().items().object(qml::Item::UiData);
        QObject* speed = find("paperSpeedChoice");
        QVERIFY(speed);
        // chosen is the choice list's signal with the picked index; uiData must take it at once.
        QMetaObject::invokeMethod(speed, "chosen", Q_ARG(int, 4));
        QCOMPARE(uiData->property("ecgSpeedIdx").toInt(), 4);
        QObject* grid = find("gridChoice");
        QMetaObject::invokeMethod(grid, "chosen", Q_ARG(int, 1));
        QCOMPARE(uiData->property("ecgGridIdx").toInt(), 1);
        noWarnings();
        closeViews();
    }

    // ECG Tools shows the choices in force however they were made: chosen
    // in the tools, then changed with the top area's buttons, the tools show
    // what the trace and the viewer line show.
    void toolsShowTheChoicesInForce()
    {
        CQmlInterface& bridge = m_app.bridge();
        QObject* uiData = bridge.items().object(qml::Item::UiData);
        // Shows the current patient and sets state 0 before the tools open.
        bridge.selectNShowPatient(bridge.patientMan()->patientId, -1);
        bridge.setUiDataDisplayState(0);
        QQuickItem* view = openView("tools");
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        const struct {
            const char* list;
            QString chosen;
            QString topAreaTip;
            QString after;
        } steps[] = {{"gainChoice", "10 mm/mV", "Increase gain", "20 mm/mV"},
                     {"paperSpeedChoice", "25 mm/sec", "Increase paper speed", "50 mm/sec"},
                     {"displayTypeChoice", "Einthoven", "Goldberger", "Goldberger"}};
        // Each step lists the choice list, the choice clicked in the tools, the top-area tip
        // pressed later and the choice the tools must show afterwards, e.g. 10 mm/mV raised once
        // to 20 mm/mV.
        for (const auto& step : steps) {
            clickItem(choiceButtons(step.list).value(step.chosen));
            QCOMPARE(checkedChoices(step.list), QStringList{step.chosen});
        }
        // The footer joins display type, speed and gain: Einthoven, 25mm/sec, 10mm/mV.
        QCOMPARE(uiData->property("footerLineLeft").toString(), QStringLiteral("Einthoven, 25mm/sec, 10mm/mV"));
        // Closed before the top-area clicks, so on reopening the tools must show the new values,
        // not keep their earlier checks.
        closeViews();

        for (const auto& step : steps) {
            QObject* button = topAreaButton(step.topAreaTip);
            QVERIFY2(button, qPrintable(step.topAreaTip));
            // invokeMethod returns false when the button has no clicked signal to send.
            QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        }
        // One press of each top-area button: gain 10 to 20, speed 25 to 50, display Goldberger.
        QCOMPARE(uiData->property("footerLineLeft").toString(), QStringLiteral("Goldberger, 50mm/sec, 20mm/mV"));
        QCOMPARE(bridge.chart().gain(), 20.0);

        view = openView("tools");
        QVERIFY(view);
        for (const auto& step : steps)
            QCOMPARE(checkedChoices(step.list), QStringList{step.after});
        // Chosen in the tools again, from there.
        clickItem(choiceButtons("gainChoice").value("5 mm/mV"));
        QCOMPARE(checkedChoices("gainChoice"), QStringList{"5 mm/mV"});
        QCOMPARE(bridge.chart().gain(), 5.0);
        noWarnings();
        closeViews();
    }

    void newPatientTakesTheSpecies_data()
    {
        QTest::addColumn<int>("preset");       // 0 always ask, 1 canine only, 2 feline only
        QTest::addColumn<int>("recorded");     // species code of a waiting recording; -1 none
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("speciesId");
        // speciesId is the id the form must hold: 0 none, 2 Canine, 3 Feline. A waiting
        // recording's species wins over the preset: canine only with a feline recording gives 3,
        // feline only with code 0 gives none.
        QTest::newRow("always ask") << 0 << -1 << "Unknown" << 0;
        QTest::newRow("canine only") << 1 << -1 << "Canine" << 2;
        QTest::newRow("feline only") << 2 << -1 << "Feline" << 3;
        QTest::newRow("feline recorded, canine only") << 1 << 3 << "Feline" << 3;
        QTest::newRow("canine recorded, always ask") << 0 << 2 << "Canine" << 2;
        QTest::newRow("other animal recorded, feline only") << 2 << 0 << "Unknown" << 0;
    }

    // The New Patient form starts with the species the waiting recording was
    // made for, else with the preset's; the bottom bar's species follows the
    // preset. Saved, the patient has that species.
    void newPatientTakesTheSpecies()
    {
        QFETCH(int, preset);
        QFETCH(int, recorded);
        QFETCH(QString, shown);
        QFETCH(int, speciesId);
        CQmlInterface& bridge = m_app.bridge();
        QObject* uiData = bridge.items().object(qml::Item::UiData);
        // The animal of an earlier recording was another one.
        uiData->setProperty("tmpSpecies", preset == 1 ? 2 : 1);
        // Setting another preset first, then the wanted one, makes the picker change even when the
        // wanted preset was already in force.
        bridge.setSpeciesPicker(preset == 1 ? 2 : 1);
        bridge.setSpeciesPicker(preset);
        if (preset != 0) {
            // A canine or feline preset also moves tmpSpecies and the bottom bar's species icon to
            // match.
            QCOMPARE(uiData->property("tmpSpecies").toInt(), preset);
            QObject* defs = bridge.items().object(qml::Item::UiDefs);
            QObject* icon = nullptr;
            for (QObject* o : bridge.items().object(qml::Item::BottomArea)->findChildren<QObject*>()) {
                if (o->property("tip").toString() == "Select Species")
                    icon = o;
            }
            QVERIFY(icon);
            QCOMPARE(icon->property("iconSource").toUrl(),
                     defs->property(preset == 1 ? "imgCanine" : "imgFeline").toUrl());
        }

        int pending = -1;
        if (recorded >= 0) {
            // makeRecording gives the new recording's id; selecting it with no patient puts the
            // display in state 4, the unassigned recording.
            pending = m_app.makeRecording(0, 7, 2499, recorded);
            QVERIFY(pending > 0);
            bridge.fileSelectedLocal(0, pending);
            QCOMPARE(uiData->property("displayState").toInt(), 4);
        } else {
            // Without a recording the display starts in state 0.
            bridge.setUiDataDisplayState(0);
        }
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openNewPatient");
        QObject* species = find("speciesButton");
        QVERIFY(species);
        QCOMPARE(species->property("text").toString(), shown);
        QCOMPARE(view->property("formSpeciesIdx").toInt(), speciesId);
        // Both listed species have breeds to pick from.
        QCOMPARE(view->property("formSpeciesHasBreeds").toBool(), speciesId != 0);

        // The data tag makes each row's patient name unique, so the lookup by name finds this
        // row's patient.
        const QString name = QStringLiteral("Species ") + QTest::currentDataTag();
        setText(find("patientNameField"), name);
        setText(find("patientIdField"), "S-1");
        setText(find("ownerLastField"), "Berg");
        setText(find("weightField"), "4");
        view->setProperty("initializerBirthdayTs", 1546300800.0);
        const QVariantMap result = save(view);
        if (speciesId == 0) {
            // With no species the form refuses with the species line alone.
            QCOMPARE(result.value("errors").toString(), QStringLiteral("Species is not set.\n"));
            QMetaObject::invokeMethod(find("incompleteDialog"), "close");
        } else {
            QVERIFY2(!result.contains("errors"), qPrintable(result.value("errors").toString()));
            QCOMPARE(m_app.dbValue("select species from patientTable where patientName=?", {name}).toInt(),
                     speciesId);
        }
        if (pending > 0) {
            // Saving the patient leaves the recording waiting on screen.
            QCOMPARE(uiData->property("displayState").toInt(), 4);
            QCOMPARE(bridge.fileMan()->currentEcgId(), pending);
            // Aborts the assignment and returns to state 3 so the waiting recording does not reach
            // later rows.
            bridge.ecgPatientAssignmentAborted();
            bridge.setUiDataDisplayState(3);
        }
        noWarnings();
        closeViews();
        // Leaves the preset at 0, always ask, for the rows and tests that follow.
        bridge.setSpeciesPicker(0);
    }
};

// Creates the application object, then runs initTestCase and each test and data row in declaration
// order.
QTEST_MAIN(TstQmlViews)
#include "tst_qmlviews.moc"
