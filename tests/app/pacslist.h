#ifndef MALVORANT_TESTS_PACSLIST_H
#define MALVORANT_TESTS_PACSLIST_H

// The list of PACS studies as a user works it through the real main.qml:
// opened from "Saved ECGs", its search line read, a study's row found.

#include "alertwatch.h"
#include "appharness.h"
#include "screenclicks.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace pacslist {

inline QObject* list(QQuickWindow* window) { return screen::find(window, QStringLiteral("ecgList")); }
inline QObject* recordings(QQuickWindow* window) { return screen::loadedView(window, QStringLiteral("recordings")); }

// The list opened as a user opens it, every view closed first.
inline bool open(QQuickWindow* window)
{
    for (int i = 0; i < 5; ++i)
        screen::click(screen::find(window, QStringLiteral("viewClose")));
    if (!screen::click(screen::namedButton(window, QStringLiteral("Saved ECGs"))))
        return false;
    return screen::clickText(window, QStringLiteral("PACS")) && AppHarness::waitFor([&] {
               return recordings(window) && recordings(window)->property("pacsMode").toBool();
           });
}

// Text typed into the list's search box, which filters the rows shown (and
// is the name a search asks for); empty shows every row.
inline void typeSearch(QQuickWindow* window, const QString& text)
{
    recordings(window)->findChild<QObject*>(QStringLiteral("ecgSearch"))->setProperty("text", text);
}

// What the list says of the search under way or last ended.
inline QString searchLine(QQuickWindow* window)
{
    QObject* label = screen::find(window, QStringLiteral("pacsSearchState"));
    return label ? label->property("text").toString() : QString();
}

// find() gives only what is shown.
inline bool noEcgsShown(QQuickWindow* window) { return screen::find(window, QStringLiteral("noEcgs")) != nullptr; }

// The row of the list showing a study, once shown.
inline QQuickItem* rowOf(QQuickWindow* window, const QString& studyUid)
{
    return screen::rowWhere(list(window), [&](QQuickItem* item) {
        QObject* model = item->property("model").value<QObject*>();
        return model && model->property("filename").toString() == studyUid;
    });
}

// A row's first line: whose study, and when.
inline QString titleOf(QQuickItem* row)
{
    QQuickItem* label = row ? screen::findItem(row, QStringLiteral("ecgRowTitle")) : nullptr;
    return label ? label->property("text").toString() : QString();
}

// The patient details a row shows.
inline QString detailsOf(QQuickItem* row)
{
    QQuickItem* label = row ? screen::findItem(row, QStringLiteral("pacsDetails")) : nullptr;
    return label ? label->property("text").toString() : QString();
}

// The alerts raised since the last look but those expected, and a dialog
// left open.
inline QStringList unexpectedAlerts(AlertWatch& alerts, QQuickWindow* window, const QList<QByteArray>& expected = {})
{
    QStringList seen = alerts.take(expected);
    if (QObject* d = visibleDialog(window))
        seen << QStringLiteral("dialog \"%1\"").arg(d->property("title").toString());
    return seen;
}

} // namespace pacslist

#endif
