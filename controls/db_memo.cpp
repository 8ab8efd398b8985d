/*
 * Shows one field's text, read-only, in a plain text editor tied to a field data link. The link's
 * data and active callbacks both call ShowField, which reads the field, turns its line ends into
 * '\n' and replaces the text only when it differs.
 */
#include "controls/db_memo.h"

#include "controls/error_handler.h"
#include "controls/text_codec.h"

namespace zendo {

QString MemoText(std::string_view engine_text) {
    QString text = FromCp1254(engine_text);
    // "\r\n" goes first, so "a\r\nb" becomes "a\nb" and not "a\n\nb". Lone '\r' follow.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

TDBMemo::TDBMemo(QWidget* parent)
    : QPlainTextEdit(parent) {
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    link_.OnDataChange = [this] { ShowField(); };
    link_.OnActiveChange = [this] { ShowField(); };
}

TDBMemo::~TDBMemo() {
    // The callbacks are cleared before detaching, so a notification during the detach cannot call
    // into a memo being destroyed.
    link_.OnDataChange = nullptr;
    link_.OnActiveChange = nullptr;
    link_.SetDataSource(nullptr);
}

void TDBMemo::SetDataSource(zolvek::TDataSource* source) {
    link_.SetDataSource(source);
    ShowField();
}

void TDBMemo::SetDataField(std::string field_name) {
    link_.SetFieldName(std::move(field_name));
    ShowField();
}

void TDBMemo::ShowField() {
    zolvek::TField* field = link_.Field();
    QString text;
    if (field != nullptr) {
        try {
            text = MemoText(field->AsString());
        } catch (...) {
            // The memo stays empty; the failure is shown once the dataset's notification,
            // which may be in the middle of a move, is over.
            QMetaObject::invokeMethod(
                this, [error = std::current_exception()] { ReportException(error); },
                Qt::QueuedConnection);
        }
    }
    // An unchanged text is not set again, which keeps the scroll position and the cursor.
    if (text != toPlainText())
        setPlainText(text);
}

} // namespace zendo
