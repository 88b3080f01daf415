// Patients and recordings through the bridge, against the real database and
// data folder, in three time zones: create, update, delete, selection,
// assignment of a live and of an imported recording, the birthday and age
// converters, and the PDF report of the shown recording.

#include "appharness.h"
#include "dbman.h"
#include "fileecg.h"
#include "fileman.h"
#include "filebytes.h"
#include "isolatedhome.h"
#include "localtime.h"
#include "patientflows.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "settingsman.h"
#include "updateandterms.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <csignal>
#include <ctime>

#include <sys/resource.h>

// Drives the app's patient and recording flows through its bridge object, using the real database
// and data folder under an isolated home that is built here during static initialization, before
// the test main runs. initTestCase loads the app through AppHarness and waits for its setup. It
// then builds QML items from the bridge's property and call tables and hands them to the bridge as
// the patient drawer, file list and selection popup, so the bridge's writes land on properties the
// tests read back and its signals can be spied on. Each test calls bridge methods and checks three
// places: those properties, SQL rows in patientTable, ecgTable and worklistTable, and files in the
// data folder. Tests with a zone column run their body under inTimeZone once per zone row.
// Patients and recordings made by one test stay in the database for the later ones, and cleanup
// fails any test that leaves harness warnings behind.
static IsolatedHome isolatedHome;
// Registers the QML module at static initialization, before AppHarness loads any QML that imports
// it.
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using qml::Item;

namespace {

// A stand-in for a view that is not part of main.qml: an item with exactly
// the properties and signals the bridge's tables give it.
QString standInQml(Item item)
{
    // Builds QML source text line by line; for example, an int entry named initializerPatId
    // becomes the line "    property int initializerPatId".
    QString text = QStringLiteral("import QtQuick\nItem {\n");
    // Only property entries tagged with this item are declared; "visible" is skipped because Item
    // already has it.
    for (const auto& [id, info] : qml::propTable()) {
        if (info.item != item || qstrcmp(info.name, "visible") == 0)
            continue;
        const QMetaType t = info.type;
        // QString, int and bool map to their QML names; any other type is declared as real.
        const char* type = t == QMetaType::fromType<QString>() ? "string"
                           : t == QMetaType::fromType<int>()   ? "int"
                           : t == QMetaType::fromType<bool>()  ? "bool"
                                                               : "real";
        text += QStringLiteral("    property %1 %2\n").arg(QLatin1String(type), QLatin1String(info.name));
    }
    // Each call entry for the item becomes a QML signal, with its parameter names taken from the
    // table, so a QSignalSpy can connect to it by signature.
    for (const auto& [id, info] : qml::callTable()) {
        if (info.item != item)
            continue;
        QStringList params;
        for (int i = 0; i < info.types.size(); ++i) {
            const QMetaType t = info.types[i];
            // Parameter types are narrower than property types: anything that is neither QString
            // nor int is declared bool.
            const char* type = t == QMetaType::fromType<QString>() ? "string"
                               : t == QMetaType::fromType<int>()   ? "int"
                                                                   : "bool";
            params << QStringLiteral("%1 %2").arg(QLatin1String(type), QString::fromLatin1(info.params[i]));
        }
        // For example, an entry named qmlSelectionConfirmed with one bool parameter p gives "
        // signal qmlSelectionConfirmed(bool p)".
        text += QStringLiteral("    signal %1(%2)\n").arg(QLatin1String(info.name), params.join(", "));
    }
    return text + "}\n";
}

// Writes past the limit fail (EFBIG) instead of ending the process.
class FileSizeLimit
{
public:
    // Lowers the soft file size limit of the whole process for the object's lifetime.
    explicit FileSizeLimit(qint64 bytes)
    {
        // By POSIX, a write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default;
        // with the signal ignored, the write returns EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // The old limits are kept so the destructor can put them back exactly.
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit changes, and the hard limit stays, so an unprivileged process may
        // raise the soft limit back up in the destructor.
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restored at scope end; assignImport closes a block around the call so the next copy runs
    // without the limit.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

// Seconds since the epoch of hour h on that UTC date; for example, utc(2020, 3, 1, 1) is
// 1583020800 + 3600 = 1583024400.
std::int64_t utc(int y, int m, int d, int h)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC).toSecsSinceEpoch();
}

// Birthdays an age input leaves: the one there before, or none.
constexpr int kKept = -1;
// Both markers are negative, so ageInput tells them apart from real month counts, which are 0 or
// more, with one test for monthsBack < 0.
constexpr int kRefused = -2;

// One data column, zone, with one row per IANA zone name that inTimeZone is run under.
void addZones()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("New York") << QByteArray("America/New_York");
    QTest::newRow("Auckland") << QByteArray("Pacific/Auckland"); // summer while the north has winter
}

} // namespace

// Fixture for all the flows: one harness, one loaded window and three QML items the bridge writes
// to, shared by every test in declaration order.
class TstPatientFlows : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    // Set by initTestCase from AppHarness::load; the test stops there if it is null.
    QQuickWindow* m_window = nullptr;
    // The three items are owned here, and the bridge is only given raw pointers to them, so they
    // must outlive every bridge call in the tests.
    std::unique_ptr<QObject> m_patientView;
    std::unique_ptr<QObject> m_fileList;
    std::unique_ptr<QObject> m_popup;
    // Scratch folder for import sources and PDF reports, outside the app's data folder.
    QTemporaryDir m_tmp;

    CQmlInterface& bridge() { return m_app.bridge(); }
    // Reads a property of the UiData item; a name that item lacks gives an invalid QVariant.
    QVariant ui(const char* name) { return bridge().items().object(Item::UiData)->property(name); }
    QVariant pat(const char* name) { return m_patientView->property(name); }
    // The item whose alert signals the tests spy on.
    QObject* bottom() { return bridge().items().object(Item::BottomArea); }

    // Compiles the generated QML in the app's own engine; on a compile error it logs the error
    // text and returns null, which initTestCase then catches.
    std::unique_ptr<QObject> standIn(Item item)
    {
        QQmlComponent component(m_app.engine());
        component.setData(standInQml(item).toUtf8(), QUrl());
        std::unique_ptr<QObject> object(component.create());
        if (!object)
            qWarning().noquote() << component.errorString();
        return object;
    }

    // Returns -1 when the query yields no value, for example when no row matches.
    int scalar(const QString& sql, const QVariantList& values = {})
    {
        const QVariant value = m_app.dbValue(sql, values);
        return value.isValid() ? value.toInt() : -1;
    }

    // The stored file name of a recording, relative to the data folder; an empty string when the
    // row is missing or the query fails.
    QString fileOf(int ecgId)
    {
        QSqlQuery q(*bridge().dbMan()->database());
        q.prepare("select fileName from ecgTable where ecgId=?");
        q.addBindValue(ecgId);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }

    // Plain concatenation: no separator is added between the data folder and the name.
    QString dataPath(const QString& name) { return bridge().folders().dataFolder + name; }

    // Id -1 asks patientUpdated to create a patient; the owner, species and weight are fixed, and
    // the id returned is the one the patient manager holds after the call, that is, the patient
    // the bridge selected.
    int createPatient(const QString& name, quint32 birth = 0)
    {
        bridge().patientUpdated(-1, name, "X-" + name, "Jana", "Novak", 2, "Beagle", 2, "12.5",
                                false, birth);
        return bridge().patientMan()->patientId;
    }

private slots:
    // Order matters: the app must finish setup before the items are built and handed over, and
    // every test depends on them.
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_tmp.isValid());
        m_window = m_app.load();
        QVERIFY(m_window);
        // Polls until the app's setup has run at least once.
        QVERIFY(AppHarness::waitFor([&] { return m_app.bridge().updateAndTerms().setupCount() > 0; }));
        m_patientView = standIn(Item::PatientView);
        m_fileList = standIn(Item::FileList);
        m_popup = standIn(Item::PatientPopup);
        QVERIFY(m_patientView && m_fileList && m_popup);
        // After these calls, the bridge's property writes and signals go to the items built above.
        bridge().setPatientListDrawerObject(m_patientView.get());
        bridge().setFileListDrawerObject(m_fileList.get());
        bridge().setPatientSelectionPopupObject(m_popup.get());
        QVERIFY(bottom());
    }

    void cleanup()
    {
        // Fails the test that has just run if the harness collected any warnings, and prints them
        // all.
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    void birthdayInput_data() { addZones(); }
    void birthdayInput()
    {
        QFETCH(QByteArray, zone);
        // The whole body runs with the process time zone switched to the row's zone.
        inTimeZone(zone, [&] {
            const int year = QDateTime::currentDateTimeUtc().date().year();
            // Next month, of this year or the next: a birthday not yet come.
            const QString nextMonth = QDate::currentDate().addMonths(1).toString("MM/yyyy");
            // Refused inputs: a one-digit month, months 13 and 00, a year before 1969, letters, an
            // extra part, January of next year, and next month, which is not yet a birthday.
            for (const QString& refused : {QString("3/2020"), QString("13/2020"), QString("00/2020"),
                                           QString("12/1968"), QString("ab/cdef"),
                                           QString("03/2020/1"), QString("01/%1").arg(year + 1), nextMonth}) {
                // Marker values: the refusal must reset the stamp to 0 and leave the age text as
                // it was.
                m_patientView->setProperty("initializerBirthdayTs", 99.0);
                m_patientView->setProperty("initializerAgeYear", "x");
                bridge().checkBirthdayInput(refused);
                QCOMPARE(pat("initializerBirthdayTs").toDouble(), 0.0);
                QCOMPARE(pat("initializerAgeYear").toString(), QString("x"));
            }

            // 1 March 2020, 01:00 wall-clock time: the same stamp in every zone and season.
            const std::int64_t want = utc(2020, 3, 1, 1);
            // "03/2020" must give 1583024400 in every zone, so the stamp holds the wall-clock time
            // of the month's first day as if it were UTC.
            bridge().checkBirthdayInput("03/2020");
            QCOMPARE(static_cast<std::int64_t>(pat("initializerBirthdayTs").toDouble()), want);
            // Whole days since that stamp; the age in years is days / 365, so, for example, 2200
            // days gives "6".
            const std::int64_t days = (std::time(nullptr) - want) / 86400;
            QCOMPARE(pat("initializerAgeYear").toString(), QString::number(days / 365));
            // The birthday's own text follows, for the form to show it again.
            QCOMPARE(pat("initializerBirthday").toString(), QString("03/2020"));

            // This year's January and this month are still birthdays.
            bridge().checkBirthdayInput(QString("01/%1").arg(year));
            // January of the current year and the current month itself both count as past, so each
            // gives a positive stamp.
            QVERIFY(pat("initializerBirthdayTs").toDouble() > 0);
            bridge().checkBirthdayInput(QDate::currentDate().toString("MM/yyyy"));
            QVERIFY(pat("initializerBirthdayTs").toDouble() > 0);

            // 12/1969 is taken as typed: the age fields follow; no stamp before 1970 exists.
            m_patientView->setProperty("initializerAgeYear", "x");
            // The age text changes, but the stamp stays 0 because there is no positive stamp for
            // that month.
            bridge().checkBirthdayInput("12/1969");
            QVERIFY(pat("initializerAgeYear").toString() != "x");
            QCOMPARE(pat("initializerBirthdayTs").toDouble(), 0.0);
        });
    }

    // An age as typed into the form. monthsBack: the birthday that many
    // months before this month's first; kKept: nothing typed, the birthday
    // stays as it was; kRefused: refused, no birthday left.
    void ageInput_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("years");
        QTest::addColumn<QString>("months");
        QTest::addColumn<int>("monthsBack");
        // For example, in 2025 this is 55: "back to 1970" then goes 55 × 12 = 660 months back, and
        // "before 1970" asks for 56 years.
        const int yearsTo1970 = QDateTime::currentDateTimeUtc().date().year() - 1970;
        const QByteArray utcZone("UTC");
        QTest::newRow("empty") << utcZone << "" << "" << kKept;
        QTest::newRow("spaces") << utcZone << " " << "\t" << kKept;
        QTest::newRow("letters") << utcZone << "two" << "" << kRefused;
        QTest::newRow("letters in months") << utcZone << "2" << "x" << kRefused;
        QTest::newRow("digits and letters") << utcZone << "3y" << "" << kRefused;
        QTest::newRow("fraction") << utcZone << "1.5" << "" << kRefused;
        QTest::newRow("decimal comma") << utcZone << "1,5" << "" << kRefused;
        QTest::newRow("negative years") << utcZone << "-1" << "0" << kRefused;
        QTest::newRow("negative months") << utcZone << "1" << "-1" << kRefused;
        QTest::newRow("12 months") << utcZone << "0" << "12" << kRefused;
        QTest::newRow("before 1970") << utcZone << QString::number(yearsTo1970 + 1) << "0" << kRefused;
        // One above the largest 32-bit int, so it must be refused and not wrap around.
        QTest::newRow("too large") << utcZone << "2147483648" << "" << kRefused;
        QTest::newRow("back to 1970") << utcZone << QString::number(yearsTo1970) << "0" << yearsTo1970 * 12;
        QTest::newRow("this month") << utcZone << "0" << "0" << 0;
        QTest::newRow("years only") << utcZone << "5" << "" << 60;
        QTest::newRow("months only") << utcZone << "" << "7" << 7;
        // Spaces are trimmed and a leading zero is read as decimal: 3 × 12 + 4 = 40 months.
        QTest::newRow("spaces and a leading zero") << utcZone << " 3 " << "04" << 40;
        QTest::newRow("11 months") << utcZone << "1" << "11" << 23;
        // The same 27 months in all four zones, which checks that the stamp does not move with the
        // zone.
        for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Pacific/Auckland"})
            QTest::addRow("2 years 3 months, %s", zone) << QByteArray(zone) << "2" << "3" << 27;
    }

    void ageInput()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, years);
        QFETCH(QString, months);
        QFETCH(int, monthsBack);
        inTimeZone(zone, [&] {
            // What the form held before: a birthday typed or stored.
            m_patientView->setProperty("initializerBirthdayTs", 99.0);
            m_patientView->setProperty("initializerBirthday", "x");
            // The return value says whether the input was accepted; only kRefused rows expect
            // false.
            const bool taken = bridge().checkAgeInput(years, months);
            QCOMPARE(taken, monthsBack != kRefused);
            // A kept input leaves stamp 99; a refused one sets it to 0. Either way the birthday
            // text stays "x".
            if (monthsBack < 0) {
                QCOMPARE(pat("initializerBirthdayTs").toDouble(), monthsBack == kKept ? 99.0 : 0.0);
                QCOMPARE(pat("initializerBirthday").toString(), QString("x"));
                return;
            }
            // The first of that month, 01:00 wall-clock time: the same stamp in every zone.
            const QDate today = QDateTime::currentDateTimeUtc().date();
            // For example, on 17 May 2025 with monthsBack 27: 1 May 2025 minus 27 months is 1
            // February 2023, so the text is "02/2023" and the stamp is utc(2023, 2, 1, 1).
            const QDate first = QDate(today.year(), today.month(), 1).addMonths(-monthsBack);
            QCOMPARE(pat("initializerBirthday").toString(),
                     QString("%1/%2").arg(first.month(), 2, 10, QChar('0')).arg(first.year()));
            QCOMPARE(static_cast<std::int64_t>(pat("initializerBirthdayTs").toDouble()),
                     utc(first.year(), first.month(), 1, 1));
        });
    }

    void ageAndBirthdayTexts_data() { addZones(); }
    void ageAndBirthdayTexts()
    {
        QFETCH(QByteArray, zone);
        inTimeZone(zone, [&] {
            const std::int64_t now = std::time(nullptr);
            struct Case { std::int64_t daysAgo; const char* years; const char* months; };
            // Expected years and months: 400 days gives 1 and 1, 364 gives 0 and 11, 729 gives 1
            // and 11, 0 gives 0 and 0, and 40 days ahead gives 0 and -1.
            for (const Case& c : {Case{400, "1", "1"}, Case{364, "0", "11"}, Case{729, "1", "11"},
                                  Case{0, "0", "0"}, Case{-40, "0", "-1"}}) {
                // Each stamp is 60 seconds older than its whole days, so the 0-day case is already
                // in the past.
                bridge().patientDrawerPopulateAge(now - c.daysAgo * 86400 - 60);
                QCOMPARE(pat("initializerAgeYear").toString(), QString(c.years));
                QCOMPARE(pat("initializerAgeMonth").toString(), QString(c.months));
            }
            // Zero and negative stamps both give an empty birthday text.
            bridge().patientDrawerPopulateBirthday(0);
            QCOMPARE(pat("initializerBirthday").toString(), QString());
            bridge().patientDrawerPopulateBirthday(-5);
            QCOMPARE(pat("initializerBirthday").toString(), QString());
            // "03/2020" is expected in every zone, New York included, where that instant is still
            // 29 February by local time: the stamp's fields are read as they are, without a zone
            // conversion.
            bridge().patientDrawerPopulateBirthday(utc(2020, 3, 1, 1));
            QCOMPARE(pat("initializerBirthday").toString(), QString("03/2020"));
            // Past 2038: 64-bit time all the way.
            bridge().patientDrawerPopulateBirthday(utc(2040, 11, 15, 12));
            QCOMPARE(pat("initializerBirthday").toString(), QString("11/2040"));
        });
    }

    void createUpdateSelectDelete_data() { addZones(); }
    void createUpdateSelectDelete()
    {
        QFETCH(QByteArray, zone);
        inTimeZone(zone, [&] {
            CFileMan& files = *bridge().fileMan();
            // 1 June 2019 01:00 UTC is well within quint32, so the int comparison against the
            // birthdate column below holds.
            const quint32 birth = static_cast<quint32>(utc(2019, 6, 1, 1));
            // A second patient, made first, gives something else to select and a candidate
            // successor after the delete.
            const int other = createPatient("Bello-" + zone);
            QVERIFY(other > 0);
            const int id = createPatient("Müller " + zone, birth);
            QVERIFY(id > 0 && id != other);
            // Creating a patient publishes its id and name to UiData straight away.
            QCOMPARE(ui("patientId").toInt(), id);
            QCOMPARE(ui("patientName").toString(), "Müller " + zone);
            QCOMPARE(scalar("select birthdate from patientTable where patientId=?", {id}),
                     static_cast<int>(birth));

            // Update: stored as typed, published.
            bridge().patientUpdated(id, "Müller 'Rex' " + zone, "E-7", "Jana", "Nováková", 3,
                                    "Beagle", 1, "7,5", true, birth);
            QCOMPARE(bridge().patientMan()->patientName, "Müller 'Rex' " + zone);
            QCOMPARE(ui("patientName").toString(), "Müller 'Rex' " + zone);
            // The update is stored: the weight unit column now reads 1.
            QCOMPARE(scalar("select weightUnit from patientTable where patientId=?", {id}), 1);

            // The drawer: an existing patient, then a new one.
            QSignalSpy setValues(m_patientView.get(), SIGNAL(doSetValues()));
            // With creating-new off, populating fills the drawer from the selected patient.
            bridge().setPatientCreatingNew(false);
            bridge().patientSelected(other);
            QCOMPARE(bridge().patientMan()->patientId, other);
            bridge().patientSelected(id);
            // For an existing patient, populating emits doSetValues once, as the count of 1 below
            // shows.
            bridge().patientDrawerPopulateObject();
            QCOMPARE(pat("initializerPatId").toInt(), id);
            QCOMPARE(pat("initializerOLast").toString(), QString("Nováková"));
            QCOMPARE(pat("initializerGenderIndex").toInt(), 1);
            QCOMPARE(pat("initializerWeightUnitIsPound").toInt(), 1);
            QCOMPARE(pat("initializerBirthdayTs").toDouble(), double(birth));
            QCOMPARE(pat("initializerBirthday").toString(), QString("06/2019"));
            QCOMPARE(pat("initializerCurrentYear").toInt(), QDateTime::currentDateTimeUtc().date().year());
            QCOMPARE(setValues.count(), 1);
            // Selection -1 gives a new patient's defaults ("Unknown" species, stamp 0) without a
            // second doSetValues.
            bridge().patientSelected(-1);
            bridge().patientDrawerPopulateObject();
            QCOMPARE(pat("initializerPatId").toInt(), -1);
            QCOMPARE(pat("initializerSpeciesValue").toString(), QString("Unknown"));
            QCOMPARE(pat("initializerBirthdayTs").toDouble(), 0.0);
            QCOMPARE(setValues.count(), 1);
            bridge().setPatientCreatingNew(false);

            // Two recordings, then the patient goes with rows and files.
            const int ecg1 = m_app.makeRecording(id, 2);
            const int ecg2 = m_app.makeRecording(id, 2);
            QVERIFY(ecg1 > 0 && ecg2 > 0);
            // Absolute paths of both files; they are checked again after the delete.
            const QString file1 = dataPath(fileOf(ecg1)), file2 = dataPath(fileOf(ecg2));
            QVERIFY(QFile::exists(file1) && QFile::exists(file2));
            // With ecg id -1, the latest recording, ecg2, becomes current and sits at model index
            // 0.
            bridge().selectNShowPatient(id, -1);
            QCOMPARE(files.currentEcgId(), ecg2);
            bridge().testPatientsForEcgs(id);
            QCOMPARE(pat("numberOfEcgsToPatient").toInt(), 2);
            QCOMPARE(bridge().fileGetCurrentModelIndex(), 0);
            QCOMPARE(m_fileList->property("dialogFileId").toInt(), ecg2);

            // The successor: the most recently changed of the others.
            const int successor = scalar("select patientId from patientTable where patientId<>? "
                                         "order by tsLastChanged desc, patientId desc limit 1", {id});
            // The successor is read before the delete: the newest tsLastChanged among the others,
            // with the higher id winning a tie. A normal delete must raise no file write alert.
            QSignalSpy alert(bottom(), SIGNAL(qmlAlertBoxFileWriteError(bool)));
            // One call removes the patient row, its ecg rows and its recording files, then selects
            // the successor.
            bridge().patientDeleted(id);
            QCOMPARE(alert.count(), 0);
            QCOMPARE(scalar("select count(*) from patientTable where patientId=?", {id}), 0);
            QCOMPARE(scalar("select count(*) from ecgTable where patientId=?", {id}), 0);
            QVERIFY(!QFile::exists(file1) && !QFile::exists(file2));
            QCOMPARE(bridge().patientMan()->patientId, successor);
            QCOMPARE(ui("patientId").toInt(), successor);
            // Counting again for the deleted id publishes 0 to the drawer.
            bridge().testPatientsForEcgs(id);
            QCOMPARE(pat("numberOfEcgsToPatient").toInt(), 0);
        });
    }

    // A required name of white space only, typed into the form, is refused
    // as an empty one is, with the form's own words; nothing is stored, the
    // patient shown stays, and the form keeps what was typed.
    void blankNamesRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extId");
        QTest::addColumn<QString>("ownerLast");
        QTest::addColumn<QString>("lines");
        // The alert's third text is one line per failing field, always in the order name, ID,
        // owner last name, as the "all three" row shows.
        const QString name = "Patient name must be at least 1 character long.\n";
        const QString id = "Patient ID must be at least 1 character long.\n";
        const QString last = "Owner last name must be at least 1 character long.\n";
        QTest::newRow("patient name of spaces") << "   " << "P-1" << "Novak" << name;
        // Unicode white space counts as blank too: U+00A0 here and U+3000 two rows below.
        QTest::newRow("patient name of a tab and a no-break space") << "\t\u00A0" << "P-1" << "Novak" << name;
        QTest::newRow("owner last name of one space") << "Rex" << "P-1" << " " << last;
        QTest::newRow("owner last name of an ideographic space") << "Rex" << "P-1" << "\u3000" << last;
        QTest::newRow("patient ID of spaces") << "Rex" << "  " << "Novak" << id;
        QTest::newRow("all three") << " " << " " << " " << name + id + last;
    }

    void blankNamesRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, extId);
        QFETCH(QString, ownerLast);
        QFETCH(QString, lines);
        // A stored, selected patient that a refused save must leave untouched.
        const int existing = createPatient("Kept");
        QVERIFY(existing > 0);
        const int patients = scalar("select count(*) from patientTable");
        QSignalSpy alert(bottom(), SIGNAL(qmlAlertBoxNotSaved(QString, QString, QString)));
        // Refusal is checked for both a new patient (-1) and an existing one; each call returns -1
        // and emits exactly one alert, and takeFirst empties the spy so the count is 1 again on
        // the next round.
        for (const int patId : {-1, existing}) {
            QCOMPARE(bridge().patientUpdated(patId, name, extId, "Jana", ownerLast, 2, "Beagle", 2, "12.5", false, 0),
                     -1);
            QCOMPARE(alert.count(), 1);
            const QList<QVariant> words = alert.takeFirst();
            QCOMPARE(words.value(0).toString(), QStringLiteral("Incomplete Input Data"));
            QCOMPARE(words.value(1).toString(), QStringLiteral("At least one input parameter is of insufficient length."));
            QCOMPARE(words.value(2).toString(), lines);
        }
        // The patient count is unchanged, and the existing row still holds createPatient's values:
        // extId "X-" + name and owner last name "Novak".
        QCOMPARE(scalar("select count(*) from patientTable"), patients);
        QCOMPARE(m_app.dbValue("select patientName || '|' || extId || '|' || ownerLast from patientTable "
                               "where patientId=?", {existing}).toString(),
                 QStringLiteral("Kept|X-Kept|Novak"));
        // The selection and the published name stay on the existing patient.
        QCOMPARE(bridge().patientMan()->patientId, existing);
        QCOMPARE(ui("patientName").toString(), QStringLiteral("Kept"));
    }

    // What the form gives is stored as typed, spaces around a name too, its
    // letters composed (NFC) whichever way the keyboard wrote an accent.
    void namesTypedDecomposedStoredComposed()
    {
        // The letters are typed as a base letter plus combining marks (U+0301, U+0302 with U+0303,
        // and U+0308 in the owner's first name below).
        const QString zoe = QString::fromUtf8("Zoe\u0301"), nguyen = QString::fromUtf8("Nguye\u0302\u0303n");
        const int id = bridge().patientUpdated(-1, " " + zoe + " ", "VN-" + zoe, "Chloe\u0308", nguyen, 2, "Beagle", 2,
                                               "12.5", false, 0);
        QVERIFY(id > 0);
        // Stored composed, with the leading and trailing spaces of the patient name kept.
        const QString stored = QString::fromUtf8(" Zoé |VN-Zoé|Chloë|Nguyễn");
        QCOMPARE(m_app.dbValue("select patientName || '|' || extId || '|' || ownerFirst || '|' || ownerLast "
                               "from patientTable where patientId=?", {id}).toString(),
                 stored);
        QCOMPARE(ui("patientName").toString(), QString::fromUtf8(" Zoé "));
        // The update path composes names too; on success it returns the patient's id.
        QCOMPARE(bridge().patientUpdated(id, nguyen, "VN-1", "Chloe\u0308", zoe, 2, "Beagle", 2, "12.5", false, 0), id);
        QCOMPARE(m_app.dbValue("select patientName || '|' || ownerLast from patientTable where patientId=?", {id})
                     .toString(),
                 QString::fromUtf8("Nguyễn|Zoé"));
    }

    void deletionReportsAFileThatStays()
    {
        const int id = createPatient("Stubborn");
        const int ecg = m_app.makeRecording(id, 1);
        const QString path = dataPath(fileOf(ecg));
        bridge().selectNShowPatient(id, -1);
        // A non-empty folder in the recording's place can't be removed as a file.
        QVERIFY(QFile::remove(path));
        // The path is now a folder holding a subfolder, so removing it as a file fails.
        QVERIFY(QDir().mkpath(path + "/inside"));
        QSignalSpy alert(bottom(), SIGNAL(qmlAlertBoxFileWriteError(bool)));
        bridge().patientDeleted(id);
        // One write error alert for the file that stays, yet both rows are still deleted.
        QCOMPARE(alert.count(), 1);
        QCOMPARE(scalar("select count(*) from ecgTable where patientId=?", {id}), 0);
        QCOMPARE(scalar("select count(*) from patientTable where patientId=?", {id}), 0);
        // The folder is removed so no leftover stays in the data folder for the later tests.
        QVERIFY(QDir(path).removeRecursively());
    }

    void creatingWhileAPendingRecordingIsShownKeepsIt()
    {
        const int keep = createPatient("Keeper");
        // While display state 4 is set, a new patient is stored but the published patient id stays
        // on the one shown.
        bridge().setUiDataDisplayState(4);
        createPatient("Newcomer");
        QCOMPARE(ui("patientId").toInt(), keep);
        // State 0 is restored so later tests start from it.
        bridge().setUiDataDisplayState(0);
    }

    void assignLiveRecording_data() { addZones(); }
    void assignLiveRecording()
    {
        QFETCH(QByteArray, zone);
        inTimeZone(zone, [&] {
            CFileMan& files = *bridge().fileMan();
            const int owner = createPatient("Owner " + zone);
            // The recording as the live view writes it: patient 0 until assigned.
            const int pending = m_app.makeRecording(0, 2);
            QVERIFY(pending > 0);
            // makeRecording leaves the new recording current, as its patient id of 0 shows.
            QCOMPARE(files.currentPatientId(), 0);
            bridge().setUiDataDisplayState(4);
            const QString before = fileOf(pending);

            // Assigning updates the row and renames the file to start with "<owner>_", removes the
            // old name, sets display state 0 and publishes the new file name, and the recording
            // stays current.
            bridge().ecgPatientAssignment(owner);
            QCOMPARE(scalar("select patientId from ecgTable where ecgId=?", {pending}), owner);
            const QString after = fileOf(pending);
            QVERIFY(after.startsWith(QString::number(owner) + "_"));
            QVERIFY(QFile::exists(dataPath(after)) && !QFile::exists(dataPath(before)));
            QCOMPARE(ui("displayState").toInt(), 0);
            QCOMPARE(ui("fileName").toString(), after);
            QCOMPARE(files.currentEcgId(), pending);

            // An assigned recording is never given away again.
            QSignalSpy alert(bottom(), SIGNAL(qmlAlertBoxFileWriteError(bool)));
            const int thief = createPatient("Thief " + zone);
            // Makes the already assigned recording current again, so the next assignment targets
            // it.
            bridge().selectNShowPatient(owner, pending);
            // Refused with one file write alert; the owner stays.
            bridge().ecgPatientAssignment(thief);
            QCOMPARE(alert.count(), 1);
            QCOMPARE(scalar("select patientId from ecgTable where ecgId=?", {pending}), owner);

            // Discarding a pending recording removes row and file.
            const int discard = m_app.makeRecording(0, 1);
            const QString discardFile = dataPath(fileOf(discard));
            // Aborting discards the current pending recording, both its row and its file.
            bridge().ecgPatientAssignmentAborted();
            QCOMPARE(scalar("select count(*) from ecgTable where ecgId=?", {discard}), 0);
            QVERIFY(!QFile::exists(discardFile));
            // An assigned one is not discarded.
            bridge().selectNShowPatient(owner, pending);
            // With an assigned recording current, aborting leaves its row in place.
            bridge().ecgPatientAssignmentAborted();
            QCOMPARE(scalar("select count(*) from ecgTable where ecgId=?", {pending}), 1);
        });
    }

    void assignImport_data() { addZones(); }
    void assignImport()
    {
        QFETCH(QByteArray, zone);
        inTimeZone(zone, [&] {
            CFileMan& files = *bridge().fileMan();
            const int donor = createPatient("Donor " + zone);
            // 20 is larger than the other makeRecording calls here, so half of the file's size
            // still leaves something to cut.
            const int donorEcg = m_app.makeRecording(donor, 20);
            // QByteArray::replace changes zone itself, so the Target patient's name below carries
            // the dashed form too. QFile::copy won't overwrite, so any old file of that name is
            // removed first.
            const QString source = m_tmp.filePath("import-" + zone.replace('/', '-') + ".ecg");
            QFile::remove(source);
            QVERIFY(QFile::copy(dataPath(fileOf(donorEcg)), source));
            const qint64 size = QFileInfo(source).size();
            const int target = createPatient("Target " + zone);
            // The start time handed over with the import.
            const std::int64_t start = utc(2025, 7, 4, 10);
            QSignalSpy alert(bottom(), SIGNAL(qmlAlertBoxNotSaved(QString, QString, QString)));

            // The copy stops short (the file size limit cuts the output): no
            // row, no partial output, the input kept, the alert with the
            // system's cause.
            ImportHandOver& hand = bridge().patientFlows().importHandOver();
            // The hand-over is filled with the source path twice, the start time and an empty last
            // member.
            hand = {source, source, start, {}};
            const int rowsBefore = scalar("select count(*) from ecgTable");
            // A listing of the data folder, used to prove that no partial copy is left behind.
            const QStringList filesBefore = QDir(bridge().folders().dataFolder).entryList(QDir::Files);
            {
                // Output may reach only half the source size, so the copy fails with EFBIG partway
                // through.
                FileSizeLimit limit(size / 2);
                bridge().ecgPatientAssignmentFromImport(target);
            }
            QCOMPARE(alert.count(), 1);
            // The cause is the system's text for EFBIG, placed inside the alert's wording.
            QVERIFY2(alert.at(0).at(2).toString().startsWith("The file can't be written in the folder ")
                         && alert.at(0).at(2).toString().contains(": File too large. It still waits for its patient."),
                     qPrintable(alert.at(0).at(2).toString()));
            QCOMPARE(scalar("select count(*) from ecgTable"), rowsBefore);
            QCOMPARE(QDir(bridge().folders().dataFolder).entryList(QDir::Files), filesBefore);
            QVERIFY(QFile::exists(source));
            QVERIFY(!files.hasPendingReservation());

            // The real thing: a whole copy, given to the patient, shown.
            bridge().ecgPatientAssignmentFromImport(target);
            // Still the one alert from the failed attempt: success adds none.
            QCOMPARE(alert.count(), 1);
            const int ecg = files.currentEcgId();
            QCOMPARE(scalar("select patientId from ecgTable where ecgId=?", {ecg}), target);
            QCOMPARE(scalar("select count(*) from ecgTable"), rowsBefore + 1);
            const QString copy = dataPath(fileOf(ecg));
            QVERIFY(fileOf(ecg).startsWith(QString::number(target) + "_"));
            // The copy is complete: the same byte count as the source.
            QCOMPARE(QFileInfo(copy).size(), size);
            QCOMPARE(ui("displayState").toInt(), 0);
            QCOMPARE(ui("patientId").toInt(), target);
            // The temporary source is gone, the hand-over empty.
            QVERIFY(!QFile::exists(source));
            QVERIFY(hand.sourcePath.isEmpty() && hand.temporaryPath.isEmpty());

            // Nothing handed over: the read alert, nothing stored.
            QSignalSpy readAlert(bottom(), SIGNAL(qmlAlertBoxFileReadError(QString)));
            // The hand-over is now empty, so the read alert comes and no row is added.
            bridge().ecgPatientAssignmentFromImport(target);
            QCOMPARE(readAlert.count(), 1);
            QCOMPARE(scalar("select count(*) from ecgTable"), rowsBefore + 1);
        });
    }

    // A worklist entry chosen for an import: the patient comes from the entry,
    // the copy carries the entry's study UID and study time; an entry that
    // can't be read stops the flow with nothing made or assigned.
    void worklistEntryTakesTheImport()
    {
        CFileMan& files = *bridge().fileMan();
        const int donor = createPatient("Worklist donor");
        const int donorEcg = m_app.makeRecording(donor, 20);
        const QString source = m_tmp.filePath("worklist-import.ecg");
        QFile::remove(source);
        QVERIFY(QFile::copy(dataPath(fileOf(donorEcg)), source));
        const qint64 size = QFileInfo(source).size();
        const std::int64_t studyTime = utc(2024, 11, 2, 9);
        // The study UID bound to the entry, checked later in the recording's row.
        const QString study = QStringLiteral("1.2.826.0.1.3680043.10.543.901");
        {
            QSqlQuery q(*bridge().dbMan()->database());
            // The worklist is cleared so index 3 is its only entry and index 4 is absent.
            QVERIFY(q.exec("delete from worklistTable"));
            q.prepare("insert into worklistTable (idx, extId, patientName, ownerFirst, ownerLast, "
                      "species, sex, tsStudy, sUuid) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // Bound in column order: index 3, extId, name, owner first and last name, species 1,
            // sex 2, study time and study UID.
            for (const QVariant& v : QVariantList{3, "WL-77", "Pünktchen", "Ola", "Berg", 1, 2,
                                                  qint64(studyTime), study})
                q.addBindValue(v);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        QSignalSpy readAlert(bottom(), SIGNAL(qmlAlertBoxFileReadError(QString)));
        ImportHandOver& hand = bridge().patientFlows().importHandOver();
        const int patientsBefore = scalar("select count(*) from patientTable");
        const int rowsBefore = scalar("select count(*) from ecgTable");

        // No entry 4: said so, no patient, nothing stored, the import kept.
        QSignalSpy notSaved(bottom(), SIGNAL(qmlAlertBoxNotSaved(QString, QString, QString)));
        // A fresh hand-over with a start time that differs from the study time, so the later check
        // shows the entry's time wins.
        hand = {source, source, utc(2025, 1, 1, 1), {}};
        // A missing entry gives one not-saved alert and no read alert, and changes nothing.
        bridge().dcmMwlItemSelectedForImport(4);
        QCOMPARE(notSaved.count(), 1);
        QCOMPARE(notSaved.at(0).at(2).toString(),
                 QStringLiteral("The entry is no longer in the list: search again. Nothing was changed."));
        QCOMPARE(readAlert.count(), 0);
        QCOMPARE(scalar("select count(*) from patientTable"), patientsBefore);
        QCOMPARE(scalar("select count(*) from ecgTable"), rowsBefore);
        // The hand-over still holds the import, so a later choice can use it.
        QCOMPARE(hand.sourcePath, source);
        QVERIFY(!files.hasPendingReservation());

        // Entry 3 creates a patient from the entry, copies the import to it and shows it.
        bridge().dcmMwlItemSelectedForImport(3);
        QCOMPARE(readAlert.count(), 0);
        QCOMPARE(notSaved.count(), 1);
        const int patient = bridge().patientMan()->patientId;
        QVERIFY(patient > 0 && patient != donor);
        QCOMPARE(scalar("select count(*) from patientTable where patientId=? and extId='WL-77'",
                        {patient}),
                 1);
        const int ecg = files.currentEcgId();
        QCOMPARE(scalar("select count(*) from ecgTable"), rowsBefore + 1);
        QCOMPARE(scalar("select patientId from ecgTable where ecgId=?", {ecg}), patient);
        QSqlQuery row(*bridge().dbMan()->database());
        row.prepare("select pacsStudyUuid, ecgTime from ecgTable where ecgId=?");
        // ecgTime: the study time, as every time column, in local time.
        row.addBindValue(ecg);
        // The row carries the entry's study UID, and its ecgTime equals the study time exactly.
        QVERIFY(row.exec() && row.next());
        QCOMPARE(row.value(0).toString(), study);
        QCOMPARE(row.value(1).toLongLong(), qint64(studyTime));
        const QString copy = dataPath(fileOf(ecg));
        QCOMPARE(QFileInfo(copy).size(), size);
        // The copy's own header is rewritten too: the recording time is the study time and the
        // external patient id comes from the entry.
        CFileEcg header;
        QVERIFY(header.openFileReadOnly(QFile::encodeName(copy).toStdString()));
        QCOMPARE(header.recordingTime, studyTime);
        QCOMPARE(QString::fromStdString(header.extPatientId), QStringLiteral("WL-77"));
        header.close();
        QCOMPARE(ui("patientId").toInt(), patient);
        // The import source is consumed and the hand-over cleared.
        QVERIFY(!QFile::exists(source));
        QVERIFY(hand.sourcePath.isEmpty() && hand.temporaryPath.isEmpty());

        // Nothing handed over any more: the read alert, no second patient.
        const int patientsAfter = scalar("select count(*) from patientTable");
        // Choosing the entry again without a hand-over gives the read alert with this wording and
        // creates no patient.
        bridge().dcmMwlItemSelectedForImport(3);
        QCOMPARE(readAlert.count(), 1);
        QCOMPARE(readAlert.at(0).at(0).toString(),
                 QStringLiteral("The imported ECG is no longer there: import the file again."));
        QCOMPARE(scalar("select count(*) from patientTable"), patientsAfter);
        QCOMPARE(scalar("select count(*) from ecgTable"), rowsBefore + 1);
    }

    // A worklist entry whose patient can't take the pending recording (a file
    // of the name it would get is in the way): the alert, and the pending
    // recording stays current and shown, waiting, with the patient shown
    // before it; nothing else is put on the screen.
    void worklistFailureKeepsThePendingRecording()
    {
        CFileMan& files = *bridge().fileMan();
        const int shown = createPatient("Shown before");
        // The patient is created directly through the patient manager; the entry below carries the
        // same extId, name and owner, and the final assertions show that the entry resolves to
        // this patient.
        const int entryPatient = bridge().patientMan()->createPatient(
            "Lotte", "WL-9", "Ina", "Roth", 2, 2, 8.0f, 0, QString(), 0, QString(), QString());
        QVERIFY(entryPatient > 0);
        {
            QSqlQuery q(*bridge().dbMan()->database());
            QVERIFY(q.exec("delete from worklistTable"));
            // Entry 7 with study time 0.
            q.prepare("insert into worklistTable (idx, extId, patientName, ownerFirst, ownerLast, species, "
                      "sex, tsStudy, sUuid) values (7, 'WL-9', 'Lotte', 'Ina', 'Roth', 2, 2, 0, '1.2.3.4.9')");
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        // The patient that must still be selected after the failure.
        bridge().selectNShowPatient(shown, -1);
        const int pending = m_app.makeRecording(0, 2, 100);
        QVERIFY(pending > 0);
        bridge().setUiDataDisplayState(4);
        // Shows the pending recording with display state 4, as the live view leaves it.
        bridge().showFile();
        const QString pendingName = fileOf(pending);
        // The name the pending file would take for the entry's patient; a file already there makes
        // the rename fail with EEXIST.
        const QString blocking = dataPath(QString::number(entryPatient) + CFileMan::nameAfterPatient(pendingName));
        QVERIFY(writeFileBytes(blocking, "in the way"));
        QSignalSpy writeAlert(bottom(), SIGNAL(qmlAlertBoxNotSaved(QString, QString, QString)));
        // The chart must not be refreshed by the failed attempt.
        QSignalSpy refresh(bridge().items().object(Item::EcgChart), SIGNAL(qmlRefreshEcgData()));

        bridge().dcmMwlItemSelected(7);
        QCOMPARE(writeAlert.count(), 1);
        // The system's cause: the name is taken.
        QVERIFY2(writeAlert.at(0).at(2).toString().contains(": File exists. It still waits for its patient."),
                 qPrintable(writeAlert.at(0).at(2).toString()));
        // After the failure the pending recording stays current and open, still under patient 0
        // with its old name, and the screen still shows it in state 4.
        QCOMPARE(files.currentEcgId(), pending);
        QVERIFY(files.isStoredFileOpen());
        QCOMPARE(scalar("select patientId from ecgTable where ecgId=?", {pending}), 0);
        QCOMPARE(fileOf(pending), pendingName);
        QVERIFY(QFile::exists(dataPath(pendingName)));
        QCOMPARE(ui("displayState").toInt(), 4);
        QCOMPARE(ui("fileName").toString(), pendingName);
        QCOMPARE(refresh.count(), 0);
        QCOMPARE(bridge().patientMan()->patientId, shown);

        // The way cleared, the same entry takes it.
        QVERIFY(QFile::remove(blocking));
        // Same entry, with the path now free: the recording goes to the entry's patient, state 0
        // is set, and no new alert is raised.
        bridge().dcmMwlItemSelected(7);
        QCOMPARE(writeAlert.count(), 1);
        QCOMPARE(scalar("select patientId from ecgTable where ecgId=?", {pending}), entryPatient);
        QCOMPARE(ui("displayState").toInt(), 0);
        QCOMPARE(ui("patientId").toInt(), entryPatient);
    }

    void popupAndConfirmation()
    {
        QSignalSpy open(m_popup.get(), SIGNAL(qmlOpenPopup(QString, QString, QString, QString, QString,
                                                          QString, QString, QString, QString)));
        // The nine texts are passed on to the popup's signal in the same order; the first and
        // ninth are checked.
        bridge().patientSelectionPending("Rex", "E1", "Jana Novak", "Dog", "Beagle", "Male", "2Y3M",
                                         "7.5Kg", "01-Mar-2026");
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0).at(0).toString(), QString("Rex"));
        QCOMPARE(open.at(0).at(8).toString(), QString("01-Mar-2026"));
        QSignalSpy confirmed(m_patientView.get(), SIGNAL(qmlSelectionConfirmed(bool)));
        QSignalSpy fromImport(m_patientView.get(), SIGNAL(qmlSelectionConfirmedFromImport(bool)));
        // The first argument is the value sent, and the second picks the signal: false gives
        // qmlSelectionConfirmed, true gives qmlSelectionConfirmedFromImport.
        bridge().patientSelectionConfirmed(true, false);
        bridge().patientSelectionConfirmed(false, true);
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.at(0).at(0).toBool(), true);
        QCOMPARE(fromImport.count(), 1);
        QCOMPARE(fromImport.at(0).at(0).toBool(), false);
    }

    void imagesAreBound()
    {
        // Selects a new patient, so the images below are stored for that patient.
        createPatient("Pictured");
        // A path with quotes, a semicolon and SQL words in it.
        const QString odd = "C:/pics/O'Brien's dog; drop table x.png";
        QVERIFY(bridge().storeImage(odd));
        QVERIFY(bridge().storeImage("second.png"));
        // Both paths come back verbatim, in the order they were stored.
        QCOMPARE(bridge().patientFlows().retrieveImages(), QStringList({odd, "second.png"}));
    }

    void saveAsPdfWritesTheReport()
    {
        const int id = createPatient("Müller");
        const int ecg = m_app.makeRecording(id, 12);
        bridge().selectNShowPatient(id, ecg);
        const QString folder = m_tmp.filePath("reports");
        QVERIFY(QDir().mkpath(folder));
        QSignalSpy alert(bottom(), SIGNAL(qmlAlertBoxExportError(QString)));
        // Writes one PDF of the shown recording into the folder, named after the patient.
        bridge().saveAsPdf(QUrl::fromLocalFile(folder));
        QCOMPARE(alert.count(), 0);
        // The busy indicator is off again once the call returns.
        QCOMPARE(ui("busyIndicatorRunning").toBool(), false);
        const QStringList pdfs = QDir(folder).entryList({"*.pdf"});
        QCOMPARE(pdfs.size(), 1);
        QVERIFY(pdfs.first().startsWith("Müller_"));
        QProcess info;
        // Uses the external pdfinfo tool, which must be on PATH; up to 20 s is allowed for it.
        info.start("pdfinfo", {QDir(folder).filePath(pdfs.first())});
        QVERIFY(info.waitForFinished(20000));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        QCOMPARE(info.exitCode(), 0);
        QVERIFY2(out.contains(QRegularExpression("Pages:\\s+[1-9]")), qPrintable(out));
        QVERIFY2(out.contains("(A4)"), qPrintable(out));

        // A report asked for while a queued answer is about to show another
        // recording is the report of that recording, named for it: the
        // answer runs while the busy indicator comes up, before the report
        // is taken.
        const int other = createPatient("Zoë");
        // 40 is longer than the 12 used for the first report, which gives the page counts checked
        // below.
        const int otherEcg = m_app.makeRecording(other, 40);
        // At 25 mm/s the 12 s recording prints one page, the 40 s one two.
        bridge().setViewerParams(1, 10, 25, false, false, false, false, true);
        // The first recording is shown again, so the queued call below is a real switch.
        bridge().selectNShowPatient(id, ecg);
        // The queued call runs only when the event loop next runs, which happens inside saveAsPdf
        // while the busy indicator comes up.
        QMetaObject::invokeMethod(
            &bridge(), [this, other, otherEcg] { bridge().selectNShowPatient(other, otherEcg); },
            Qt::QueuedConnection);
        const QString switched = m_tmp.filePath("switched");
        QVERIFY(QDir().mkpath(switched));
        bridge().saveAsPdf(QUrl::fromLocalFile(switched));
        QCOMPARE(alert.count(), 0);
        // For example, patient Zoë and a recording file 7_abc.ecg would give "Zoë_7_abc.pdf".
        const QString expected = "Zoë_" + QFileInfo(fileOf(otherEcg)).baseName() + ".pdf";
        QCOMPARE(QDir(switched).entryList({"*.pdf"}), QStringList{expected});
        // Page count as pdfinfo reports it, or -1 when the output has no "Pages:" line.
        auto pagesOf = [](const QString& path) {
            QProcess p;
            p.start("pdfinfo", {path});
            p.waitForFinished(20000);
            const QRegularExpressionMatch m =
                QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(p.readAllStandardOutput()));
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        const QString direct = m_tmp.filePath("direct");
        QVERIFY(QDir().mkpath(direct));
        // A report made with the other recording already shown, as a baseline for the switched
        // one.
        bridge().saveAsPdf(QUrl::fromLocalFile(direct));
        const int otherPages = pagesOf(QDir(direct).filePath(expected));
        QVERIFY(otherPages > 0);
        // The switched report matches the direct one page for page, so it really was made from the
        // 40 s recording.
        QCOMPARE(pagesOf(QDir(switched).filePath(expected)), otherPages);
        QCOMPARE(otherPages, 2);

        // A folder that can't be written, and no recording at all: the alert.
        bridge().saveAsPdf(QUrl::fromLocalFile(m_tmp.filePath("missing/deeper")));
        // The folder "missing/deeper" does not exist and is not created, so one export alert comes
        // and nothing is written.
        QCOMPARE(alert.count(), 1);
        const int empty = createPatient("Empty");
        bridge().selectNShowPatient(empty, -1);
        bridge().saveAsPdf(QUrl::fromLocalFile(folder));
        // A patient with no recording gives a second alert, and the first folder still holds only
        // its one report.
        QCOMPARE(alert.count(), 2);
        QCOMPARE(QDir(folder).entryList({"*.pdf"}).size(), 1);
    }
};

// QtTest runs the private slots in declaration order, each data row in turn, so the data each test
// leaves behind is there for the next.
QTEST_MAIN(TstPatientFlows)
#include "tst_patientflows.moc"
