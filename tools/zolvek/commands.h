// The commands of the zolvek tool. Each returns the process exit code; engine errors propagate
// to main, which prints them.
#pragma once

#include "options.h"

#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/session.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace zolvek::tool {

// An engine with one session on the directory of the command, and the table password when one
// was given.
struct TToolSession {
    TDataEngine engine;
    TDataSession* session = nullptr;
    TDataDirectory* directory = nullptr;
    explicit TToolSession(const TArguments& arguments);
};

int CommandCreate(const TArguments& arguments, std::ostream& out);
int CommandInfo(const TArguments& arguments, std::ostream& out);
int CommandImport(const TArguments& arguments, std::ostream& out);
int CommandDump(const TArguments& arguments, std::ostream& out);
int CommandVerify(const TArguments& arguments, std::ostream& out);
int CommandImportDictd(const TArguments& arguments, std::ostream& out);
// Exit 0 when every record was kept as it was, 3 when some could not be kept or were kept only
// after a change (both are listed in the report).
int CommandRepair(const TArguments& arguments, std::ostream& out);
int CommandCount(const TArguments& arguments, std::ostream& out);
// Exit code 3 when no record matches.
int CommandLocate(const TArguments& arguments, std::ostream& out);

// A UTF-8 line for the terminal: every control character in it written as an escape of the TSV
// form ("\n", "\x1b", ...), so that a value from a table cannot act as a terminal command.
std::string TerminalText(std::string_view utf8);

// JSON string literal of a Windows-1254 text.
std::string JsonText(const std::string& text);

} // namespace zolvek::tool
