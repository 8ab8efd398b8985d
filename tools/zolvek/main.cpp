// zolvek: a command-line tool on the ZOLVEK engine, for users and for tests.
//   zolvek create DIR TABLE (--field NAME:TYPE[:SIZE[:SUBTYPE]] ... | --glossary) [options]
//   zolvek import DIR TABLE FILE.tsv [--exclusive] [--password P]
//   zolvek import-dictd DIR TABLE FILE.index FILE.dict[.dz] [--exclusive] [--password P]
//   zolvek dump   DIR TABLE [--index NAME] [--filter EXPR [--ci] [--no-partial]] [--password P]
//   zolvek count  DIR TABLE [--index NAME] [--filter EXPR [--ci] [--no-partial]] [--password P]
//   zolvek locate DIR TABLE FIELD=VALUE ... [--partial] [--ci] [--index NAME] [--password P]
//   zolvek info   DIR TABLE [--password P]
//   zolvek verify DIR TABLE [--password P]
//   zolvek repair DIR TABLE [--password P] [--report FILE]
//   zolvek --help | --version
// Engine errors are printed as "ZOLVEK Engine Error # ..." with exit code 1; usage errors exit 2;
// a locate that finds nothing, and a repair that could not keep everything, exit 3.
#include "commands.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/storage/base_file.h"
#include "db/storage/engine.h"
#include "db/storage/table_format.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Whether the table registry of a directory's lock file cannot be read: its name list is longer
// than the file or does not end where it says. A file not written yet (shorter than its first
// eight bytes, or zeros) is not damaged.
bool LockRegistryDamaged(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && !in)
        return false;
    if (bytes.size() < 8)
        return false;
    uint32_t version = zolvek::LoadU32(bytes.data());
    uint32_t length = zolvek::LoadU32(bytes.data() + 4);
    if (version == 0 && length == 0)
        return false;
    if (length < 4 || uint64_t(bytes.size()) < 8 + uint64_t(length - 4))
        return true;
    for (size_t at = 8; at < 8 + size_t(length - 4);) {
        size_t name_length = bytes[at];
        at += 1 + name_length;
        if (at > 8 + size_t(length - 4))
            return true;
    }
    return false;
}

// Plain words after an engine error, where the cause is clear from outside the engine.
std::string ExplainEngineError(const zolvek::EZOLVEKEngineError& error, int argc, char** argv) {
    using namespace zolvek;
    tool::TArguments arguments;
    try {
        arguments = tool::ParseArguments(argc, argv, 2);
    } catch (const tool::TUsageError&) {
        return {};
    }
    if (arguments.positional.empty())
        return {};
    const std::string& directory = arguments.positional[0];
    if (error.Code() == ZOLVEK_OSENOENT && !std::filesystem::is_directory(directory))
        return "there is no directory " + directory;
    const std::string index_extension = TEngineSettings {}.TableIndexExtension;
    if (error.Code() == ZOLVEK_OSENOENT && arguments.positional.size() >= 2
        && std::string(error.what()).find(index_extension + "' does not exist")
            != std::string::npos)
        return "the table's index file is missing; zolvek repair makes it again from the records "
               "(a glossary gets its sort orders back; the secondary indexes of another table are "
               "lost)";
    if (error.Code() == ZOLVEK_LOCKREADLOCK || error.Code() == ZOLVEK_LOCKWRITELOCK) {
        std::string lock_file = directory + "/" + TEngineSettings {}.LockFileName;
        if (LockRegistryDamaged(lock_file))
            return "the lock file " + lock_file
                + " is damaged; it may be deleted when no program uses the directory (it is "
                  "made again)";
    }
    if (error.Code() == ZOLVEK_OSEACCES && arguments.positional.size() >= 2) {
        const std::string& extension = TEngineSettings {}.TableDataExtension;
        std::string data_file = directory + "/"
            + BuildTableFileName(Utf8ToCp1254(arguments.positional[1]), extension, extension);
        if (TPhysicalFile::HeldExclusivelyElsewhere(data_file))
            return "another program has the table open exclusively; try again once it has "
                   "closed it";
    }
    return {};
}

const char* kUsage = R"(usage:
  zolvek --help | --version
  zolvek create DIR TABLE (--field NAME:TYPE[:SIZE[:SUBTYPE]] ... | --glossary) [--primary F1;F2]
         [--index NAME:F1;F2[:ci][:unique][:desc][:compress=none|dup|trail|full]] ...
         [--locale LCID] [--password P] [--page-size N] [--blob-block N] [--compress FIELD:LEVEL]
  zolvek import DIR TABLE FILE.tsv [--exclusive] [--password P]
  zolvek import-dictd DIR TABLE FILE.index FILE.dict[.dz] [--exclusive] [--password P]
  zolvek dump DIR TABLE [--index NAME] [--filter EXPR [--ci] [--no-partial]] [--password P]
  zolvek count DIR TABLE [--index NAME] [--filter EXPR [--ci] [--no-partial]] [--password P]
  zolvek locate DIR TABLE FIELD=VALUE ... [--partial] [--ci] [--index NAME] [--password P]
  zolvek info DIR TABLE [--password P]
  zolvek verify DIR TABLE [--password P]
  zolvek repair DIR TABLE [--password P] [--report FILE]
TYPE: string date blob memo boolean smallint integer autoinc float money bcd bytes time
      datetime word varbytes largeint, or the engine's type code
)";

} // namespace

int main(int argc, char** argv) {
    using namespace zolvek;
    using namespace zolvek::tool;
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "zolvek " << ZENDO_VERSION << "\n";
        return 0;
    }
    try {
        TArguments arguments = ParseArguments(argc, argv, 2);
        if (command == "create")
            return CommandCreate(arguments, std::cout);
        if (command == "info")
            return CommandInfo(arguments, std::cout);
        if (command == "import")
            return CommandImport(arguments, std::cout);
        if (command == "import-dictd")
            return CommandImportDictd(arguments, std::cout);
        if (command == "dump")
            return CommandDump(arguments, std::cout);
        if (command == "verify")
            return CommandVerify(arguments, std::cout);
        if (command == "repair")
            return CommandRepair(arguments, std::cout);
        if (command == "count")
            return CommandCount(arguments, std::cout);
        if (command == "locate")
            return CommandLocate(arguments, std::cout);
        throw TUsageError("unknown command " + command);
    } catch (const TUsageError& error) {
        std::cerr << "zolvek: " << error.what() << "\n" << kUsage;
        return 2;
    } catch (const EZOLVEKEngineError& error) {
        std::cerr << Cp1254ToUtf8(error.what()) << "\n";
        std::string hint = ExplainEngineError(error, argc, argv);
        if (!hint.empty())
            std::cerr << "zolvek: " << hint << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "zolvek: " << error.what() << "\n";
        return 1;
    }
}
