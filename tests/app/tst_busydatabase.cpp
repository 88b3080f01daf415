// Another program holds the database's write lock (the sqlite3 shell inside
// BEGIN IMMEDIATE) while the vet edits a patient, stops a recording and
// saves the DICOM settings through the real main.qml and bridge. The window
// keeps drawing throughout (the longest gap between frames is measured),
// each action gives one alert that says what was not stored and why, and one
// line in the error log that names what it concerned and the database's own
// words, and the database holds what the alerts said, also once the lock has
// ended.

#include "appharness.h"
#include "dblockholder.h"
#include "dbman.h"
#include "debuglog.h"
#include "dicomstatus.h"
#include "fileman.h"
#include "livetap.h"
#include "logwindow.h"
#include "patientman.h"
#include "recordingcontrol.h"
#include "screenclicks.h"
#include "settingsman.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
const QString kBusy = QStringLiteral("The database was in use by another program and did not become free in time.");
// A window that freezes on a busy database stops for the database's busy
// time (seconds); one that fails at once draws on within this.
const qint64 kLongestGapMs = 1500;
}

// Asks the window to draw again every few milliseconds and notes the
// longest time between two frames it drew.
class FrameWatch
{
public:
    explicit FrameWatch(QQuickWindow* window) : m_window(window)
    {
        m_connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            ++m_frames;
        }, Qt::DirectConnection);
        QObject::connect(&m_timer, &QTimer::timeout, window, [this] { m_window->update(); });
        m_clock.start();
        m_timer.start(5);
    }
    ~FrameWatch() { QObject::disconnect(m_connection); }
    // Starts a new measure.
    void reset()
    {
        m_window->update();
        QTRY_VERIFY_WITH_TIMEOUT(m_frames > 0, 5000);
        // The gap that spans the action counts from here.
        m_last = m_clock.elapsed();
        m_longest = 0;
        m_frames = 0;
    }
    qint64 longestGapMs() const { return m_longest; }
    int frames() const { return m_frames; }

private:
    QQuickWindow* m_window;
    QMetaObject::Connection m_connection;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
    int m_frames = 0;
};

class TstBusyDatabase : public QObject
{
    Q_OBJECT

    LiveApp m_live;
    std::vector<std::unique_ptr<QSignalSpy>> m_alertSpies;

    CQmlInterface& bridge() const { return m_live.bridge(); }
    QQuickWindow* window() const { return m_live.window(); }
    QVariant ui(const char* name) const { return m_live.ui(name); }
    QObject* find(const char* name) const { return window()->findChild<QObject*>(QLatin1String(name)); }
    QString dbPath() const { return bridge().dbMan()->databasePath(); }

    // The first column of the first row, read on a connection of the test's own.
    QVariant stored(const QString& sql) { return valueOnOwnConnection(dbPath(), sql); }

    // Alerts asked of the screen since the last call.
    int alertsSinceLastCall()
    {
        int n = 0;
        for (auto& spy : m_alertSpies) {
            n += spy->count();
            spy->clear();
        }
        return n;
    }

    // The alert on screen: title, text and informative text; closed after.
    QStringList takeAlert() { return waitForAlert(window(), 5000); }

    static LogWindow errorLog() { return LogWindow(QString::fromStdString(g_pDebugLog->errorPath())); }

    // One line for one refusal: what it concerned, and SQLite's own words.
    static bool saidOnce(const LogWindow& errors, const QString& about, QString* lines)
    {
        const QStringList all = errors.lines();
        *lines = all.join(QLatin1Char('\n'));
        return all.size() == 1 && all.first().contains(about) && all.first().contains("database is locked");
    }

    // Starts a recording and waits until its file holds some seconds
    // beyond its lead-in; the recording's name, empty when it did not start.
    QString recordSomeSeconds()
    {
        // Record is on once samples arrive: a loaded machine may take a while.
        AppHarness::waitFor([&] { return bridge().liveView().canRecord(); }, 15000);
        bridge().recordStartStop(true);
        if (!bridge().recordingControl().isRecording())
            return QString();
        CFileMan& files = *bridge().fileMan();
        const QString name = files.recordingFileName();
        AppHarness::waitFor([&] {
            return (QFileInfo(files.dataFolder() + name).size() - 110000) / 16
                >= LiveView::kRingSize + LiveView::kRecordingDelay + 500;
        }, 15000);
        return name;
    }

    QObject* openSettings()
    {
        const QVariantMap loaders = window()->property("viewLoaders").toMap();
        for (const QVariant& v : loaders) {
            QObject* loader = v.value<QObject*>();
            if (QObject* item = loader ? loader->property("item").value<QObject*>() : nullptr)
                item->setProperty("visible", false);
        }
        QVariant opened;
        QMetaObject::invokeMethod(window(), "openView", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, QStringLiteral("settings")));
        QObject* loader = window()->property("viewLoaders").toMap().value("settings").value<QObject*>();
        QObject* view = loader ? loader->property("item").value<QObject*>() : nullptr;
        if (view)
            view->setProperty("openedAccordion", 7);
        return view;
    }

private slots:
    void initTestCase()
    {
        const QString failed = m_live.start("10");
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        closeVisibleDialogs(window());
        QObject* bottom = bridge().items().object(qml::Item::BottomArea);
        QVERIFY(bottom);
        const QMetaObject* meta = bottom->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() == QMetaMethod::Signal && m.name().startsWith("qmlAlertBox"))
                m_alertSpies.push_back(std::make_unique<QSignalSpy>(bottom, m));
        }
        QVERIFY(m_alertSpies.size() > 3);
    }

    void cleanupTestCase() { m_live.finish(); }

    void patientEditStopAndSettingsSaveUnderAHeldLock()
    {
        const int patient = bridge().patientUpdated(-1, "Bella", "B-1", "Anna", "Berg", 2, "Beagle", 2, "12,5",
                                                    false, 1546300800u);
        QVERIFY(patient > 0);
        bridge().settingsMan()->recordingSeconds = 0;
        bridge().streamStartStop(true);
        QVERIFY(AppHarness::waitFor([&] { return bridge().liveView().isLeadInComplete(); }, 30000));
        closeVisibleDialogs(window());
        alertsSinceLastCall();
        const int rowsBefore = stored("select count(*) from ecgTable").toInt();
        auto dicomRows = [&] {
            QVariantList rows;
            for (int oid = 35; oid <= 43; ++oid)
                rows << stored(QString("select value from systemTable where oid=%1").arg(oid));
            return rows;
        };
        const QVariantList dicomBefore = dicomRows();

        FrameWatch frames(window());
        DbLockHolder lock;
        QVERIFY(lock.hold(dbPath()));

        // The patient form: not saved, what was typed stays in the form.
        frames.reset();
        QQuickItem* view = screen::openView(window(), "patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openEditPatient", Q_ARG(QVariant, patient));
        QVERIFY(view->property("formOpen").toBool());
        find("patientNameField")->setProperty("text", "Bella Rose");
        QVariant result;
        QElapsedTimer took;
        took.start();
        QMetaObject::invokeMethod(view, "saveForm", Q_RETURN_ARG(QVariant, result));
        const qint64 patientMs = took.elapsed();
        QVERIFY(result.toMap().value("failed").toBool());
        QCOMPARE(takeAlert(), (QStringList{"Not Saved", "The patient was not saved.",
                                           kBusy + " What you typed is still in the form."}));
        QCOMPARE(alertsSinceLastCall(), 1);
        QVERIFY(view->property("formOpen").toBool());
        QCOMPARE(stored(QString("select patientName from patientTable where patientId=%1").arg(patient)).toString(),
                 QStringLiteral("Bella"));
        QMetaObject::invokeMethod(view, "showList");
        view->setProperty("visible", false);
        const qint64 patientGap = frames.longestGapMs();
        qInfo("patient save: longest gap between frames %lld ms, the action took %lld ms", patientGap, patientMs);
        QVERIFY2(patientGap < kLongestGapMs, qPrintable(QString::number(patientGap)));

        // A recording stopped: its file is kept, its row is not stored.
        lock.release();
        const QString name = recordSomeSeconds();
        QVERIFY(!name.isEmpty());
        CFileMan& files = *bridge().fileMan();
        QVERIFY(lock.hold(dbPath()));
        frames.reset();
        took.restart();
        const LogWindow stopErrors = errorLog();
        bridge().recordStartStop(false);
        const qint64 stopMs = took.elapsed();
        QCOMPARE(takeAlert(), (QStringList{"Not Saved", "The ECG was recorded, but it could not be added to the saved ECGs.",
                                           kBusy + " Its file is kept: the ECG is offered again, waiting for its patient, "
                                                   "when the program next starts."}));
        QCOMPARE(alertsSinceLastCall(), 1);
        // The file was kept: no word of a file that failed.
        QString logged;
        QVERIFY2(saidOnce(stopErrors, name, &logged), qPrintable(logged));
        QVERIFY2(!logged.contains("closing file"), qPrintable(logged));
        QCOMPARE(stored("select count(*) from ecgTable").toInt(), rowsBefore);
        QVERIFY(QFileInfo(files.dataFolder() + name).size() > 110000);
        const qint64 stopGap = frames.longestGapMs();
        qInfo("stop: longest gap between frames %lld ms, the action took %lld ms", stopGap, stopMs);
        QVERIFY2(stopGap < kLongestGapMs, qPrintable(QString::number(stopGap)));

        // Settings > DICOM > Save: one alert, the earlier settings stay stored.
        QObject* settings = openSettings();
        QVERIFY(settings);
        const LogWindow saveErrors = errorLog();
        const QList<std::pair<const char*, QString>> fields = {
            {"dcmLocalAe", "MALVORANT"}, {"dcmLocalPort", "11112"}, {"dcmInstName", "Clinic Nord"},
            {"dcmMwlAe", "WORKLIST"}, {"dcmMwlIp", "127.0.0.1"}, {"dcmMwlPort", "9"},
            {"dcmPacsAe", "ARCHIVE"}, {"dcmPacsIp", "127.0.0.1"}, {"dcmPacsPort", "9"}};
        for (const auto& [field, text] : fields) {
            QVERIFY(find(field));
            find(field)->setProperty("text", text);
        }
        frames.reset();
        took.restart();
        QMetaObject::invokeMethod(find("dcmSave"), "clicked");
        const qint64 saveMs = took.elapsed();
        QCOMPARE(takeAlert(), (QStringList{"Not Saved", "The settings could not be saved.",
                                           kBusy + " The change applies until the program ends; the program will "
                                                   "start with the earlier settings."}));
        const qint64 saveGap = frames.longestGapMs();
        QVERIFY2(saidOnce(saveErrors, "the settings", &logged), qPrintable(logged));
        qInfo("DICOM save: longest gap between frames %lld ms, the action took %lld ms", saveGap, saveMs);
        QVERIFY2(saveGap < kLongestGapMs, qPrintable(QString::number(saveGap)));
        // The lock ends while the connection tests run: their answers store
        // nothing of the settings the alert said were not saved.
        lock.release();
        QVERIFY(AppHarness::waitFor([&] {
            return settings->property("dcmMwlTestState").toInt() != 2
                && settings->property("dcmPacsTestState").toInt() != 2 && !bridge().dicomStatus().isRetesting();
        }, 60000));
        QCOMPARE(alertsSinceLastCall(), 1);
        QCOMPARE(dicomRows(), dicomBefore);
        // In force for this run, as the alert said.
        QCOMPARE(bridge().settingsMan()->dcmPacsTitle, QStringLiteral("ARCHIVE"));

        // Free again: the same save stores it.
        QMetaObject::invokeMethod(find("dcmSave"), "clicked");
        QCOMPARE(stored("select value from systemTable where oid=41").toString(), QStringLiteral("ARCHIVE"));
        QVERIFY(AppHarness::waitFor([&] {
            return settings->property("dcmMwlTestState").toInt() != 2
                && settings->property("dcmPacsTestState").toInt() != 2 && !bridge().dicomStatus().isRetesting();
        }, 60000));
        QCOMPARE(alertsSinceLastCall(), 0);
        bridge().streamStartStop(false);
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    // A recording that waits for its patient discarded, and the paper speed
    // changed, under a held lock: each refusal is one alert and one line in
    // the error log, naming what it concerned and the database's words.
    void deletionAndPaperSpeedUnderAHeldLock()
    {
        bridge().settingsMan()->recordingSeconds = 0;
        bridge().streamStartStop(true);
        QVERIFY(AppHarness::waitFor([&] { return bridge().liveView().isLeadInComplete(); }, 30000));
        closeVisibleDialogs(window());
        const QString name = recordSomeSeconds();
        QVERIFY(!name.isEmpty());
        CFileMan& files = *bridge().fileMan();
        bridge().streamStartStop(false);
        closeVisibleDialogs(window());
        QCOMPARE(ui("displayState").toInt(), 4);
        const int pending = files.currentEcgId();
        QVERIFY(pending > 0);
        alertsSinceLastCall();

        DbLockHolder lock;
        QVERIFY(lock.hold(dbPath()));
        const LogWindow deleteErrors = errorLog();
        bridge().ecgPatientAssignmentAborted();
        QCOMPARE(takeAlert(), (QStringList{"Not Deleted", "The ECG was not deleted.", kBusy + " It is still there."}));
        QCOMPARE(alertsSinceLastCall(), 1);
        QString logged;
        QVERIFY2(saidOnce(deleteErrors, QString("ecgId=%1").arg(pending), &logged), qPrintable(logged));

        const int speedBefore = stored("select value from systemTable where oid=12").toInt();
        QVERIFY(speedBefore > 0);
        const LogWindow speedErrors = errorLog();
        bridge().setViewerParams(bridge().getUiDataEcgModeValue(), bridge().getUiDataGainValue(),
                                 speedBefore == 2500 ? 50.0 : 25.0, false, false, false, false, true);
        QCOMPARE(takeAlert().value(1), QStringLiteral("The settings could not be saved."));
        QCOMPARE(alertsSinceLastCall(), 1);
        QVERIFY2(saidOnce(speedErrors, "the display settings", &logged), qPrintable(logged));
        lock.release();

        QCOMPARE(stored(QString("select count(*) from ecgTable where ecgId=%1").arg(pending)).toInt(), 1);
        QCOMPARE(stored("select value from systemTable where oid=12").toInt(), speedBefore);
        QVERIFY(QFileInfo::exists(files.dataFolder() + name));
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TstBusyDatabase test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_busydatabase.moc"
