/*
 * Gives each seen popup item a PopupAccessible through popupInterface: named by its popup's title
 * when that is not empty, else by QML's accessible name, and told modal from the popup's modal
 * property. popupcover::popupOf links the item to its popup; without one there is no title and no
 * modal state.
 */
#include "accessiblepopups.h"

#include "accessibility.h"
#include "popupcover.h"

#include <QAccessible>
#include <QQuickItem>

namespace {

class PopupAccessible : public accessibility::ItemAccessible
{
public:
    explicit PopupAccessible(QQuickItem* item) : ItemAccessible(item, QAccessible::Dialog) {}

    QString text(QAccessible::Text kind) const override
    {
        // Only the name looks at the title; a description still comes from QML.
        const QObject* popup = kind == QAccessible::Name ? popupcover::popupOf(item()) : nullptr;
        const QString title = popup ? popup->property("title").toString() : QString();
        return title.isEmpty() ? ItemAccessible::text(kind) : title;
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        const QObject* popup = popupcover::popupOf(item());
        st.modal = popup && popup->property("modal").toBool();
        st.invisible = accessibility::outOfSight(item());
        return st;
    }
};

} // namespace

namespace accessibility {

QAccessibleInterface* popupInterface(const QString&, QObject* object)
{
    return seenInterface<PopupAccessible>(object, "QQuickPopupItem");
}

} // namespace accessibility
