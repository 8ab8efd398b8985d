// One-button modal message boxes (MessageDlg with mbOK), with a hook through which tests
// record the messages instead of blocking on a box.
// Thread-safety: the UI thread.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zendo {

// One-button modal message boxes (MessageDlg with mbOK).
enum class TMsgDlgType { mtWarning, mtError, mtInformation };
void MessageDlg(QWidget* parent, const QString& text, TMsgDlgType type);
// Replaces the message box for every later call (tests record instead of blocking); an empty
// hook restores the real box. Returns the previous hook.
using TMessageBoxHook = std::function<void(QWidget* parent, const QString& text, TMsgDlgType)>;
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

} // namespace zendo
