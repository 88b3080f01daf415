#ifndef MALVORANT_TESTS_KEYSHOTS_H
#define MALVORANT_TESTS_KEYSHOTS_H

// The screenshot rows of the keyboard: where the focus shows after Tab on
// the title bar, the top area, the action button, the species question, an
// alert, the patient list, the menu, a settings heading, the folder list and
// the import dialog's files. Included by screenshots.cpp after viewshots.h
// and importshots.h; its rows come last, as the keys once pressed show the
// focus ring until the next click.

#include "keyboard.h"

#include <QDir>
#include <QTest>

namespace keyshots {

// The main screen over the recording, no view open, the window with the keys.
inline void mainScreen(Context& c, int state = 0)
{
    viewshots::closeViews(c);
    c.window->setGeometry(0, 0, 1280, 800);
    if (state == 1)
        showLive(c, 1);
    else
        showRecording(c, state);
    c.window->requestActivate();
    if (!QTest::qWaitForWindowActive(c.window, 2000))
        std::fprintf(stderr, "screenshots: the window did not become active; the keys may go nowhere\n");
    settle(100);
}

inline void tabTo(Context& c, const char* words)
{
    if (!keys::tabTo(c.window, QString::fromUtf8(words)))
        std::fprintf(stderr, "screenshots: Tab did not reach \"%s\"\n", words);
}

inline void addRows(std::vector<Shot>& list)
{
    list.push_back({"keys-title-bar", [](Context& c) {
        mainScreen(c);
        tabTo(c, "ECG Tools");
    }});
    list.push_back({"keys-top-area", [](Context& c) {
        mainScreen(c);
        tabTo(c, "Einthoven");
    }});
    list.push_back({"keys-record", [](Context& c) {
        mainScreen(c, 1);
        tabTo(c, "Record");
    }});
    list.push_back({"keys-species-question", [](Context& c) {
        mainScreen(c, 1);
        c.item(Item::UiData)->setProperty("selectedSpecies", 0);
        c.items().invoke<C::QmlDoStreaming>();
        settle(300);
        tabTo(c, "Canine");
    }});
    // An alert opens with its OK taking Return; Tab goes on to Cancel.
    list.push_back({"keys-alert-cancel", [](Context& c) {
        mainScreen(c);
        c.items().invoke<C::QmlAlertBoxNoNetwork>(c.ecgId, true);
        settle(300);
        tabTo(c, "Cancel");
    }});
    // "Select Patient & Save": the list has the keys, on the current row.
    list.push_back({"keys-patient-list", [](Context& c) {
        mainScreen(c, 4);
        c.bridge().fileSelectedLocal(0, c.pendingEcgId);
        c.items().set<P::ButtonActionImgType>(2);
        keys::tabAndPress(c.window, QStringLiteral("Select Patient & Save"));
        settle(300);
        // All patients, as a search from before is cleared.
        if (QObject* search = screen::find(c.window, QStringLiteral("patientSearch")))
            search->setProperty("text", QString());
        settle(300);
        keys::press(c.window, Qt::Key_Down);
    }});
    list.push_back({"keys-menu", [](Context& c) {
        viewshots::closeViews(c);
        c.bridge().ecgPatientAssignmentAborted();
        mainScreen(c);
        keys::tabAndPress(c.window, QStringLiteral("Menu"));
        settle(400);
        tabTo(c, "About Malvorant PC");
    }});
    list.push_back({"keys-settings-heading", [](Context& c) {
        mainScreen(c);
        keys::tabAndPress(c.window, QStringLiteral("Settings"));
        settle(300);
        tabTo(c, "Recording Time");
    }});
    // A choice of the style's own, in ECG Tools.
    list.push_back({"keys-tools-choice", [](Context& c) {
        mainScreen(c);
        keys::tabAndPress(c.window, QStringLiteral("ECG Tools"));
        settle(300);
        tabTo(c, "25 mm/sec");
    }});
    list.push_back({"keys-folder-list", [](Context& c) {
        QDir().mkpath(QDir::home().filePath(QStringLiteral("Reports")));
        mainScreen(c);
        keys::tabAndPress(c.window, QStringLiteral("ECG Tools"));
        settle(300);
        keys::tabAndPress(c.window, QStringLiteral("Save to PDF"));
        settle(300);
        if (QObject* dialog = screen::find(c.window, QStringLiteral("folderDialog")))
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(QDir::homePath()));
        settle(600);
        // Shift+Tab from the dialog's button to its folders, Down to "Reports".
        keys::tabUntil(c.window, [](QQuickItem* item) { return item->parentItem() && item->parentItem()->parentItem()
                                                            && item->parentItem()->parentItem()->objectName() == "folderList"; },
                       6, true);
        keys::arrowTo(c.window, [](QQuickItem* row) { return keys::words(row) == QLatin1String("Reports"); });
    }});
    // The import dialog opens with the keys on its list; Down to the file.
    list.push_back({"keys-import-file", [](Context& c) {
        const QString file = importshots::clinicFile(c);
        importshots::forgetImportDialog(c);
        mainScreen(c);
        keys::tabAndPress(c.window, QStringLiteral("Import ECGs"));
        settle(300);
        if (QObject* dialog = screen::find(c.window, QStringLiteral("importDialog")))
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
        settle(600);
        keys::arrowTo(c.window, [&](QQuickItem* row) { return keys::words(row) == QFileInfo(file).fileName(); });
    }});
}

} // namespace keyshots

#endif
