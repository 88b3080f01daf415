// The contract between the bridge and the QML: every property the bridge
// writes and every signal it invokes exists on its item, with its type, and
// the screens load without a single warning.

#include "appharness.h"
#include "isolatedhome.h"
#include "qmlitems.h"
#include "writealerts.h"
#include "qmlmodule.h"
#include "settingsman.h"
#include "updateandterms.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

// Constructed during static initialisation, before main and before any application object or QML
// engine exists. Whatever it redirects is therefore in place for every load in this file.
// initTestCase only checks that it succeeded.
static IsolatedHome isolatedHome;
// Registers the Malvorant module's types during static initialisation, so every engine made here
// can resolve them: m_app's engine and the stand-alone engines in uiDataStartValues and
// qmlSideMutationsAreCaught.
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using qml::Item;

// Lets qml::Item travel inside a QVariant. QTest::addColumn<Item> and QFETCH(Item, ...) in the
// data-driven tests need this.
Q_DECLARE_METATYPE(qml::Item)

// Stands in for the bridge where a screen file is loaded on its own, so its
// start values are seen before any bridge writes to it.
class BridgeStandIn : public QObject
{
    Q_OBJECT
public:
    // Null until a UiData created by createWithStandIn calls setUiDataObject with itself. It then
    // keeps the last such object, which uiDataStartValues compares against the UiData it created.
    QObject* uiData = nullptr;
public slots:
    // These slots only accept the calls a screen makes through cQmlInterface, so a stand-alone
    // load finds every method it invokes. Only setUiDataObject keeps anything.
    void setUiDefsObject(QObject*) {}
    void setUiDataObject(QObject* o) { uiData = o; }
    void setGridChartObject(QObject*) {}
    int getOsType() { return 0; }
    void setupCompleted() {}
    // Values none of the lists holds: each index falls to its list's middle.
    int getUiDataEcgModeValue() { return -1; }
    // Together with the -1 mode above, 7.0 and 12.0 lie outside the gain and speed lists.
    // uiDataStartValues therefore expects mode index 1 and gain and speed indexes 3.
    double getUiDataGainValue() { return 7.0; }
    double getUiDataSpeedValue() { return 12.0; }
};

// QtTest runs the private slots in declaration order, and they share one loaded application, so
// order matters. noDialogMadeBeforeItIsAskedFor must come before any test that opens a popup.
// firstStartShowsTheTerms needs tucAccepted still 0. acceptingTheTermsOpensTheMainScreen must come
// last, because it stores the acceptance and reloads the window.
class TstQmlContract : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    // The window from the latest m_app.load(). acceptingTheTermsOpensTheMainScreen replaces it,
    // and findByText, openAlert and closeAll all search under it.
    QQuickWindow* m_window = nullptr;
    BridgeStandIn m_standIn;

    // Loads a screen file of a folder (the resources or a mutated copy) with
    // the stand-in bridge.
    QObject* createWithStandIn(QQmlEngine& engine, const QByteArray& body, const QUrl& base)
    {
        engine.rootContext()->setContextProperty("cQmlInterface", &m_standIn);
        QQmlComponent component(&engine);
        // The base URL sets the folder against which type names like UiDefs and UiData are
        // resolved: the qrc:/qml/win/ resources, or a temporary folder of mutated copies. The
        // named pair.qml itself is never read.
        component.setData(body, base);
        // A parse or type error is logged and yields null, so the caller's QVERIFY(pair) fails
        // with the reason already in the output.
        if (!component.isReady()) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        // The created root belongs to the caller, which wraps it in a unique_ptr.
        return component.create();
    }

    // Returns an empty string when the resource is missing or unreadable.
    // qmlSideMutationsAreCaught treats that as a failure.
    static QString resourceText(const QString& file)
    {
        QFile f(":/qml/win/" + file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // UiDefs and UiData of a folder, created together.
    static QByteArray uiPair()
    {
        // A root Item that builds UiDefs and UiData with UiData's defs bound to UiDefs, exposing
        // UiData as d. qmlSideMutationsAreCaught splices a grid chart in after the exact UiData
        // line. If this text changes without that replace changing too, the splice silently does
        // nothing and property g never exists.
        return "import QtQuick\nItem {\n property QtObject d: d_\n UiDefs { id: defs_ }\n"
               " UiData { id: d_; defs: defs_ }\n}\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid());
        // Clears the warnings before loading, so mainLoadsWithoutWarning sees only what this load
        // produced.
        AppHarness::warnings().clear();
        m_window = m_app.load();
        QVERIFY(m_window);
        // Start-up completes once, after everything has bound.
        QVERIFY(AppHarness::waitFor([&] { return m_app.bridge().updateAndTerms().setupCount() > 0; }));
    }

    void mainLoadsWithoutWarning()
    {
        // Warnings have been gathered since the clear in initTestCase, so this covers the whole
        // main load and start-up.
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
        QCOMPARE(m_window->title(), QStringLiteral("Malvorant"));
        // Exactly 1 shows that start-up completed once, not once per item that bound.
        QCOMPARE(m_app.bridge().updateAndTerms().setupCount(), 1);
    }

    // No dialog is carried before it is asked for: at a first start only the
    // terms are up.
    void noDialogMadeBeforeItIsAskedFor()
    {
        QObject* splash = m_app.bridge().items().object(Item::SplashScreen);
        QVERIFY(splash);
        QStringList made;
        // findChildren searches recursively, so popups nested anywhere under the window are seen.
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (!o->inherits("QQuickPopup"))
                continue;
            QObject* a = o;
            // Climbs the parent chain. The loop stops at the splash screen, for a popup inside it
            // such as the terms, or at null, for a popup made anywhere else.
            while (a && a != splash)
                a = a->parent();
            if (!a)
                made << QString::fromLatin1(o->metaObject()->className());
        }
        QVERIFY2(made.isEmpty(), qPrintable(made.join(", ")));
    }

    // The terms gate: start-up found the splash screen bound and showed it.
    void firstStartShowsTheTerms()
    {
        QObject* splash = m_app.bridge().items().object(Item::SplashScreen);
        QVERIFY(splash);
        QVERIFY(splash->property("visible").toBool());
        // 0 means the terms have not been accepted in this isolated home.
        // acceptingTheTermsOpensTheMainScreen later checks that it becomes 1.
        QCOMPARE(m_app.bridge().settingsMan()->tucAccepted, 0);
    }

    void boundItemsKeepTheContract_data()
    {
        QTest::addColumn<Item>("item");
        // The items expected to bind themselves during the main load. Each row is named after its
        // item.
        for (Item item : {Item::MainWindow, Item::UiData, Item::UiDefs, Item::TopArea,
                          Item::BottomArea, Item::EcgChart, Item::GridChart, Item::Flickable,
                          Item::SplashScreen})
            QTest::newRow(qml::itemName(item)) << item;
    }

    void boundItemsKeepTheContract()
    {
        QFETCH(Item, item);
        QObject* object = m_app.bridge().items().object(item);
        QVERIFY2(object, "the item did not bind itself");
        // An empty list means every property and call the tables assign to this item exists with
        // its type. The tables are passed in so that bridgeSideMutationsAreCaught can hand over
        // altered copies.
        const QStringList faults = qml::contractFaults(item, object, qml::propTable(), qml::callTable());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // The patient and recording views and the patient confirmation are not
    // built for the live view at start: the bridge's first write or call
    // builds them through the main window, and the write reaches the view it
    // built.
    void viewsBuiltWhenTheBridgeFirstNeedsThem()
    {
        QmlItems& items = m_app.bridge().items();
        // None of these three is bound after start-up. This is what makes the later reads prove
        // that writes built them.
        QVERIFY(!items.isBound(Item::PatientView));
        QVERIFY(!items.isBound(Item::FileList));
        QVERIFY(!items.isBound(Item::PatientPopup));
        // Cleared so that the final check covers only the building triggered here.
        AppHarness::warnings().clear();
        // Writing to items that are not yet bound is what triggers building them.
        items.set<qml::P::PatHeaderLabel>(QStringLiteral("New Patient ?"));
        items.set<qml::P::ListHeaderLabel>(QStringLiteral("All ECGs"));
        QVERIFY(items.ensureBound(Item::PatientPopup));
        for (Item item : {Item::PatientView, Item::FileList, Item::PatientPopup}) {
            QObject* view = items.object(item);
            QVERIFY2(view, qml::itemName(item));
            // Each built view starts hidden; building one does not show it.
            QVERIFY(!view->property("visible").toBool());
            const QStringList faults = qml::contractFaults(item, view, qml::propTable(), qml::callTable());
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        }
        // Reading back the values written before the views existed shows that each write reached
        // the view it built.
        QCOMPARE(items.read(qml::Prop::PatHeaderLabel).toString(), QStringLiteral("New Patient ?"));
        QCOMPARE(items.read(qml::Prop::ListHeaderLabel).toString(), QStringLiteral("All ECGs"));
        // Asking for an item that is already bound still reports true.
        QVERIFY(items.ensureBound(Item::PatientView));
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    // The full views load on first use; each keeps the contract once it exists.
    void viewsKeepTheContract_data()
    {
        QTest::addColumn<Item>("item");
        for (Item item : {Item::FileList, Item::PatientView, Item::PatientPopup, Item::SettingsView,
                          Item::ToolsView, Item::ExportView})
            QTest::newRow(qml::itemName(item)) << item;
    }

    void viewsKeepTheContract()
    {
        QFETCH(Item, item);
        // itemFile gives the base name; the resource lives under :/qml/win/ with a .qml suffix.
        const QString file = QString::fromLatin1(qml::itemFile(item)) + ".qml";
        // Checked first, so a missing file reports its name rather than a bare component error.
        QVERIFY2(QFile::exists(":/qml/win/" + file), qPrintable(file + " is missing from the program's resources"));
        AppHarness::warnings().clear();
        QQmlComponent component(m_app.engine(), QUrl("qrc:/qml/win/" + file));
        // What main hands to the views when it loads them.
        CQmlInterface& bridge = m_app.bridge();
        // The live UiDefs and UiData from the main load stand in for what main passes. The list
        // and picker models are added only for the views named in the two conditions below.
        QVariantMap initial{{"defs", QVariant::fromValue(bridge.items().object(Item::UiDefs))},
                            {"ui", QVariant::fromValue(bridge.items().object(Item::UiData))}};
        if (item == Item::PatientView || item == Item::FileList)
            initial["listModel"] = QVariant::fromValue(bridge.dataModel(1));
        if (item == Item::PatientView || item == Item::SettingsView)
            initial["pickerModel"] = QVariant::fromValue(bridge.dataModel(2));
        std::unique_ptr<QObject> view(
            component.createWithInitialProperties(initial, qmlContext(m_window)));
        QVERIFY2(view, qPrintable(component.errorString()));
        const QStringList faults = qml::contractFaults(item, view.get(), qml::propTable(), qml::callTable());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    void uiDataStartValues()
    {
        QQmlEngine engine;
        std::unique_ptr<QObject> pair(
            createWithStandIn(engine, uiPair(), QUrl("qrc:/qml/win/pair.qml")));
        QVERIFY(pair);
        QObject* uiData = pair->property("d").value<QObject*>();
        QVERIFY(uiData);
        // Shows that UiData handed itself to its bridge during creation.
        QCOMPARE(m_standIn.uiData, uiData);
        int checked = 0;
        // Checks each UiData property that the bridge writes (writer not Qml) and that declares a
        // start value. Every such value must match what UiData has on creation.
        for (const auto& [prop, info] : qml::propTable()) {
            if (info.item != Item::UiData || info.writer == qml::Qml || !info.start.isValid())
                continue;
            QCOMPARE(uiData->property(info.name), info.start);
            ++checked;
        }
        // Guards against the filter above matching almost nothing and passing without checking
        // anything.
        QVERIFY(checked > 50);
        QCOMPARE(uiData->property("ecgGridIdx").toInt(), 3);
        QCOMPARE(uiData->property("showIndicatorHints").toBool(), true);
        QCOMPARE(uiData->property("displayState").toInt(), 0);
        QCOMPARE(uiData->property("isStreamingView").toBool(), false);
        // Values outside the lists select the middle entry: "Einthoven",
        // "20 mm/mV", "25 mm/sec".
        QCOMPARE(uiData->property("ecgDisplayModeIdx").toInt(), 1);
        QCOMPARE(uiData->property("ecgGainIdx").toInt(), 3);
        QCOMPARE(uiData->property("ecgSpeedIdx").toInt(), 3);
    }

    // A renamed or retyped declaration on the QML side breaks the contract.
    void qmlSideMutationsAreCaught_data()
    {
        // Each row names a copied file, text that must appear in it, its replacement, and the name
        // expected in the single fault.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("fault");
        QTest::newRow("renamed property") << "UiData.qml" << "property int displayState:"
                                          << "property int displayStat:" << "displayState";
        // The default value changes along with the type, so the mutated file still parses and only
        // the contract check can catch the change.
        QTest::newRow("retyped property") << "UiData.qml" << "property int fileCount: 0"
                                          << "property string fileCount: \"\"" << "fileCount";
        QTest::newRow("renamed parameter") << "GridViewQd.qml" << "signal qmlInitGrid(int gridIdx)"
                                           << "signal qmlInitGrid(int grid)" << "qmlInitGrid";
        QTest::newRow("retyped parameter") << "GridViewQd.qml" << "signal qmlInitGrid(int gridIdx)"
                                           << "signal qmlInitGrid(real gridIdx)" << "qmlInitGrid";
        QTest::newRow("renamed signal") << "GridViewQd.qml" << "signal qmlInitGrid(int gridIdx)"
                                        << "signal qmlInitGrids(int gridIdx)" << "qmlInitGrid";
    }

    void qmlSideMutationsAreCaught()
    {
        QFETCH(QString, file);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, fault);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // All three files are copied so the pair resolves every type from the temporary folder;
        // only the row's file is altered.
        for (const QString name : {"UiDefs.qml", "UiData.qml", "GridViewQd.qml"}) {
            QString text = resourceText(name);
            QVERIFY(!text.isEmpty());
            if (name == file) {
                // If the file no longer contains the row's text, replace would do nothing and the
                // row would test an unchanged file.
                QVERIFY2(text.contains(from), qPrintable(from));
                text.replace(from, to);
                // Removes from each onQmlInitGrid to the end of its line. A handler for a renamed
                // signal or parameter would otherwise stop the file from loading, before the
                // contract check can report anything.
                text.replace(QRegularExpression("onQmlInitGrid.*\\n"), "\n");
            }
            QFile out(dir.filePath(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text.toUtf8());
        }
        // Adds a GridViewQd, exposed as g, wired to the same UiDefs and UiData. This relies on
        // uiPair's UiData line matching character for character.
        const QByteArray body = uiPair().replace(
            " UiData { id: d_; defs: defs_ }\n",
            " UiData { id: d_; defs: defs_ }\n property QtObject g: g_\n"
            " GridViewQd { id: g_; defs: defs_; ui: d_ }\n");
        QQmlEngine engine;
        std::unique_ptr<QObject> pair(
            createWithStandIn(engine, body, QUrl::fromLocalFile(dir.filePath("pair.qml"))));
        QVERIFY(pair);
        // Rows that alter UiData.qml check UiData through d; the others check the grid chart
        // through g.
        const Item item = file == "UiData.qml" ? Item::UiData : Item::GridChart;
        QObject* object = pair->property(item == Item::UiData ? "d" : "g").value<QObject*>();
        QVERIFY(object);
        const QStringList faults = qml::contractFaults(item, object, qml::propTable(), qml::callTable());
        // Exactly one fault: the mutation was caught, and nothing else in the copied files broke
        // the contract.
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults.first().contains(fault), qPrintable(faults.first()));
    }

    // A renamed or retyped entry on the bridge's side breaks it too.
    void bridgeSideMutationsAreCaught()
    {
        QObject* uiData = m_app.bridge().items().object(Item::UiData);
        QObject* grid = m_app.bridge().items().object(Item::GridChart);
        QVERIFY(uiData && grid);

        // auto deduces a value type, so this is a private copy; altering it leaves the table the
        // bridge uses untouched.
        auto props = qml::propTable();
        for (auto& [id, info] : props) {
            if (id == qml::Prop::PatientName)
                info.name = "patientNam";
        }
        QCOMPARE(qml::contractFaults(Item::UiData, uiData, props, qml::callTable()).size(), 1);

        // A fresh copy, so the renamed PatientName does not add a second fault to the retyped
        // FileCount.
        props = qml::propTable();
        for (auto& [id, info] : props) {
            if (id == qml::Prop::FileCount)
                info.type = QMetaType::fromType<QString>();
        }
        QCOMPARE(qml::contractFaults(Item::UiData, uiData, props, qml::callTable()).size(), 1);

        auto calls = qml::callTable();
        for (auto& [id, info] : calls) {
            if (id == qml::Call::QmlInitGrid)
                info.types = {QMetaType::fromType<bool>()};
        }
        QCOMPARE(qml::contractFaults(Item::GridChart, grid, qml::propTable(), calls).size(), 1);
    }

    // Writes and invocations reach the bound item through the resolved handles.
    void writesAndInvocationsReachTheItems()
    {
        QmlItems& items = m_app.bridge().items();
        items.set<qml::P::BeatsPerMinuteLabel>(QStringLiteral("123"));
        QCOMPARE(items.object(Item::UiData)->property("beatsPerMinuteLabel").toString(),
                 QStringLiteral("123"));
        // Cleared again, so later tests and the shared screen do not show the test value.
        items.set<qml::P::BeatsPerMinuteLabel>(QString());

        // Watches the QML signal by its old-style signature on the bound grid chart.
        QSignalSpy spy(items.object(Item::GridChart), SIGNAL(qmlInitGrid(int)));
        items.invoke<qml::C::QmlInitGrid>(1);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toInt(), 1);
        // UiData's ecgGridIdx following the argument shows that the QML side reacted to the
        // signal, not just that it was emitted.
        QCOMPARE(items.object(Item::UiData)->property("ecgGridIdx").toInt(), 1);
        // Restores 3, the start value uiDataStartValues expects of ecgGridIdx.
        items.invoke<qml::C::QmlInitGrid>(3);
    }

    // An item that is not bound takes nothing and the bridge goes on.
    void unboundItemsAreSkipped()
    {
        // A default-built QmlItems has nothing bound. Writes and calls must be no-ops without
        // failing, and a read yields an invalid QVariant.
        QmlItems items;
        items.set<qml::P::DisplayState>(2);
        items.invoke<qml::C::QmlAlertBoxQvlCommError>(QStringLiteral("x"));
        QVERIFY(!items.read(qml::Prop::DisplayState).isValid());
    }

    // Returns the first descendant, in findChildren order, of the given class whose text property
    // matches; otherwise null. Tests depend on each looked-up text being unique among buttons.
    QObject* findByText(const char* type, const QString& text)
    {
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (o->inherits(type) && o->property("text").toString() == text)
                return o;
        }
        return nullptr;
    }

    QObject* openAlert() { return visibleDialog(m_window); }

    // Closes every visible popup and waits up to a second for no alert to remain. The wait's
    // result is not checked.
    void closeAll()
    {
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (o->inherits("QQuickPopup") && o->property("visible").toBool())
                QMetaObject::invokeMethod(o, "close");
        }
        AppHarness::waitFor([&] { return openAlert() == nullptr; }, 1000);
    }

    // Each alert the bridge raises shows its own title and texts.
    void alertsShowTheirTexts_data()
    {
        // The alert column is only a key into the switch in alertsShowTheirTexts, not a bridge
        // value; each row's number must match a case there. The cancel column says whether the
        // dialog shows a reject button.
        QTest::addColumn<int>("alert");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("file creation") << 0 << "File Write Error" << "Unable to create the ECG file"
            << "Please check whether there is space left on the device." << false;
        QTest::newRow("file write") << 1 << "File Write Error" << "Unable to write to the ECG file"
            << "Please check whether there is space left on the device." << false;
        QTest::newRow("file read") << 2 << "File Read Error" << "Unable to read the ECG file"
            << "Please check whether the file has an appropriate format." << false;
        QTest::newRow("file read with its reason") << 14 << "File Read Error" << "Unable to read the ECG file"
            << "It was recorded at 250 samples per second; this program reads 500." << false;
        QTest::newRow("export") << 3 << "Error exporting File" << "Unable to export the ECG file"
            << "The error log has the details." << false;
        QTest::newRow("export with its reason") << 17 << "Error exporting File" << "Unable to export the ECG file"
            << "No saved ECG is shown." << false;
        QTest::newRow("not saved") << 19 << "Not Saved" << "The patient was not saved."
            << "There is no space left on the disk that holds the database. What you typed is still in the form."
            << false;
        QTest::newRow("replace") << 18 << "Replace File" << "The file Bella_1_2.pdf already exists."
            << "Folder: /home/vet/Reports\nClick 'Replace' to overwrite it, or 'Cancel' to keep the earlier file."
            << true;
        // The 14 seconds in the text comes from the 14 that case 4 passes to the short-file call.
        QTest::newRow("short") << 4 << "Short ECG"
            << "The length of this ECG (14 seconds) is insufficient for a diagnostic read."
            << "Please upload an alternate ECG for this patient." << false;
        QTest::newRow("no network sync") << 5 << "Network Error"
            << "Failed to synchronize local time with server, please correct time on local workstation.\n"
               "Shall I queue your request and automatically retry at a later time?"
            << "Click OK if I shall queue your request." << true;
        QTest::newRow("no network") << 6 << "No Network"
            << "There is currently no network available\nShall I queue your request and automatically retry at a later time?"
            << "Click OK if I shall queue your request." << true;
        QTest::newRow("duplicate") << 7 << "Duplicate Upload"
            << "This file was previously uploaded to Quorvale.\nDo you wish to upload the file again?"
            << "Click OK to continue." << true;
        QTest::newRow("qvl comm") << 8 << "QVL Connect Problem" << "Unable to communicate with Quorvale."
            << "Server replied: fault" << false;
        QTest::newRow("qvl completed") << 9 << "QVL Upload completed" << "The file has successfully been uploaded"
            << "Click OK to continue." << false;
        QTest::newRow("dcm comm") << 10 << "Server Connect Problem"
            << "Unable to communicate with Worklist or ECG Storage." << "Dicom currently busy" << false;
        QTest::newRow("ask upload") << 11 << "Start a Case" << "The ECG is uploaded to Quorvale as a new case."
            << "Complete the request on the case page now, or finish it later." << true;
        QTest::newRow("one recovered") << 12 << "ECG Recovered"
            << "An ECG that was not saved when the program last ended has been recovered."
            << "It is shown now, waiting for its patient. Click \"Select Patient & Save\" at the bottom to "
               "save it for a patient, or \"Cancel\" at the top to delete it." << false;
        // The count 3 in the text comes from case 13's argument; case 12 passes 1 and gets the
        // singular wording.
        QTest::newRow("three recovered") << 13 << "ECGs Recovered"
            << "3 ECGs that were not saved when the program last ended have been recovered."
            << "The newest is shown now, waiting for its patient. Click \"Select Patient & Save\" at the "
               "bottom to save it for a patient, or \"Cancel\" at the top to delete it. Then click "
               "\"Saved ECGs\" and \"All ECGs\": the others are listed there as \"Not assigned\"." << false;
        // A failed upload in the bridge's words; Cancel only where OK queues it.
        QTest::newRow("upload failed, may be queued") << 15 << "QVL Connect Problem"
            << "The ECG could not be sent: Quorvale could not be reached." << "Click OK if I shall queue your request."
            << true;
        QTest::newRow("upload failed") << 16 << "QVL Upload Delayed"
            << "The ECG could not be sent to Quorvale in the background: Quorvale did not answer in time."
            << "Another attempt follows automatically in a few minutes." << false;
    }

    void alertsShowTheirTexts()
    {
        QFETCH(int, alert);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QFETCH(bool, cancel);
        using namespace qml;
        QmlItems& items = m_app.bridge().items();
        // Each case raises its row's alert through the bridge's own call, with the arguments whose
        // effect the row's texts expect.
        switch (alert) {
        case 0: items.invoke<C::QmlAlertBoxFileWriteError>(true); break;
        case 1: items.invoke<C::QmlAlertBoxFileWriteError>(false); break;
        // An empty reason leaves the default informative line. Case 14 passes a reason, and the
        // row expects it in place of that line.
        case 2: items.invoke<C::QmlAlertBoxFileReadError>(QString()); break;
        // With an empty reason, row 3 expects "The error log has the details."; case 17 passes a
        // reason that replaces it.
        case 3: items.invoke<C::QmlAlertBoxExportError>(QString()); break;
        case 4: items.invoke<C::QmlAlertBoxQvlShortFileUpload>(14); break;
        case 5: items.invoke<C::QmlAlertBoxNoNetworkSync>(3, true); break;
        case 6: items.invoke<C::QmlAlertBoxNoNetwork>(3, true); break;
        case 7: items.invoke<C::QmlAlertBoxQvlFileAlreadyUploaded>(3); break;
        case 8: items.invoke<C::QmlAlertBoxQvlCommError>(QStringLiteral("Server replied: fault")); break;
        case 9: items.invoke<C::QmlAlertBoxQvlUploadCompleted>(); break;
        case 10: items.invoke<C::QmlAlertBoxDcmCommError>(QStringLiteral("Dicom currently busy")); break;
        case 11: items.invoke<C::QmlAlertBoxQvlAskUpload>(3); break;
        case 12: items.invoke<C::QmlAlertBoxRecordingsRecovered>(1); break;
        case 13: items.invoke<C::QmlAlertBoxRecordingsRecovered>(3); break;
        case 15:
        case 16:
            // Rows 15 and 16 pass their own title, texts and cancel flag, so these rows check that
            // the dialog shows the bridge's words unchanged.
            items.invoke<C::QmlAlertBoxQvlUploadFailed>(3, title, text, informative, cancel);
            break;
        case 17: items.invoke<C::QmlAlertBoxExportError>(QStringLiteral("No saved ECG is shown.")); break;
        case 18:
            items.invoke<C::QmlAlertBoxReplaceFile>(QStringLiteral("Bella_1_2.pdf"), QStringLiteral("/home/vet/Reports"));
            break;
        case 19: {
            // Builds the not-saved texts for a patient change. Row 19 expects the given reason
            // followed by the sentence that the typed data remains in the form.
            const writealerts::Texts t = writealerts::textsFor(
                writealerts::Change::Patient, QStringLiteral("There is no space left on the disk that holds the database."));
            items.invoke<C::QmlAlertBoxNotSaved>(t.title, t.message, t.informativeText);
            break;
        }
        case 14:
            items.invoke<C::QmlAlertBoxFileReadError>(
                QStringLiteral("It was recorded at 250 samples per second; this program reads 500."));
            break;
        }
        // Looked up right after the call with no wait, so the alert must be open by the time
        // invoke returns.
        QObject* dialog = openAlert();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), title);
        QCOMPARE(dialog->property("text").toString(), text);
        QCOMPARE(dialog->property("informativeText").toString(), informative);
        // A non-empty reject text is what makes the Cancel button appear, so it is compared with
        // the row's cancel flag.
        QCOMPARE(!dialog->property("rejectText").toString().isEmpty(), cancel);
        // Closes the alert so the next row finds only its own dialog.
        closeAll();
    }

    // Recording or a recording waiting for its patient hides the views that
    // would leave it.
    void headerFollowsTheDisplayState_data()
    {
        // For each display state: whether the three browsing buttons are visible, and the text of
        // the monitor button that must be shown.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("browsing");
        QTest::addColumn<QString>("monitor");
        QTest::newRow("0") << 0 << true << "New ECG";
        QTest::newRow("1") << 1 << true << "Stop Monitor";
        QTest::newRow("2") << 2 << false << "Stop Monitor";
        QTest::newRow("3") << 3 << true << "New ECG";
    }

    void headerFollowsTheDisplayState()
    {
        QFETCH(int, state);
        QFETCH(bool, browsing);
        QFETCH(QString, monitor);
        m_app.bridge().setUiDataDisplayState(state);
        // Buttons are found by their text, so renaming a button's text on screen breaks this
        // lookup.
        for (const char* name : {"Saved ECGs", "Import ECGs", "Export ECGs"}) {
            QObject* button = findByText("QQuickAbstractButton", name);
            QVERIFY(button);
            QCOMPARE(button->property("visible").toBool(), browsing);
        }
        QObject* button = findByText("QQuickAbstractButton", monitor);
        QVERIFY(button);
        QVERIFY(button->property("visible").toBool());
        // Returns to state 3, where browsing is shown and the monitor button reads New ECG, for
        // the tests that follow.
        m_app.bridge().setUiDataDisplayState(3);
    }

    // With "always ask" the species selector opens when streaming starts;
    // "Other" is species 3 on the screen. It is made only when first asked.
    void speciesSelectorOpensOnlyWhenAsked()
    {
        QObject* ui = m_app.bridge().items().object(Item::UiData);
        // QML types get generated class names that begin with their type name, hence the prefix
        // match on SpeciesSelector.
        auto findSelector = [this]() -> QObject* {
            for (QObject* o : m_window->findChildren<QObject*>()) {
                if (o->inherits("QQuickPopup")
                    && QByteArray(o->metaObject()->className()).startsWith("SpeciesSelector"))
                    return o;
            }
            return nullptr;
        };
        m_app.bridge().setUiDataDisplayState(1);
        // With selectedSpecies 1, starting streaming neither builds nor shows the selector.
        ui->setProperty("selectedSpecies", 1);
        m_app.bridge().items().invoke<qml::C::QmlDoStreaming>();
        QVERIFY(!findSelector());
        // With 0, the next start of streaming builds the selector and shows it.
        ui->setProperty("selectedSpecies", 0);
        m_app.bridge().items().invoke<qml::C::QmlDoStreaming>();
        QObject* selector = findSelector();
        QVERIFY(selector);
        QVERIFY(selector->property("visible").toBool());
        QObject* other = findByText("QQuickAbstractButton", "Other");
        QVERIFY(other);
        // Emitting clicked runs the button's QML handler directly, without synthesising input.
        QMetaObject::invokeMethod(other, "clicked");
        QCOMPARE(ui->property("tmpSpecies").toInt(), 3);
        // The selector closes itself after a choice; the test allows it up to a second.
        QVERIFY(AppHarness::waitFor([&] { return !selector->property("visible").toBool(); }, 1000));
        m_app.bridge().setUiDataDisplayState(3);
    }

    // Accepting the terms stores them; the next start shows no splash screen.
    void acceptingTheTermsOpensTheMainScreen()
    {
        // Kept before the click so its visibility can be checked afterwards.
        QObject* splash = m_app.bridge().items().object(Item::SplashScreen);
        QObject* accept = nullptr;
        // There is no break, so the last matching Accept button found is the one clicked.
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (o->inherits("QQuickAbstractButton") && o->property("text").toString() == "Accept")
                accept = o;
        }
        QVERIFY(accept);
        QVERIFY(QMetaObject::invokeMethod(accept, "clicked"));
        // Clicking has already stored the acceptance in the settings by the time the handler
        // returns.
        QCOMPARE(m_app.bridge().settingsMan()->tucAccepted, 1);
        QVERIFY(!splash->property("visible").toBool());

        AppHarness::warnings().clear();
        // Reloads with the terms accepted. m_window now points at the new window, which is why
        // this test must run last.
        m_window = m_app.load();
        QVERIFY(m_window);
        // The same bridge counts start-ups, so a count above 1 means the second load completed.
        QVERIFY(AppHarness::waitFor([&] { return m_app.bridge().updateAndTerms().setupCount() > 1; }));
        // Not even built: nothing asked for it.
        QVERIFY(!m_app.bridge().items().isBound(Item::SplashScreen));
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }
};

// QTEST_MAIN runs the private slots in declaration order, which the shared application and window
// rely on.
QTEST_MAIN(TstQmlContract)
#include "tst_qmlcontract.moc"
