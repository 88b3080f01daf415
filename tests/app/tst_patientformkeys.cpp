// The birthday of the patient form, worked with real key events (and a few
// clicks) through the real main.qml and the bridge: the birthday and age
// left empty and gone through with Tab and the mouse set no birthday, so Save
// is refused and nothing is stored; an age that is no whole number is
// refused in its own words; a typed age stores its birthday; an existing
// patient's form gone through field by field keeps the birthday stored.
// Each end is checked in the database and the data folder.

#include "appharness.h"
#include "isolatedhome.h"
#include "keyboard.h"
#include "patientman.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "screenclicks.h"

#include <QDirIterator>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using qml::Prop;

namespace {

// 15 June 2019, 12:00 UTC: no first of a month, so a birthday read back from
// the form's "mm/yyyy" would differ from it.
const qint64 kStoredBirth = 1560600000;

const QString kBirthdayLine = QStringLiteral("Birthday must be of format mm/yyyy and after 12/1969\n");
const QString kAgeLine = QStringLiteral("Age must be whole years and 0 to 11 months, born after 12/1969\n");

} // namespace

class TstPatientFormKeys : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    int m_existing = -1;

    CQmlInterface& bridge() { return m_app.bridge(); }
    QString focusWords() { return keys::words(keys::focused(m_window)); }
    QString focusName() { return keys::focused(m_window) ? keys::focused(m_window)->objectName() : QString(); }

    QQuickItem* item(const char* name)
    {
        return qobject_cast<QQuickItem*>(screen::find(m_window, QLatin1String(name)));
    }
    QString textOf(const char* name) { return item(name) ? item(name)->property("text").toString() : "(none)"; }

    // Every file of the data folder, by its path there.
    QStringList dataFiles()
    {
        QStringList files;
        const QString root = bridge().folders().dataFolder;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(root.size());
        files.sort();
        return files;
    }

    int patientCount() { return m_app.dbValue("select count(*) from patientTable").toInt(); }

    // Tab, starting where the keys are, until the control of that object
    // name; the object names of the controls passed on the way.
    QStringList tabThroughTo(const QString& objectName)
    {
        QStringList passed;
        keys::tabUntil(m_window, [&](QQuickItem* it) {
            passed << it->objectName();
            return it->objectName() == objectName;
        });
        return passed;
    }

    // The field clicked where a user clicks it.
    void clickInto(const char* name)
    {
        QQuickItem* field = item(name);
        QVERIFY2(field && field->isVisible(), name);
        QTest::mouseClick(m_window, Qt::LeftButton, {},
                          field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
        QVERIFY2(AppHarness::waitFor([&] { return field->hasActiveFocus(); }), name);
    }

    // The form's refusal: "Incomplete Input Data" with these lines, its OK
    // pressed with Return; the form stays open.
    void expectRefusal(const QString& lines)
    {
        QObject* dialog = nullptr;
        QVERIFY(AppHarness::waitFor([&] { return (dialog = visibleDialog(m_window, "Incomplete Input Data")); }));
        QCOMPARE(dialog->property("informativeText").toString(), lines);
        QVERIFY(AppHarness::waitFor([&] { return focusWords() == QLatin1String("OK"); }));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return !dialog->property("visible").toBool(); }));
        QCOMPARE(screen::loadedView(m_window, "patients")->property("openedAccordion").toInt(), 3);
    }

    // The patient list, reached by keys: "Select Patient & Save" for the
    // waiting recording, or "Cancel" of a form left open. The view; null
    // when a step did not come.
    QQuickItem* patientListByKeys()
    {
        QQuickItem* patients = screen::loadedView(m_window, "patients");
        if (patients && patients->isVisible() && patients->property("openedAccordion").toInt() == 3)
            keys::tabAndPressObject(m_window, QStringLiteral("cancelPatientButton"), 40);
        else if (!patients || !patients->isVisible()) {
            if (!keys::tabTo(m_window, QStringLiteral("Select Patient & Save")))
                return nullptr;
            keys::press(m_window, Qt::Key_Return);
        }
        const bool shown = AppHarness::waitFor([&] {
            patients = screen::loadedView(m_window, "patients");
            return patients && patients->isVisible() && patients->property("openedAccordion").toInt() == 0
                   && keys::within(keys::focused(m_window), patients);
        });
        return shown ? patients : nullptr;
    }

    bool typeInto(const char* field, const QString& text)
    {
        if (!keys::tabToObject(m_window, QLatin1String(field), 40))
            return false;
        keys::type(m_window, text);
        return keys::focused(m_window)->property("text").toString() == text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid() && m_app.isValid());
        m_existing = bridge().patientMan()->createPatient("Nala", "N-5", "Ruth", "Ode", 2, 2, 12.5f, 0, "Beagle",
                                                          kStoredBirth, QString(), QString());
        QVERIFY(m_existing > 0);
        // A recording waits for its patient: "Select Patient & Save" leads to the form.
        QVERIFY(m_app.makeRecording(0, 2, 100) > 0);
        AppHarness::warnings().clear();
        m_window = keys::loadForKeys(m_app);
        QVERIFY(m_window);
        QVERIFY(AppHarness::waitFor([&] { return bridge().items().read(Prop::DisplayState).toInt() == 4; }));
    }

    void cleanup()
    {
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    void newPatientBirthdayOnlyFromWhatWasTyped()
    {
        const int patientsBefore = patientCount();
        const QStringList filesBefore = dataFiles();
        QQuickItem* patients = patientListByKeys();
        QVERIFY(patients);
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("New Patient"), 10));
        QCOMPARE(patients->property("title").toString(), QStringLiteral("New Patient"));

        // Everything but the birthday and the age.
        QVERIFY(typeInto("patientNameField", QStringLiteral("Pip")));
        QVERIFY(typeInto("patientIdField", QStringLiteral("P-9")));
        QVERIFY(typeInto("ownerLastField", QStringLiteral("Hale")));
        QVERIFY(keys::pickByKeys(m_window, QStringLiteral("speciesButton"), QStringLiteral("Canine")));
        QVERIFY(typeInto("weightField", QStringLiteral("8")));

        // Tab round the whole form and on to Save: every field has the keys once.
        QVERIFY(keys::tabToObject(m_window, QStringLiteral("patientNameField"), 40));
        const QStringList passed = tabThroughTo(QStringLiteral("savePatientButton"));
        for (const char* field : {"patientNameField", "patientIdField", "ownerFirstField", "ownerLastField",
                                  "breedField", "birthdayField", "ageYearField", "ageMonthField", "weightField"})
            QVERIFY2(passed.contains(QLatin1String(field)), qPrintable(field + (" not in " + passed.join(' '))));
        // And clicked into and out of, as with the mouse.
        clickInto("ageYearField");
        clickInto("ageMonthField");
        clickInto("birthdayField");
        clickInto("weightField");
        QCOMPARE(textOf("birthdayField"), QString());
        QVERIFY(keys::tabToObject(m_window, QStringLiteral("savePatientButton"), 10));
        keys::press(m_window, Qt::Key_Return);

        // Refused for its birthday; nothing stored.
        expectRefusal(kBirthdayLine);
        QCOMPARE(textOf("birthdayField"), QString());
        QCOMPARE(textOf("ageYearField"), QString());
        QCOMPARE(textOf("ageMonthField"), QString());
        QCOMPARE(patientCount(), patientsBefore);
        QVERIFY(!m_app.dbValue("select patientId from patientTable where extId=?", {"P-9"}).isValid());
        QCOMPARE(dataFiles(), filesBefore);

        // An age that is no whole number: refused in the age's words.
        QVERIFY(typeInto("ageYearField", QStringLiteral("1.5")));
        QVERIFY(keys::tabAndPressObject(m_window, QStringLiteral("savePatientButton"), 10));
        expectRefusal(kAgeLine);
        QCOMPARE(textOf("ageYearField"), QStringLiteral("1.5"));
        QCOMPARE(textOf("birthdayField"), QString());
        QCOMPARE(patientCount(), patientsBefore);
        QCOMPARE(dataFiles(), filesBefore);

        // Three years and four months, typed: the birthday follows once the
        // keys leave the age, and is what Save stores.
        QVERIFY(keys::tabToObject(m_window, QStringLiteral("ageYearField"), 40));
        keys::press(m_window, Qt::Key_A, Qt::ControlModifier);
        keys::type(m_window, QStringLiteral("3"));
        keys::press(m_window, Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("ageMonthField"));
        // Still within the age: nothing taken on the way from years to months.
        QCoreApplication::processEvents();
        QCOMPARE(textOf("birthdayField"), QString());
        keys::type(m_window, QStringLiteral("4"));
        keys::press(m_window, Qt::Key_Tab);
        const QDate today = QDateTime::currentDateTimeUtc().date();
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(-40);
        QTRY_COMPARE(textOf("birthdayField"), first.toString(QStringLiteral("MM/yyyy")));
        QVERIFY(keys::tabAndPressObject(m_window, QStringLiteral("savePatientButton"), 10));
        QVERIFY(AppHarness::waitFor([&] { return patients->property("openedAccordion").toInt() == 0; }));
        QCOMPARE(patientCount(), patientsBefore + 1);
        const QVariant birth = m_app.dbValue("select birthdate from patientTable where extId=? and patientName=?",
                                             {"P-9", "Pip"});
        // The first of that month, 01:00 wall-clock time.
        QCOMPARE(birth.toLongLong(), QDateTime(first, QTime(1, 0), Qt::UTC).toSecsSinceEpoch());
        // The recording still waits for its patient.
        QCOMPARE(bridge().items().read(Prop::DisplayState).toInt(), 4);
    }

    // An existing patient's form, gone through field by field and saved,
    // keeps the birthday stored to the second.
    void editedPatientKeepsItsBirthday()
    {
        QQuickItem* patients = patientListByKeys();
        QVERIFY(patients);
        QObject* list = screen::waitFor(m_window, QStringLiteral("patientList"));
        QVERIFY(list);
        const auto inList = [&](QQuickItem* it) { return keys::within(it, qobject_cast<QQuickItem*>(list)); };
        QVERIFY(keys::tabUntil(m_window, inList, 20));
        QVERIFY(keys::arrowTo(m_window, [](QQuickItem* row) {
            return keys::words(row).startsWith(QLatin1String("Nala, ID N-5"));
        }));
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("Edit"), 4));
        QVERIFY(AppHarness::waitFor([&] { return patients->property("title").toString() == QLatin1String("Edit Patient"); }));
        QCOMPARE(textOf("birthdayField"), QStringLiteral("06/2019"));
        QVERIFY(!textOf("ageYearField").isEmpty());

        QVERIFY(keys::tabToObject(m_window, QStringLiteral("patientNameField"), 40));
        const QStringList passed = tabThroughTo(QStringLiteral("savePatientButton"));
        for (const char* field : {"birthdayField", "ageYearField", "ageMonthField"})
            QVERIFY2(passed.contains(QLatin1String(field)), field);
        clickInto("ageMonthField");
        clickInto("birthdayField");
        clickInto("ageYearField");
        clickInto("weightField");
        QVERIFY(keys::tabToObject(m_window, QStringLiteral("savePatientButton"), 10));
        QCOMPARE(focusWords(), QStringLiteral("Update Patient"));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return patients->property("openedAccordion").toInt() == 0; }));
        QCOMPARE(m_app.dbValue("select birthdate from patientTable where patientId=?", {m_existing}).toLongLong(),
                 kStoredBirth);
    }
};

QTEST_MAIN(TstPatientFormKeys)
#include "tst_patientformkeys.moc"
