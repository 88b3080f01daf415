/*
 * Screenshot rows for the full views, their dialogs and the warning drawers. Each row pairs a shot
 * name with a lambda that puts the shared window into one state. The helpers close every loaded
 * view, then open one through the window's QML openView and set properties or call QML methods on
 * the item returned. Several rows edit database tables or bridge items before opening a view, so
 * that the view reads the edited data. Rows change state on the one window and database they all
 * share; a row that needs a clean state has to reset it itself.
 */
#ifndef MALVORANT_TESTS_VIEWSHOTS_H
#define MALVORANT_TESTS_VIEWSHOTS_H

// The screenshot rows of the full views, their dialogs and the warning
// drawers; included by screenshots.cpp, which defines Context, Shot and
// showRecording before it.

#include "dbman.h"
#include "dicomtexts.h"
#include "viewdata.h"
#include "writealerts.h"

#include <QQuickItem>
#include <QSqlQuery>

namespace viewshots {

// Hides the item of every loader in the window's viewLoaders map. A loader that is null or has no
// item yet is skipped. Loaders are only hidden, never unloaded, so a view keeps its fields when it
// is opened again.
inline void closeViews(Context& c)
{
    const QVariantMap loaders = c.window->property("viewLoaders").toMap();
    for (const QVariant& v : loaders) {
        QObject* loader = v.value<QObject*>();
        if (QObject* item = loader ? loader->property("item").value<QObject*>() : nullptr)
            item->setProperty("visible", false);
    }
}

// Opens the view over the stored recording, or (overRecording false) over
// whatever is shown.
inline QObject* openView(Context& c, const char* name, bool overRecording = true)
{
    // Closing first means only the view this call opens is visible.
    closeViews(c);
    if (overRecording)
        showRecording(c, 0);
    // A list worth looking at, once.
    static bool filled = false;
    // The flag is set from fill's result, so a fill that returns false is tried again on the next
    // call.
    if (!filled)
        filled = viewdata::fill(*c.bridge().dbMan()->database(), 60, 20, 14);
    // The QML openView result is not used; the view is looked up through viewLoaders below.
    QVariant opened;
    QMetaObject::invokeMethod(c.window, "openView", Q_RETURN_ARG(QVariant, opened),
                              Q_ARG(QVariant, QString::fromLatin1(name)));
    // Returns null when the name has no loader or the loader has not made its item.
    QObject* loader = c.window->property("viewLoaders").toMap().value(QLatin1String(name)).value<QObject*>();
    return loader ? loader->property("item").value<QObject*>() : nullptr;
}

inline QObject* child(Context& c, const char* objectName)
{
    return c.window->findChild<QObject*>(QLatin1String(objectName));
}

// Returns the first child, in findChildren order, whose QML class name starts with the prefix, or
// null when none does. The prefix match is used because QML types get class names with a suffix
// appended.
inline QObject* byType(Context& c, const char* typePrefix)
{
    for (QObject* o : c.window->findChildren<QObject*>()) {
        if (QString::fromLatin1(o->metaObject()->className()).startsWith(QLatin1String(typePrefix)))
            return o;
    }
    return nullptr;
}

// The device rows the Bluetooth pictures listed.
inline void removeListedDevices(Context& c)
{
    // Only rows with source 0 are removed; rows with any other source stay.
    QSqlQuery q(*c.bridge().dbMan()->database());
    q.exec("delete from discoveryTable where source = 0");
}

// The edit form of the shown patient, filled as the bridge's patient flows fill it.
inline QObject* openEditForm(Context& c)
{
    QObject* view = openView(c, "patients");
    // openEditPatient runs first, and the initializer properties are set afterwards. loadForm runs
    // last, so it reads the initializer values set below.
    QMetaObject::invokeMethod(view, "openEditPatient", Q_ARG(QVariant, c.patientId));
    // What the bridge's patient flows fill in.
    const QList<std::pair<const char*, QVariant>> values{
        {"initializerPatId", c.patientId}, {"initializerPatientName", "Bella"},
        {"initializerExtId", "P-1042"}, {"initializerOFirst", "Anna"},
        {"initializerOLast", "Lindqvist"}, {"initializerSpeciesIdx", 2},
        {"initializerSpeciesValue", "Canine"}, {"initializerBreedListIdx", 3},
        {"initializerBreedValue", "Labrador Retriever"}, {"initializerGenderIndex", 4},
        {"initializerWeight", "23.5"}, {"initializerBirthdayTs", 1577836800.0},
        {"initializerBirthday", "01/2020"}, {"initializerAgeYear", "6"},
        {"initializerAgeMonth", "11"}, {"numberOfEcgsToPatient", 0}};
    for (const auto& [name, value] : values)
        view->setProperty(name, value);
    QMetaObject::invokeMethod(view, "loadForm");
    return view;
}

// Appends every row to the list. Rows that use shared helpers (openView, openEditForm,
// searchState) depend on those helpers closing the other views first.
inline void addRows(std::vector<Shot>& list)
{
    list.push_back({"view-patients", [](Context& c) { openView(c, "patients"); }});
    list.push_back({"view-patients-search", [](Context& c) {
        openView(c, "patients");
        child(c, "patientSearch")->setProperty("text", QStringLiteral("Mü"));
    }});
    list.push_back({"view-patient-form-errors", [](Context& c) {
        QObject* view = openView(c, "patients");
        // The search field belongs to the window and keeps the text an earlier row set, such as
        // "Mü" from view-patients-search, so it is emptied before the new-patient form opens.
        child(c, "patientSearch")->setProperty("text", QString());
        QMetaObject::invokeMethod(view, "openNewPatient");
        child(c, "patientNameField")->setProperty("text", QStringLiteral("Rex"));
        // A weight of 0 with only a name set gives saveForm input it refuses, and the shot shows
        // those errors.
        child(c, "weightField")->setProperty("text", QStringLiteral("0"));
        QVariant result;
        QMetaObject::invokeMethod(view, "saveForm", Q_RETURN_ARG(QVariant, result));
    }});
    // An age typed that is no whole number: Save refuses it in its own words.
    list.push_back({"view-patient-form-age-refused", [](Context& c) {
        QObject* view = openView(c, "patients");
        child(c, "patientSearch")->setProperty("text", QString());
        QMetaObject::invokeMethod(view, "openNewPatient");
        child(c, "patientNameField")->setProperty("text", QStringLiteral("Rex"));
        child(c, "patientIdField")->setProperty("text", QStringLiteral("R-12"));
        child(c, "ownerLastField")->setProperty("text", QStringLiteral("Lindqvist"));
        // Species is set on the view's form properties, not through a field. With name, id, owner,
        // species and weight all given, the age is the only thing saveForm can refuse.
        view->setProperty("formSpeciesIdx", 2);
        view->setProperty("formSpeciesValue", QStringLiteral("Canine"));
        child(c, "weightField")->setProperty("text", QStringLiteral("8"));
        child(c, "ageYearField")->setProperty("text", QStringLiteral("1.5"));
        QVariant result;
        QMetaObject::invokeMethod(view, "saveForm", Q_RETURN_ARG(QVariant, result));
    }});
    list.push_back({"view-patient-form-edit", [](Context& c) { openEditForm(c); }});
    // The database refused the update: the alert over the form, which keeps
    // what was typed.
    list.push_back({"view-patient-form-not-saved", [](Context& c) {
        openEditForm(c);
        child(c, "patientNameField")->setProperty("text", QStringLiteral("Bella Rose"));
        child(c, "weightField")->setProperty("text", QStringLiteral("24,5"));
        // The alert goes to the bridge's items over the open form. No database write is attempted.
        writealerts::showNotSaved(c.bridge().items(), writealerts::Change::Patient,
                                  QStringLiteral("There is no space left on the disk that holds the database."));
    }});
    list.push_back({"view-patient-species-picker", [](Context& c) {
        QObject* view = openView(c, "patients");
        QMetaObject::invokeMethod(view, "openNewPatient");
        // Emitting the button's clicked signal opens the picker the same way a click would.
        QMetaObject::invokeMethod(child(c, "speciesButton"), "clicked");
    }});
    list.push_back({"view-recordings", [](Context& c) {
        QObject* view = openView(c, "recordings");
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 1));
    }});
    list.push_back({"view-recordings-delete", [](Context& c) {
        QObject* view = openView(c, "recordings");
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 1));
        QVariantMap row{{"id", 1}, {"patientName", "O'Brien"}, {"studyDate", "2020-09-13 12:26:40"}};
        QMetaObject::invokeMethod(view, "askDelete", Q_ARG(QVariant, row));
    }});
    list.push_back({"view-pacs-list", [](Context& c) {
        // A PACS config status of 1 is set before the view opens, so the view reads it while it
        // loads. showMode 2 is the mode every PACS row opens.
        c.items().set<qml::P::DicomPacsConfigStatus>(1);
        QObject* view = openView(c, "recordings");
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 2));
    }});
    // A search under way: before its studies are listed, while their
    // details come, after a cancel; a second click.
    auto searchState = [](Context& c, bool running, const QString& text, int listed = 0, int detailed = 0) {
        c.items().set<qml::P::DicomPacsConfigStatus>(1);
        c.items().set<qml::P::PacsSearchListed>(listed);
        c.items().set<qml::P::PacsSearchDetailed>(detailed);
        c.items().set<qml::P::PacsSearchRunning>(running);
        c.items().set<qml::P::PacsSearchText>(text);
        QObject* view = openView(c, "recordings");
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 2));
    };
    list.push_back({"view-pacs-list-searching", [searchState](Context& c) {
        searchState(c, true, QStringLiteral("Searching the ECG Storage\u2026"));
    }});
    list.push_back({"view-pacs-list-reading-details", [searchState](Context& c) {
        searchState(c, true, dicomtexts::pacsDetailsProgress(2000, 480, 480), 2000, 480);
    }});
    // A PACS that answers the lists of studies with nothing: its studies
    // are listed with their names alone.
    list.push_back({"view-pacs-list-details-not-given", [searchState](Context& c) {
        QSqlQuery q(*c.bridge().dbMan()->database());
        // Every stored PACS row loses its owner first name and details before the view opens and
        // reads the table.
        q.exec("update pacsTable set ownerFirst = '', species = null, breed = null, sex = null, "
               "birthdate = null, weight = null");
        searchState(c, false, dicomtexts::pacsDetailsNote(2000, 0));
    }});
    list.push_back({"view-pacs-list-second-click", [searchState](Context& c) {
        searchState(c, true, dicomtexts::pacsDetailsProgress(2000, 480, 480), 2000, 480);
        c.items().invoke<qml::C::QmlAlertBoxDcmNote>(QStringLiteral("Search under way"),
                                                     QStringLiteral("The ECG Storage is being searched."),
                                                     QStringLiteral("Wait for its list, or click Cancel to stop the search."));
    }});
    list.push_back({"view-pacs-list-cancelled", [searchState](Context& c) {
        searchState(c, false, QStringLiteral("Search cancelled: 2000 ECG studies listed; owner and patient details "
                                             "may be missing for some."));
    }});
    list.push_back({"view-pacs-list-study-stored", [searchState](Context& c) {
        searchState(c, false, QString());
        // The recordings view opened by searchState is closed again, so only the stored-study
        // alert is over the recording.
        closeViews(c);
        c.items().invoke<qml::C::QmlAlertBoxDcmNote>(QStringLiteral("ECG already stored"),
                                                     QStringLiteral("This study is already stored on this computer."),
                                                     QStringLiteral("It is shown; it was not fetched again."));
    }});
    // An entry's position is the accordion index its row opens. For example, "bluetooth" at index
    // 1 gives view-settings-bluetooth with openedAccordion 1, the same index the Bluetooth rows
    // below use. The loop bound of 9 matches the nine entries.
    static const char* const sections[] = {"telemedicine", "bluetooth", "recording-time", "mains",
                                           "weight-unit", "species", "quality-indicator", "dicom",
                                           "about"};
    for (int i = 0; i < 9; ++i) {
        const std::string name = std::string("view-settings-") + sections[i];
        static std::vector<std::string> names;
        names.push_back(name);
        list.push_back({names.back().c_str(), [i](Context& c) {
            QObject* view = openView(c, "settings");
            view->setProperty("openedAccordion", i);
        }});
    }
    // The Bluetooth section while a recording runs and while it waits for
    // its patient: the device controls are off and say why.
    for (int state : {2, 4}) {
        list.push_back({state == 2 ? "view-settings-bluetooth-recording" : "view-settings-bluetooth-unassigned",
                        [state](Context& c) {
            QObject* view = openView(c, "settings");
            // Any listed devices are replaced by exactly the two rows inserted below. Their idx
            // values are 0 and 2.
            QSqlQuery q(*c.bridge().dbMan()->database());
            q.exec("delete from discoveryTable where source = 0");
            q.exec("insert into discoveryTable (idx, source, device, mac) values (0, 0, 'Kx-2041', '00:80:2a:4b:58:41')");
            q.exec("insert into discoveryTable (idx, source, device, mac) values (2, 0, 'Kx-2187', '00:80:2a:4b:58:87')");
            // This is the callback the view gets when streams are retrieved, called here with
            // fixed counts so that the section lists the inserted devices.
            QMetaObject::invokeMethod(view, "qmlStreamsRetrieved", Q_ARG(int, 3), Q_ARG(int, 2));
            view->setProperty("openedAccordion", 1);
            // The display state is set last, after the section is open and filled.
            c.bridge().setUiDataDisplayState(state);
        }});
    }
    list.push_back({"view-tools", [](Context& c) {
        // Rows left in discoveryTable by the Bluetooth rows are removed before the tools view
        // opens.
        removeListedDevices(c);
        openView(c, "tools");
    }});
    list.push_back({"view-export", [](Context& c) {
        QObject* view = openView(c, "export");
        // The names the bridge gives: those the files are written under.
        c.bridge().getExportFileName();
        view->setProperty("openedAccordion", 0);
    }});
    list.push_back({"dialog-import-file", [](Context& c) {
        closeViews(c);
        // Unlike byType, which takes only the first match, this loop invokes importRequested on
        // every object whose class name starts with TopHeader.
        for (QObject* o : c.window->findChildren<QObject*>()) {
            if (QString::fromLatin1(o->metaObject()->className()).startsWith("TopHeader"))
                QMetaObject::invokeMethod(o, "importRequested");
        }
    }});
    list.push_back({"dialog-export-folder", [](Context& c) {
        closeViews(c);
        QMetaObject::invokeMethod(c.window, "openFolderDialog", Q_ARG(QVariant, QStringLiteral("exportEcg")));
    }});
    // During the monitor no saved ECG is shown: "Save to PDF" is off.
    list.push_back({"view-tools-monitor", [](Context& c) {
        openView(c, "tools");
        // The display state is set after the view is open. It is set to 1, the state the comment
        // above calls the monitor.
        c.bridge().setUiDataDisplayState(1);
    }});
    list.push_back({"dialog-confirm-patient", [](Context& c) {
        closeViews(c);
        // The popup is shown over recording 4 rather than recording 0, which the view rows use.
        showRecording(c, 4);
        c.items().invoke<qml::C::QmlOpenPopup>(
            QStringLiteral("Bella"), QStringLiteral("P-1042"), QStringLiteral("Anna Lindqvist"),
            QStringLiteral("Canine"), QStringLiteral("Labrador Retriever"),
            QStringLiteral("Female, Spayed"), QStringLiteral("6Y11M"), QStringLiteral("23.5 Kg"),
            QStringLiteral("14-Jan-2026 09:30:12"));
    }});
    list.push_back({"drawer-interference", [](Context& c) {
        closeViews(c);
        showRecording(c, 1);
        c.items().invoke<qml::C::QmlInterferenceWarning>();
    }});
    list.push_back({"drawer-lead-warning", [](Context& c) {
        closeViews(c);
        showRecording(c, 1);
        c.items().invoke<qml::C::QmlLeadWarning>();
    }});
    list.push_back({"help-interference", [](Context& c) {
        closeViews(c);
        // byType looks the dialog up by class name prefix and then opens it.
        QMetaObject::invokeMethod(byType(c, "InterferenceDialog"), "open");
    }});
    list.push_back({"help-lead-placement", [](Context& c) {
        closeViews(c);
        QMetaObject::invokeMethod(byType(c, "LeadPlacement"), "open");
    }});
    // The worklist as servers answer it: an entry with its date and details,
    // one whose server gave no date (not known, never 1970) nor details.
    list.push_back({"view-worklist", [](Context& c) {
        QSqlQuery q(*c.bridge().dbMan()->database());
        // The table is emptied, so the view lists only these three rows.
        q.exec("delete from worklistTable");
        q.exec("insert into worklistTable (idx, extId, patientName, ownerFirst, ownerLast, species, breed, sex, "
               "birthdate, weight, tsStudy, sUuid) values "
               "(0, 'WL-1', 'Bella', 'Anna', 'Lindqvist', 2, 'Beagle', 4, 1386118800, 23.5, 1767864600, '1.2.3.1'), "
               "(1, 'WL-2', 'Minka', '', 'Keller', null, null, null, null, null, null, '1.2.3.2'), "
               "(2, 'WL-3', 'Rex', 'Jana', 'Novak', 2, null, null, null, 12.5, 1767871800, '1.2.3.3')");
        // The worklist config status is set before the patients view opens, so the view reads it
        // while it loads.
        c.items().set<qml::P::DicomMwlConfigStatus>(1);
        openView(c, "patients");
    }});
    list.push_back({"view-closed-again", [](Context& c) {
        closeViews(c);
        // Both config statuses go back to 0 and recording 0 is shown again, which undoes what the
        // worklist and PACS rows set.
        c.items().set<qml::P::DicomMwlConfigStatus>(0);
        c.items().set<qml::P::DicomPacsConfigStatus>(0);
        showRecording(c, 0);
    }});
}

} // namespace viewshots

#endif
