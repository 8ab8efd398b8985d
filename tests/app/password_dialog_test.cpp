// An encrypted glossary in the window: the password dialog that the session falls back on opens
// it with the right password, asks again with the engine's message after a wrong one, and ends
// the program without a further message on cancel; the word services read the table with the
// password the dialog got.
#include "app/main_window.h"
#include "app/password_dialog.h"
#include "lexicon/lexicon.h"
#include "window_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace zendo;
using namespace zendo::testing;

namespace {

const char kPassword[] = "gizli şifre";

const Terms kTerms = {
    { QStringLiteral("kalem"), QStringLiteral("Yazı aracı; mürekkeple yazar.") },
    { QStringLiteral("kitap"), QStringLiteral("Ciltli yapıt.") },
    { QStringLiteral("gözlük"), QStringLiteral("Camlar.") },
};

// An encrypted glossary whose password no session knows any more.
struct EncryptedGlossary : zendo::testing::EncryptedGlossaryDir {
    EncryptedGlossary()
        : EncryptedGlossaryDir(kTerms, QString::fromUtf8(kPassword), true) { }
};

// Answers the password dialog with the given answers in turn (an empty one cancels), keeping
// what each dialog showed as its error; any message box is closed and kept.
struct Answerer {
    explicit Answerer(QStringList answers)
        : answers(std::move(answers)) {
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start(20);
    }
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* form = qobject_cast<TPasswordForm*>(modal)) {
            // Each dialog is a new one, though it may sit where the one before it was.
            if (form->property("answered").toBool())
                return;
            form->setProperty("answered", true);
            auto* error = form->findChild<QLabel*>(QStringLiteral("PasswordError"));
            errors << (error->isVisible() ? error->text() : QString());
            const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
            if (answer.isEmpty()) {
                form->findChild<QPushButton*>(QStringLiteral("PasswordCancel"))->click();
                return;
            }
            auto* ok = form->findChild<QPushButton*>(QStringLiteral("PasswordOk"));
            okEnabledWhenEmpty = okEnabledWhenEmpty || ok->isEnabled();
            form->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->insert(answer);
            ok->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            box->done(0);
        }
    }
    QStringList answers;
    QStringList errors;
    QStringList messages;
    bool okEnabledWhenEmpty = false;
    QTimer timer;
};

} // namespace

class PasswordDialogTest : public QObject {
    Q_OBJECT

private slots:
    void rightPasswordOpensAndFeedsTheWordServices();
    void wrongPasswordAsksAgainWithTheEnginesMessage();
    void cancelEndsTheProgramQuietly();
};

void PasswordDialogTest::rightPasswordOpensAndFeedsTheWordServices() {
    EncryptedGlossary glossary;
    Answerer answerer({ QString::fromUtf8(kPassword) });
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QCOMPARE(answerer.errors, QStringList { QString() });
    QVERIFY(!answerer.okEnabledWhenEmpty);
    QVERIFY(answerer.messages.isEmpty());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    QVERIFY(w.window.Table1().Active());

    // The word services open the table on their own sessions, with the same password.
    lexicon::TLexicon* lexicon = w.window.Lexicon();
    QVERIFY(lexicon != nullptr);
    lexicon->WaitUntilReady();
    QVERIFY(!lexicon->Failed());
    QVERIFY(!lexicon->ExplanationsFailed());
    const lexicon::TLexicon::TOffer offer = lexicon->Offer(Cp(QStringLiteral("kalen")));
    QCOMPARE(offer.kind, lexicon::TLexicon::TOffer::TKind::okDidYouMean);
    QVERIFY(!offer.key_words.empty());
    QCOMPARE(FromCp1254(offer.key_words.front()), QStringLiteral("kalem"));
    const lexicon::TExplanationResult found
        = lexicon->SearchExplanations(Cp(QStringLiteral("mürekkeple")));
    QCOMPARE(found.count, 1u);
    QVERIFY(answerer.messages.isEmpty());
}

void PasswordDialogTest::wrongPasswordAsksAgainWithTheEnginesMessage() {
    EncryptedGlossary glossary;
    Answerer answerer(
        { QStringLiteral("yanlış"), QStringLiteral("yine yanlış"), QString::fromUtf8(kPassword) });
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QCOMPARE(answerer.errors.size(), 3);
    QVERIFY(answerer.errors[0].isEmpty());
    const QString engine_message = QStringLiteral(
        "ZOLVEK Engine Error # 10498 Insufficient rights to the table 'datalar', a password is "
        "required");
    QCOMPARE(answerer.errors[1], engine_message);
    QCOMPARE(answerer.errors[2], engine_message);
    QVERIFY(answerer.messages.isEmpty());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    QVERIFY(w.window.Table1().Active());
    lexicon::TLexicon* lexicon = w.window.Lexicon();
    QVERIFY(lexicon != nullptr);
    lexicon->WaitUntilReady();
    QVERIFY(!lexicon->Failed());
}

void PasswordDialogTest::cancelEndsTheProgramQuietly() {
    // Cancelled at once, and cancelled after a wrong password.
    for (const QStringList& answers :
        { QStringList {}, QStringList { QStringLiteral("yanlış") } }) {
        EncryptedGlossary glossary;
        Answerer answerer(answers);
        Window w(glossary.Path());
        QVERIFY(w.ready);
        QTRY_VERIFY(!w.window.isVisible());
        QCOMPARE(answerer.errors.size(), answers.size() + 1);
        QVERIFY(answerer.messages.isEmpty());
        QVERIFY(!w.window.Table1().Active());
        QVERIFY(w.window.Lexicon() == nullptr);
    }
}

QTEST_MAIN(PasswordDialogTest)
#include "password_dialog_test.moc"
