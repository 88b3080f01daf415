// A run that ended abruptly left a recording file without a row, and the
// database refuses the row the start would store for it: the start says so
// on the screen, with the database's cause and where the ECG stays, and the
// file stays as it was to be offered at a later start.

#include "appharness.h"
#include "dbman.h"
#include "ecgrecords.h"
#include "fileecg.h"
#include "fileman.h"
#include "isolatedhome.h"
#include "patientman.h"
#include "qmlmodule.h"
#include "settingsman.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

// Checks that, when a start finds a leftover recording file with no database row and the database
// refuses that row, a "Not Saved" dialog gives the cause and the file stays untouched. The
// database is first prepared through its managers, and a trigger is added that aborts every insert
// into ecgTable. The recording file is then written directly, and its checksum is taken before the
// app loads. That checksum is compared again after the dialog closes, so any rewrite or removal of
// the file fails the test.
static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

namespace {

QByteArray checksum(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

class TstLastRunRecording : public QObject
{
    Q_OBJECT

    AppHarness m_app;

private slots:
    void rowRefusedAtStartIsSaid()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid());
        const QString data = QString::fromLocal8Bit(qgetenv("MALVORANT_PUBLIC_DOCUMENTS")) + "/MalvorantData/";
        QVERIFY(QDir().mkpath(data));
        {
            int from = -1, to = -1;
            // These objects are destroyed when the block ends, before the app loads and opens the
            // same data folder.
            CDbMan db(data, from, to);
            QVERIFY(db.isOk());
            CSettingsMan settings("MalvorantQml", db.database(), from, to);
            CPatientMan patients(db.database(), &settings, from, to, 1);
            CFileMan files(data, db.database(), &settings, from, to);
            // The database takes no new recording.
            QSqlQuery q(*db.database());
            // raise(abort, 'refused') fails each insert with the message 'refused', which the
            // dialog's informative text is expected to carry.
            QVERIFY(q.exec("create trigger refuseRecordings before insert on ecgTable "
                           "begin select raise(abort, 'refused'); end"));
        }
        // What a run killed while recording leaves: the header and records.
        const QString orphan = QStringLiteral("0_7_20240601_100000.ecg");
        {
            CFileEcg file;
            file.patientName = "dummy";
            file.recordingTime = 1717236000;
            QVERIFY(file.createFile((data + orphan).toStdString()));
            // Writes 2499 lead-in records, then 3000 ordinary ones, 5499 in all, one record per
            // addData call.
            for (int i = 0; i < 2499 + 3000; ++i) {
                EcgStreamSample s{};
                s.leadI = float(i % 100);
                s.leadII = float(i % 50);
                s.type = i < 2499 ? ECG_SAMPLE_LEADIN : ECG_SAMPLE;
                const EcgFileRecord r = fileRecordFromStream(s);
                QVERIFY(file.addData(&r, 1));
            }
            QVERIFY(file.close());
        }
        const QByteArray before = checksum(data + orphan);
        QVERIFY(!before.isEmpty());

        CQmlInterface& bridge = m_app.bridge();
        // Exactly one file is counted as lacking a row before the window loads.
        QCOMPARE(bridge.fileMan()->recordingsNotStored(), 1);
        QQuickWindow* window = m_app.loadReturningUser();
        QVERIFY(window);
        QObject* dialog = nullptr;
        QVERIFY(AppHarness::waitFor([&] { return (dialog = visibleDialog(window, "Not Saved")) != nullptr; }));
        QCOMPARE(dialog->property("text").toString(),
                 QStringLiteral("An ECG recorded in the last run was found, but it could not be added to the saved ECGs."));
        const QString why = dialog->property("informativeText").toString();
        QVERIFY2(why.startsWith(QStringLiteral("The database refused it (refused")), qPrintable(why));
        QVERIFY2(why.endsWith(QStringLiteral("Its file is kept in the data folder: the ECG is offered again, waiting "
                                             "for its patient, when the program next starts.")),
                 qPrintable(why));
        closeVisibleDialogs(window);
        QCOMPARE(checksum(data + orphan), before);
        // The refused file must not become the current recording.
        QVERIFY(bridge.fileMan()->currentFileName() != orphan);
        // Any warning logged during the run fails the test.
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }
};

QTEST_MAIN(TstLastRunRecording)
#include "tst_lastrunrecording.moc"
