#include "controls/window_conventions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace zendo {

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

TWindowDrag::TWindowDrag(QWidget* window, std::initializer_list<QWidget*> handles)
    : QObject(window)
    , window_(window) {
    for (QWidget* handle : handles)
        AddHandle(handle);
}

void TWindowDrag::AddHandle(QWidget* handle) {
    handle->installEventFilter(this);
}

bool TWindowDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // The press is taken here, so it never climbs on to a parent that is a handle too. The
        // window manager is asked to move the window only once the mouse moves with the button
        // held: a move started at every press left the window manager moving the window while
        // a double click (the about window's roll-up) resized it, and the window went where
        // the program's stale idea of its position put it.
        auto* press = static_cast<QMouseEvent*>(event);
        emit DragStarted();
        pressed_ = true;
        following_ = false;
        press_global_ = press->globalPosition().toPoint();
        grab_offset_ = window_->pos() - press_global_;
        return true;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        // The release may have gone to a widget that is no handle.
        if (move->buttons() == Qt::NoButton) {
            pressed_ = false;
            following_ = false;
            break;
        }
        if (following_) {
            window_->move(move->globalPosition().toPoint() + grab_offset_);
            return true;
        }
        if (!pressed_)
            break;
        if ((move->globalPosition().toPoint() - press_global_).manhattanLength()
            < QApplication::startDragDistance())
            return true;
        pressed_ = false;
        QWindow* handle = window_->windowHandle();
        if (handle != nullptr && handle->startSystemMove())
            return true;
        // No window manager moves the window for us: follow the mouse until the release.
        following_ = true;
        window_->move(move->globalPosition().toPoint() + grab_offset_);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (pressed_ || following_) {
            pressed_ = false;
            following_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

TKeyPreview::TKeyPreview(QWidget* window, bool enter_moves_focus)
    : QObject(window)
    , window_(window)
    , enter_moves_focus_(enter_moves_focus) {
    qApp->installEventFilter(this);
}

bool TKeyPreview::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window_)
        return false;
    // A key that the focus widget leaves alone climbs on to its parents; it is looked at once.
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus != widget && widget->isAncestorOf(focus))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F12) {
        window_->close();
        return true;
    }
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (enter_moves_focus_ && enter && modifiers == Qt::NoModifier
        && widget->property("Tag").toInt() == 0) {
        QWidget* next = widget->nextInFocusChain();
        while (next != widget
            && !((next->focusPolicy() & Qt::TabFocus) != 0 && next->isEnabled() && next->isVisible()
                && next->window() == window_))
            next = next->nextInFocusChain();
        next->setFocus(Qt::TabFocusReason);
        return true;
    }
    return false;
}

} // namespace zendo
