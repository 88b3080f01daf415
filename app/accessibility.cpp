#include "accessibility.h"

#include "accessiblebuttons.h"
#include "accessiblefields.h"
#include "accessiblepopups.h"
#include "popupcover.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>
#include <QtQml/qqml.h>

#include <memory>

namespace accessibility {

void installInterfaces()
{
    // The factory installed last is asked first.
    for (QAccessible::InterfaceFactory factory : {buttonInterface, fieldInterface, popupInterface}) {
        QAccessible::removeFactory(factory);
        QAccessible::installFactory(factory);
    }
}

// A control of this Qt Quick can carry two such objects: one it makes for
// itself while it is built when assistive technology already listens (a
// check box or radio button does, setting its state there; role and name stay
// empty), and the one QML's "Accessible.role" and "Accessible.name" write to.
// The latter is the one QML's own lookup of the attached type finds.
QObject* attachedProperties(QQuickItem* item)
{
    QObject* any = nullptr;
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
            any = child;
            break;
        }
    }
    if (!any)
        return nullptr;
    const QQmlAttachedPropertiesFunc lookup = qmlAttachedPropertiesFunction(nullptr, any->metaObject());
    QObject* written = lookup ? qmlAttachedPropertiesObject(item, lookup, false) : nullptr;
    return written ? written : any;
}

QQuickItem* seenItem(QObject* object, const char* className)
{
    if (!object || !object->inherits(className))
        return nullptr;
    auto* item = static_cast<QQuickItem*>(object);
    const QObject* attached = attachedProperties(item);
    return attached && !attached->property("ignored").toBool() ? item : nullptr;
}

QRect screenRect(QQuickItem* item, const QRectF& part)
{
    QQuickWindow* window = item->window();
    if (!window)
        return QRect();
    const QRectF scene = item->mapRectToScene(part.isNull() ? QRectF(0, 0, item->width(), item->height()) : part);
    return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

bool outOfSight(QQuickItem* item)
{
    QQuickWindow* window = item->window();
    return !window || !window->isVisible() || !item->isVisible() || qFuzzyIsNull(item->opacity());
}

namespace {

void announceUsable(QQuickItem* item)
{
    QAccessible::State changed;
    changed.disabled = true;
    changed.focusable = true;
    QAccessibleStateChangeEvent event(item, changed);
    QAccessible::updateAccessibility(&event);
}

// Announces the item's changes when a popup of its window covers it or
// uncovers it.
void watchCover(QQuickItem* item, QQuickWindow* window)
{
    if (!window)
        return;
    auto wasCovered = std::make_shared<bool>(popupcover::covered(item));
    popupcover::onChange(window, item, [item, wasCovered] {
        const bool covered = popupcover::covered(item);
        if (covered != *wasCovered) {
            *wasCovered = covered;
            announceUsable(item);
        }
    });
}

// Whether assistive technology sees the item (Qt Quick gives an interface
// only to such items).
bool isAccessibleItem(QQuickItem* item)
{
    return QAccessible::queryAccessibleInterface(item) != nullptr;
}

// The items seen below item: the nearest seen ones on each branch.
void seenChildren(QQuickItem* item, QList<QQuickItem*>& out)
{
    for (QQuickItem* child : item->childItems()) {
        if (isAccessibleItem(child))
            out << child;
        else
            seenChildren(child, out);
    }
}

QList<QQuickItem*> seenChildren(QQuickItem* item)
{
    QList<QQuickItem*> out;
    seenChildren(item, out);
    return out;
}

} // namespace

ItemAccessible::ItemAccessible(QQuickItem* item, QAccessible::Role unnamedRole)
    : QAccessibleObject(item), m_unnamedRole(unnamedRole)
{
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] { announceUsable(item); });
    // Often made while the item is built, before it is in its window.
    watchCover(item, item->window());
    QObject::connect(item, &QQuickItem::windowChanged, item, [item](QQuickWindow* window) { watchCover(item, window); });
}

QQuickItem* ItemAccessible::item() const
{
    return static_cast<QQuickItem*>(object());
}

bool ItemAccessible::isValid() const
{
    return QAccessibleObject::isValid() && attached();
}

QWindow* ItemAccessible::window() const
{
    return item()->window();
}

QAccessibleInterface* ItemAccessible::parent() const
{
    QQuickWindow* window = item()->window();
    QQuickItem* content = window ? window->contentItem() : nullptr;
    for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem()) {
        if (up == content || !up->parentItem())
            return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(up))
            return face;
    }
    return nullptr;
}

int ItemAccessible::childCount() const
{
    return int(seenChildren(item()).size());
}

QAccessibleInterface* ItemAccessible::child(int index) const
{
    const QList<QQuickItem*> items = seenChildren(item());
    return index >= 0 && index < items.size() ? QAccessible::queryAccessibleInterface(items[index]) : nullptr;
}

int ItemAccessible::indexOfChild(const QAccessibleInterface* face) const
{
    auto* childItem = face ? qobject_cast<QQuickItem*>(face->object()) : nullptr;
    return childItem ? int(seenChildren(item()).indexOf(childItem)) : -1;
}

QRect ItemAccessible::rect() const
{
    return screenRect(item());
}

QAccessible::Role ItemAccessible::role() const
{
    QObject* properties = attached();
    const int role = properties ? properties->property("role").toInt() : 0;
    return role == QAccessible::NoRole ? m_unnamedRole : QAccessible::Role(role);
}

QString ItemAccessible::text(QAccessible::Text kind) const
{
    QObject* properties = attached();
    if (!properties)
        return QString();
    if (kind == QAccessible::Name)
        return properties->property("name").toString();
    if (kind == QAccessible::Description)
        return properties->property("description").toString();
    return QString();
}

QObject* ItemAccessible::attached() const
{
    return attachedProperties(item());
}

bool ItemAccessible::usable() const
{
    return item()->isEnabled() && !popupcover::covered(item());
}

} // namespace accessibility
