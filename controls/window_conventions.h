// The conventions of the glossary's windows: centred on the screen, dragged by a press on the
// background, frame or labels, F12 closes, and Enter moves the focus like Tab.
// Thread-safety: the UI thread. The helpers installed on a window live as its children.
#pragma once

#include <QObject>
#include <QPoint>

#include <initializer_list>

class QWidget;

namespace zendo {

// Moves a top-level window to the middle of its screen (poScreenCenter).
void CenterOnScreen(QWidget* window);

// Drags `window` by a press of any mouse button on any of the handles (the window's background,
// frame strips and labels; never its controls), once the mouse moves with the button held:
// through the window manager where it can move windows and by following the mouse where it
// cannot. A press without a move (a click, a double click) moves nothing. Owned by `window`.
class TWindowDrag : public QObject {
    Q_OBJECT
public:
    TWindowDrag(QWidget* window, std::initializer_list<QWidget*> handles);
    void AddHandle(QWidget* handle);

signals:
    void DragStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    // A button is down on a handle and the mouse has not moved far enough yet.
    bool pressed_ = false;
    bool following_ = false;
    QPoint press_global_;
    QPoint grab_offset_;
};

// The key preview of a window: every key pressed in any of its widgets passes here first. F12
// closes the window; with `enter_moves_focus`, Enter (Return or keypad Enter) in a widget whose
// "Tag" property is 0 or unset is swallowed and moves the focus on as Tab would. Owned by
// `window`.
class TKeyPreview : public QObject {
    Q_OBJECT
public:
    TKeyPreview(QWidget* window, bool enter_moves_focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    bool enter_moves_focus_;
};

} // namespace zendo
