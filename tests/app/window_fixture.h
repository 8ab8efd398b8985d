// What the main window's tests share: a scratch directory with a glossary table of given terms,
// a shown main window on it with helpers to type, switch modes and read what it shows, and a
// way through the word entry dialog.
#pragma once

#include "app/form3.h"
#include "app/main_window.h"
#include "components/components_fixture.h"
#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/text_codec.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zendo::testing {

inline std::string Cp(const QString& text) {
    return ToCp1254(text);
}

using Terms = std::vector<std::pair<QString, QString>>;

// A directory with a glossary table of `terms` (key word, explanation), in this physical order.
struct GlossaryDir {
    explicit GlossaryDir(const Terms& terms) {
        zolvek::testing::CreateTableIn(dir.Path());
        zolvek::testing::GlossaryLoader loader(dir.Path());
        for (const auto& [word, explanation] : terms)
            loader.Add(Cp(word), Cp(explanation));
    }
    QString Path() const { return QString::fromStdString(dir.Path()); }
    zolvek::testing::ScratchDir dir;
};

// A directory with an encrypted glossary of `terms`. Making the table tells the program's
// session the password; with `forget` the session loses it at once (an open must ask for it),
// and it loses it when the directory goes in any case.
struct EncryptedGlossaryDir {
    EncryptedGlossaryDir(const Terms& terms, const QString& password, bool forget) {
        zolvek::TableDefinition definition = zolvek::GlossaryDefinition();
        definition.Encrypted = true;
        definition.Password = Cp(password);
        zolvek::testing::CreateTableIn(dir.Path(), "datalar", definition);
        {
            zolvek::testing::GlossaryLoader loader(dir.Path());
            for (const auto& [word, explanation] : terms)
                loader.Add(Cp(word), Cp(explanation));
        }
        if (forget)
            Forget();
    }
    ~EncryptedGlossaryDir() { Forget(); }
    EncryptedGlossaryDir(const EncryptedGlossaryDir&) = delete;
    EncryptedGlossaryDir& operator=(const EncryptedGlossaryDir&) = delete;
    static void Forget() { zolvek::TZOLVEKEngine::Engine().DefaultSession().ClearTablePasswords(); }
    QString Path() const { return QString::fromStdString(dir.Path()); }
    zolvek::testing::ScratchDir dir;
};

// A shown main window on a directory.
struct Window {
    explicit Window(const QString& directory)
        : window(directory) {
        QSignalSpy shown(&window, &Tformx::Shown);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        ready = shown.count() == 1;
    }
    template <class T = QWidget> T* Find(const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* Box(const char* name) { return Find<QLineEdit>(name); }
    void Mode(const char* name) { Find<QAction>(name)->trigger(); }
    // Types `text` into `box` one key at a time, each a press with its text and a release.
    void Type(QLineEdit* box, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &release);
            titles << window.windowTitle();
        }
    }
    void Esc(QLineEdit* box) { QTest::keyClick(box, Qt::Key_Escape); }
    QString Title() const { return window.windowTitle(); }
    QString Current() { return FromCp1254(window.Table1().FieldByName("ANAHTAR").AsString()); }
    // The key words of the grid's rows.
    QStringList Rows() {
        QStringList rows;
        TDBGridModel* model = window.DBGrid1()->GridModel();
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data().toString();
        return rows;
    }
    QString Memo() { return window.RzDBMemo1()->toPlainText(); }
    // The key words of the whole view, in its order, from its first record (where it leaves
    // the table).
    QStringList View() {
        QStringList words;
        zolvek::TDataSet& table = window.Table1();
        for (table.First(); !table.Eof(); table.Next())
            words << FromCp1254(table.FieldByName("ANAHTAR").AsString());
        table.First();
        return words;
    }

    Tformx window;
    bool ready = false;
    QStringList titles;
};

// Runs `action` inside the word entry dialog once it is up, when `trigger` opens it.
// Returns whether the dialog was shown.
inline bool WithDialog(
    Window& w, const std::function<void()>& trigger, const std::function<void(TForm3&)>& action) {
    TForm3* dialog = w.window.Form3();
    bool shown = false;
    auto connection = QObject::connect(dialog, &TForm3::Shown, dialog, [&] {
        shown = true;
        QTimer::singleShot(0, dialog, [&] {
            action(*dialog);
            if (dialog->isVisible())
                dialog->close();
        });
    });
    trigger();
    QObject::disconnect(connection);
    return shown;
}

} // namespace zendo::testing
