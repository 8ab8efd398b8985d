// The real message box: its text and its one button.
#include "controls/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace zendo;

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void realMessageBoxShowsTextAndClosesWithOk();
};

void MessageBoxTest::realMessageBoxShowsTextAndClosesWithOk() {
    QString shown_text;
    QMessageBox::StandardButtons buttons;
    // The zero timer fires once MessageDlg's modal loop is processing events; it reads the open
    // box and clicks Ok so that MessageDlg can return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        shown_text = box->text();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    // The leading newline belongs to the text and must reach the box unchanged.
    MessageDlg(
        nullptr, QStringLiteral("\nE-POSTA BÖLÜMÜNÜ DOLDURMANIZ GEREKİR."), TMsgDlgType::mtError);
    QCOMPARE(shown_text, QStringLiteral("\nE-POSTA BÖLÜMÜNÜ DOLDURMANIZ GEREKİR."));
    // An error box must carry Ok as its only standard button.
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
