// Lookups without the window's search box: "zendo --print [--json] [DIR] WORD" writes the
// explanations of WORD, and of the stems of it that the glossary holds (as the window offers
// them), to standard output without opening a window; "zendo --selection [DIR]" takes the
// primary selection (else the clipboard) as the word for the running window, or for a new one.
// Thread-safety: the main thread, before or instead of the window. Lifetime: PrintLookup opens
// an engine of its own and frees it before it returns.
#pragma once

#include "app/single_instance.h"

#include <QString>

#include <cstdio>

namespace zendo {

// Exit codes of "--print".
inline constexpr int kPrintFound = 0;
inline constexpr int kPrintFailed = 1; // no glossary, or it could not be read
inline constexpr int kPrintUsage = 2; // no word given
inline constexpr int kPrintNothing = 3; // neither the word nor a stem of it is in the glossary

// Whether the raw arguments ask for "--print" (before a "--" that ends the options): the answer
// needs no display, so the program must not make its window's application object.
bool PrintRequested(int argc, char** argv);

// Answers "--print" for `command` on `out`, messages on `err`; returns one of the exit codes
// above. The glossary is in command.directory, or beside `executable_path` when that is empty.
// Requires: a QCoreApplication.
int PrintLookup(
    const TCommandLine& command, const QString& executable_path, std::FILE* out, std::FILE* err);

// The word that "--selection" looks up: the primary selection, else the clipboard, blanks and
// line breaks made single blanks. Under Wayland a program without a focused window may not be
// given either; then wl-paste (wl-clipboard) is asked, when it is installed. Empty when nothing
// is selected. Requires: a QGuiApplication.
QString SelectedText();

} // namespace zendo
