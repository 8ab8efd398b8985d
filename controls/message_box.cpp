#include "controls/message_box.h"

#include <QMessageBox>

namespace zendo {

namespace {

TMessageBoxHook& MessageBoxHook() {
    static TMessageBoxHook hook;
    return hook;
}

} // namespace

void MessageDlg(QWidget* parent, const QString& text, TMsgDlgType type) {
    if (MessageBoxHook()) {
        MessageBoxHook()(parent, text, type);
        return;
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title = QStringLiteral("Bilgi");
    if (type == TMsgDlgType::mtWarning) {
        icon = QMessageBox::Warning;
        title = QStringLiteral("Uyarı");
    } else if (type == TMsgDlgType::mtError) {
        icon = QMessageBox::Critical;
        title = QStringLiteral("Hata");
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The text is shown as written: a file name or a server's answer is never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    TMessageBoxHook previous = std::move(MessageBoxHook());
    MessageBoxHook() = std::move(hook);
    return previous;
}

} // namespace zendo
