// The question for an encrypted glossary's password. TPasswordPrompt installs itself as the
// sessions' password dialog while it lives: the engine asks it whenever a table it opens needs
// a password that no session password opens; it shows TPasswordForm, and asks again, with the
// engine's message, when the password given was wrong. A cancel is kept, so that the window can
// end instead of reporting the refused open.
#pragma once

#include "db/components/session_component.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace zendo {

class TPasswordForm : public QDialog {
    Q_OBJECT

public:
    // `error` is shown above the box when not empty (the engine's message after a wrong one).
    TPasswordForm(QWidget* parent, const QString& table_name, const QString& error);
    QString Password() const;

private:
    QLineEdit* edit_;
    QLabel* error_;
    QDialogButtonBox* buttons_;
};

class TPasswordPrompt {
public:
    explicit TPasswordPrompt(QWidget* owner);
    ~TPasswordPrompt();
    TPasswordPrompt(const TPasswordPrompt&) = delete;
    TPasswordPrompt& operator=(const TPasswordPrompt&) = delete;

    // Before each open of `table_name`: forgets the answers of an earlier open.
    void BeginOpen(const std::string& table_name);
    bool Cancelled() const { return cancelled_; }
    // The password last given (none, or the one that opened the table after the open
    // succeeded): the word services' own sessions need it too.
    const std::vector<std::string>& Passwords() const { return passwords_; }

private:
    bool Ask(zolvek::TZOLVEKSession& session);

    QWidget* owner_;
    std::string table_name_;
    std::vector<std::string> passwords_;
    bool answered_ = false; // a password was given during this open
    bool cancelled_ = false;
    zolvek::TPasswordDialog previous_;
};

} // namespace zendo
