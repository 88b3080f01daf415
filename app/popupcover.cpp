#include "popupcover.h"

#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The window's overlay: the item the popups' own items hang off while they
// show, stacked as Qt Quick stacks them (by z, then in the order they opened).
QQuickItem* overlayOf(const QQuickWindow* window)
{
    QQuickItem* content = window ? window->contentItem() : nullptr;
    if (!content)
        return nullptr;
    for (QQuickItem* child : content->childItems()) {
        if (child->inherits("QQuickOverlay"))
            return child;
    }
    return nullptr;
}

// The item a popup shows: the parent of its content (or background).
QQuickItem* itemOfPopup(const QObject* popup)
{
    for (const char* part : {"contentItem", "background"}) {
        auto* inside = popup->property(part).value<QQuickItem*>();
        if (inside && inside->parentItem() && inside->parentItem()->inherits("QQuickPopupItem"))
            return inside->parentItem();
    }
    return nullptr;
}

struct KnownPopup
{
    QPointer<const QQuickItem> item;
    QPointer<QObject> popup;
};

// The popups met so far by their items; the popup owns its item, both live
// as long as each other.
QHash<const QQuickItem*, KnownPopup>& knownPopups()
{
    static QHash<const QQuickItem*, KnownPopup> known;
    return known;
}

bool stackedBelow(const QQuickItem* a, qsizetype aIndex, const QQuickItem* b, qsizetype bIndex)
{
    return a->z() < b->z() || (qFuzzyCompare(a->z(), b->z()) && aIndex < bIndex);
}

// Tells its callers when the popups of one window change: one for each
// window, a child of it.
class Watch : public QObject
{
public:
    explicit Watch(QQuickWindow* window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("popupcoverWatch"));
        // The overlay is made when first asked for (by the first popup
        // that shows): it may come later.
        if (QQuickItem* content = window->contentItem())
            connect(content, &QQuickItem::childrenChanged, this, &Watch::findOverlay);
        findOverlay();
    }

    static Watch* of(QQuickWindow* window)
    {
        QObject* watch = window->findChild<QObject*>(QStringLiteral("popupcoverWatch"), Qt::FindDirectChildrenOnly);
        return watch ? static_cast<Watch*>(watch) : new Watch(window);
    }

    void add(QObject* context, std::function<void()> changed)
    {
        m_callers.emplace_back(context, std::move(changed));
    }

private:
    void findOverlay()
    {
        QQuickItem* overlay = overlayOf(m_window);
        if (!overlay || overlay == m_overlay)
            return;
        m_overlay = overlay;
        connect(overlay, &QQuickItem::childrenChanged, this, &Watch::stackChanged);
        stackChanged();
    }

    void stackChanged()
    {
        if (!m_overlay)
            return;
        // A popup's item stays in the overlay, or leaves it, as it closes:
        // its showing is watched as well.
        for (QQuickItem* child : m_overlay->childItems()) {
            connect(child, &QQuickItem::visibleChanged, this, &Watch::notify, Qt::UniqueConnection);
            connect(child, &QQuickItem::zChanged, this, &Watch::notify, Qt::UniqueConnection);
        }
        notify();
    }

    void notify()
    {
        // A caller may add callers; those wait for the next change.
        const auto callers = m_callers;
        for (const auto& [context, changed] : callers) {
            if (context)
                changed();
        }
        m_callers.erase(std::remove_if(m_callers.begin(), m_callers.end(),
                                       [](const auto& caller) { return caller.first.isNull(); }),
                        m_callers.end());
    }

    QQuickWindow* const m_window;
    QPointer<QQuickItem> m_overlay;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_callers;
};

} // namespace

namespace popupcover {

QObject* popupOf(const QQuickItem* popupItem)
{
    if (!popupItem || !popupItem->inherits("QQuickPopupItem"))
        return nullptr;
    auto& known = knownPopups();
    if (const auto found = known.constFind(popupItem); found != known.cend() && found->item == popupItem)
        return found->popup;
    QObject* popup = nullptr;
    // A popup's own parts are most often its children; else it is looked
    // for among the window's objects.
    for (const char* part : {"contentItem", "background"}) {
        const auto* inside = popupItem->property(part).value<QQuickItem*>();
        QObject* owner = inside ? inside->parent() : nullptr;
        if (owner && owner->inherits("QQuickPopup") && itemOfPopup(owner) == popupItem)
            popup = owner;
    }
    if (QQuickWindow* window = popup ? nullptr : popupItem->window()) {
        for (QObject* o : window->findChildren<QObject*>()) {
            if (o->inherits("QQuickPopup") && itemOfPopup(o) == popupItem) {
                popup = o;
                break;
            }
        }
    }
    known.insert(popupItem, KnownPopup{popupItem, popup});
    return popup;
}

bool covered(const QQuickItem* item)
{
    const QQuickItem* overlay = overlayOf(item ? item->window() : nullptr);
    if (!overlay)
        return false;
    const QList<QQuickItem*> stack = overlay->childItems();
    qsizetype top = -1;
    for (qsizetype i = 0; i < stack.size(); ++i) {
        const QQuickItem* shown = stack[i];
        if (!shown->isVisible())
            continue;
        const QObject* popup = popupOf(shown);
        if (popup && popup->property("modal").toBool() && (top < 0 || !stackedBelow(shown, i, stack[top], top)))
            top = i;
    }
    if (top < 0)
        return false;
    // Of the window's content, or of a popup: under the top modal one?
    const QQuickItem* own = item;
    while (own && own->parentItem() != overlay)
        own = own->parentItem();
    return !own || stackedBelow(own, stack.indexOf(const_cast<QQuickItem*>(own)), stack[top], top);
}

void onChange(QQuickWindow* window, QObject* context, const std::function<void()>& changed)
{
    if (window && context)
        Watch::of(window)->add(context, changed);
}

} // namespace popupcover
