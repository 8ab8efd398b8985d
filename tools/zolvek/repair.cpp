// zolvek repair: rebuilds a table's indexes, free lists and counters from its records.
#include "commands.h"

#include "db/base/locale.h"
#include "db/cursor/table_repair.h"

#include <fstream>
#include <ostream>
#include <stdexcept>

namespace zolvek::tool {

// Repairs the table named by the second positional argument in the session's directory, prints
// each rebuilt line and the kept count, and returns 0 when nothing was lost or changed. Otherwise
// it writes a report and returns 3.
int CommandRepair(const TArguments& arguments, std::ostream& out) {
    TToolSession tool(arguments);
    // Table names are held in Windows-1254, so the UTF-8 argument is converted before the lookup.
    std::string table_name = Utf8ToCp1254(arguments.positional[1]);
    TRepairResult result = RepairTable(*tool.directory, table_name);
    for (const std::string& line : result.rebuilt)
        out << TerminalText(Cp1254ToUtf8(line)) << "\n";
    out << "kept " << result.records_kept << " records\n";
    if (result.not_kept.empty() && result.changed.empty())
        return 0;
    // What could not be kept, and what was kept only after a change, is written down, never
    // dropped silently.
    std::string report = arguments.Option(
        "report", arguments.positional[0] + "/" + arguments.positional[1] + ".repair.txt");
    // The default path joins DIR and TABLE, so DIR "data" and TABLE "orders" give
    // "data/orders.repair.txt". Truncation replaces an earlier report for the same table.
    std::ofstream file(report, std::ios::binary | std::ios::trunc);
    for (const std::string& line : result.not_kept) {
        file << Cp1254ToUtf8(line) << "\n";
        out << "not kept: " << TerminalText(Cp1254ToUtf8(line)) << "\n";
    }
    for (const std::string& line : result.changed) {
        file << "kept after a change: " << Cp1254ToUtf8(line) << "\n";
        out << "kept after a change: " << Cp1254ToUtf8(line) << "\n";
    }
    // The stream state is checked once, after every write, so a failure anywhere in either loop
    // surfaces here.
    if (!file)
        throw std::runtime_error("cannot write the report " + report);
    if (!result.not_kept.empty())
        out << "could not keep " << result.not_kept.size() << " records, values or files";
    else
        out << "every record was kept";
    if (!result.changed.empty())
        out << (result.not_kept.empty() ? ", " : "; ") << result.changed.size()
            << " of them only after a change";
    out << "; the list is in " << report << "\n";
    return 3;
}

} // namespace zolvek::tool
