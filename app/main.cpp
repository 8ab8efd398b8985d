// ZENDO: the Turkish glossary. "zendo" opens the glossary table next to the program, else the one
// in $XDG_DATA_HOME/zendo/ (GlossaryDirectoryFor), which the window offers to build when there is
// none (SetUpGlossary); "zendo DIR" opens the one in DIR; "zendo WORD"
// and "zendo DIR WORD" open it with WORD searched for (see ParseCommandLine for how DIR and WORD
// are told apart). One ZENDO runs per user and glossary: a
// second one hands its word to the running window, which comes to the front, and ends.
// "zendo --selection [DIR]" looks up the selected text so; "zendo --print [--json] [DIR] WORD"
// answers on standard output without a window (see command_line_lookup.h).
#include "app/command_line_lookup.h"
#include "app/engine_settings.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/single_instance.h"
#include "app/translations.h"
#include "controls/error_handler.h"
#include "controls/text_codec.h"
#include "db/components/engine_component.h"

#include <QIcon>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

const char kHelp[] = R"(usage: zendo [DIR] [WORD]
       zendo --selection [DIR]
       zendo --print [--json] [DIR] WORD
The Turkish glossary. Opens the glossary table "datalar" beside the program, else the one in
$XDG_DATA_HOME/zendo/ (~/.local/share/zendo/), or the one in DIR, and looks up WORD when it is
given; without DIR and without a glossary, offers to build one there from the dictd dictionaries
in /usr/share/dictd (or $ZENDO_DICTD_DIR). A second zendo hands its word to the running window.

  --selection  look up the selected text (else the clipboard's) in the running window
  --print      print the explanations of WORD and of its stems without a window
               (exit 3 when nothing matches); --json prints them as one JSON object
  --help       show this help and end
  --version    show the version and end

See zendo(1).
)";

} // namespace

int main(int argc, char** argv) {
    // Answered before any window system is reached, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zendo %s\n", ZENDO_VERSION);
            return 0;
        }
    }
    // No display is needed, nor any window's application object.
    if (zendo::PrintRequested(argc, argv)) {
        QCoreApplication application(argc, argv);
        return zendo::PrintLookup(zendo::ParseCommandLine(QCoreApplication::arguments().mid(1)),
            QCoreApplication::applicationFilePath(), stdout, stderr);
    }
    zendo::TZendoApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zendo"));
    // The desktop entry that the window belongs to (its icon and name in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("example.korvan.Zendo"));
    QApplication::setWindowIcon(QIcon(zendo::ZendoIcon()));
    // Qt's own texts (the file dialog, the line edits' menus) in the program's language.
    zendo::InstallQtTranslations();

    zendo::TCommandLine command = zendo::ParseCommandLine(QCoreApplication::arguments().mid(1));
    if (command.selection)
        command.word = zendo::SelectedText();
    const QString server_name = zendo::LookupServerName(command.directory.isEmpty()
            ? zendo::GlossaryDirectoryFor(QCoreApplication::applicationFilePath())
            : command.directory);
    if (zendo::HandOver(server_name, command.word))
        return 0;

    // The engine component and its session "Default" come into being with the program.
    zendo::ConfigureEngine(zolvek::TZOLVEKEngine::Engine());
    zendo::Tformx formx(command.directory);
    formx.show();
    // Without the socket (another ZENDO took it meanwhile) the window works on its own.
    formx.AcceptLookups(server_name);
    // For the tests of the hand-over between programs: with ZENDO_LOOKUP_STATE naming a file,
    // every lookup leaves there what the window shows after it (its title and the current key
    // word, a line each).
    const QString state_file = qEnvironmentVariable("ZENDO_LOOKUP_STATE");
    if (!state_file.isEmpty()) {
        QObject::connect(&formx, &zendo::Tformx::LookedUp, &formx, [&formx, state_file] {
            QSaveFile file(state_file);
            if (!formx.Table1().Active() || !file.open(QIODevice::WriteOnly))
                return;
            const QString current
                = zendo::FromCp1254(formx.Table1().FieldByName("ANAHTAR").AsString());
            file.write(
                (formx.windowTitle() + QLatin1Char('\n') + current + QLatin1Char('\n')).toUtf8());
            file.commit();
        });
    }
    if (!command.word.isEmpty())
        formx.LookUp(command.word);
    return application.exec();
}
