// What a screen reader needs of a window: every control a user can reach by the keyboard or the
// mouse has an accessible name. The window tests list the controls that lack one.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QStringList>
#include <QWidget>

namespace zendo::testing {

// The viewport, the scroll bars and their holders of a scroll area: parts of the area, which
// carries the name.
inline bool IsScrollAreaPart(QWidget* widget) {
    const auto is_holder = [](QWidget* part) {
        return part != nullptr && part->objectName().startsWith(QLatin1String("qt_scrollarea"))
            && qobject_cast<QAbstractScrollArea*>(part->parentWidget()) != nullptr;
    };
    auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
    return (area != nullptr && widget == area->viewport()) || is_holder(widget)
        || is_holder(widget->parentWidget());
}

// A widget a user can act on: it takes the focus, is a button, or shows the pointing hand that
// promises a click.
inline bool IsInteractive(QWidget* widget) {
    if (IsScrollAreaPart(widget))
        return false;
    return widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(widget) != nullptr
        || (widget->testAttribute(Qt::WA_SetCursor)
            && widget->cursor().shape() == Qt::PointingHandCursor);
}

// The interactive widgets of `window` itself (not of its popups and dialogs).
inline QList<QWidget*> InteractiveWidgets(QWidget* window) {
    QList<QWidget*> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() == window && IsInteractive(widget))
            found << widget;
    }
    return found;
}

// The object names of the interactive widgets of `window` without an accessible name.
inline QStringList UnnamedControls(QWidget* window) {
    QStringList unnamed;
    for (QWidget* widget : InteractiveWidgets(window)) {
        if (widget->accessibleName().trimmed().isEmpty())
            unnamed << widget->objectName();
    }
    return unnamed;
}

} // namespace zendo::testing
