/*
 * Asks for an encrypted table's password with a modal form whose OK button works only once
 * something is typed. TPasswordPrompt puts its Ask in place of the sessions' password dialog for
 * its own lifetime and restores the previous one when destroyed. BeginOpen must precede each open,
 * since it resets the per-open answered and cancelled flags. Each accepted password is added to
 * the session and kept. A second request during the same open withdraws the last password and asks
 * again with the engine's error text.
 */
#include "app/password_dialog.h"

#include "controls/text_codec.h"
#include "db/base/errors.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendo {

TPasswordForm::TPasswordForm(QWidget* parent, const QString& table_name, const QString& error)
    : QDialog(parent)
    , edit_(new QLineEdit(this))
    , error_(new QLabel(this))
    , buttons_(new QDialogButtonBox(this)) {
    setObjectName(QStringLiteral("PasswordForm"));
    setWindowTitle(QStringLiteral("Sözlük şifresi"));
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(
        QStringLiteral("\"%1\" sözlüğü şifreli. Açmak için şifresini girin:").arg(table_name),
        this);
    question->setObjectName(QStringLiteral("PasswordQuestion"));
    error_->setObjectName(QStringLiteral("PasswordError"));
    error_->setWordWrap(true);
    error_->setText(error);
    // The error label takes no space when there is no message.
    error_->setVisible(!error.isEmpty());
    edit_->setObjectName(QStringLiteral("PasswordEdit"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAccessibleName(QStringLiteral("Şifre"));
    QPushButton* ok = buttons_->addButton(QStringLiteral("Tamam"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("PasswordOk"));
    ok->setDefault(true);
    // Disabled at first because the box starts empty; the textChanged connection below enables it.
    ok->setEnabled(false);
    QPushButton* cancel
        = buttons_->addButton(QStringLiteral("İptal"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("PasswordCancel"));
    layout->addWidget(error_);
    layout->addWidget(question);
    layout->addWidget(edit_);
    layout->addWidget(buttons_);
    // An empty password opens no encrypted table: it is not offered to the engine.
    connect(edit_, &QLineEdit::textChanged, ok,
        [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The box gets the focus so the password can be typed at once.
    edit_->setFocus(Qt::OtherFocusReason);
}

QString TPasswordForm::Password() const {
    return edit_->text();
}

TPasswordPrompt::TPasswordPrompt(QWidget* owner)
    : owner_(owner) {
    // The previous dialog is kept for the destructor to put back; that restore is what stops the
    // session from calling a lambda whose captured pointer has outlived the prompt.
    previous_ = zolvek::TZOLVEKSession::SetPasswordDialog(
        [this](zolvek::TZOLVEKSession& session) { return Ask(session); });
}

TPasswordPrompt::~TPasswordPrompt() {
    zolvek::TZOLVEKSession::SetPasswordDialog(std::move(previous_));
}

void TPasswordPrompt::BeginOpen(const std::string& table_name) {
    table_name_ = table_name;
    answered_ = false;
    cancelled_ = false;
}

bool TPasswordPrompt::Ask(zolvek::TZOLVEKSession& session) {
    QString error;
    // For example, the user gives "x" and the engine asks again: "x" leaves the session and the
    // list, and the form reopens with the engine's table-rights message; on the first request of
    // an open, answered_ is false and no error is shown.
    if (answered_ && !passwords_.empty()) {
        // Asked again during the same open: the password given opens nothing. It leaves the
        // session, and the question comes back with the engine's own words.
        session.RemoveTablePassword(passwords_.back());
        passwords_.pop_back();
        zolvek::TErrorContext context;
        context.ErrorTableName = table_name_;
        error = FromCp1254(zolvek::FormatEngineMessage(zolvek::ZOLVEK_NOTSUFFTABLERIGHTS,
            zolvek::GetErrorMessage(zolvek::ZOLVEK_NOTSUFFTABLERIGHTS, context)));
    }
    TPasswordForm form(owner_, FromCp1254(table_name_), error);
    // A cancel returns false to the session and is remembered for Cancelled.
    if (form.exec() != QDialog::Accepted) {
        cancelled_ = true;
        return false;
    }
    // Converted to code page 1254 before it goes to the session, the same encoding the engine's
    // table name and messages are converted from.
    const std::string password = ToCp1254(form.Password());
    session.AddTablePassword(password);
    passwords_.push_back(password);
    answered_ = true;
    return true;
}

} // namespace zendo
