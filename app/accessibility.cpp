#include "accessibility.h"

#include "accessiblebuttons.h"
#include "accessiblefields.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>
#include <QtQml/qqml.h>

namespace accessibility {

void installInterfaces()
{
    // The factory installed last is asked first.
    for (QAccessible::InterfaceFactory factory : {buttonInterface, fieldInterface}) {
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

ItemAccessible::ItemAccessible(QQuickItem* item, QAccessible::Role unnamedRole)
    : QAccessibleObject(item), m_unnamedRole(unnamedRole)
{
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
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

QObject* ItemAccessible::attached() const
{
    return attachedProperties(item());
}

} // namespace accessibility
