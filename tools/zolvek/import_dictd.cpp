// zolvek import-dictd: a dictionary in the dictd format (as the FreeDict packages ship them)
// into a glossary table, through the importer of db/transfer/dictd_import.h (which says how
// headwords become records). Its notes (headwords skipped or joined) go to the error stream,
// and a progress bar too when that is a terminal.
#include "commands.h"

#include "db/base/locale.h"
#include "db/cursor/cursor.h"
#include "db/transfer/dictd_import.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>
#include <unistd.h>

namespace zolvek::tool {

namespace {

// A bar on the terminal: "[#####-----]  52%  1234/2371".
class TProgress {
public:
    TProgress(size_t total, bool shown)
        : total_(total)
        , shown_(shown) { }
    void Step(size_t done) {
        if (!shown_ || total_ == 0)
            return;
        auto now = std::chrono::steady_clock::now();
        int percent = int(done * 100 / total_);
        if (percent == last_percent_ && done != total_
            && now - last_draw_ < std::chrono::milliseconds(200))
            return;
        last_percent_ = percent;
        last_draw_ = now;
        constexpr int kWidth = 40;
        int filled = int(done * kWidth / total_);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %zu/%zu", std::string(size_t(filled), '#').c_str(),
            std::string(size_t(kWidth - filled), '-').c_str(), percent, done, total_);
        std::fflush(stderr);
    }
    void Finish() {
        if (shown_ && total_ > 0)
            std::fprintf(stderr, "\n");
    }

private:
    size_t total_;
    bool shown_;
    int last_percent_ = -1;
    std::chrono::steady_clock::time_point last_draw_ {};
};

} // namespace

int CommandImportDictd(const TArguments& arguments, std::ostream& out) {
    if (arguments.positional.size() < 4)
        throw TUsageError("import-dictd needs DIR TABLE FILE.index FILE.dict[.dz]");
    TDictdImport importer;
    // The dictionary is read whole and checked before the table is touched.
    importer.Read({ arguments.positional[2], arguments.positional[2], arguments.positional[3] });

    TToolSession tool(arguments);
    TDataCursor cursor(*tool.directory, Utf8ToCp1254(arguments.positional[1]));
    cursor.Exclusive = arguments.Has("exclusive");
    cursor.OpenTable();
    std::optional<TProgress> progress;
    importer.OnNote = [](const std::string& note) { std::cerr << "zolvek: " << note << "\n"; };
    importer.OnProgress = [&progress](size_t done, size_t total) {
        if (!progress)
            progress.emplace(total, isatty(STDERR_FILENO) == 1);
        progress->Step(done);
        return true;
    };
    const size_t imported = importer.Write(cursor);
    if (progress)
        progress->Finish();
    cursor.CloseTable();
    out << "imported " << imported << " records\n";
    return 0;
}

} // namespace zolvek::tool
