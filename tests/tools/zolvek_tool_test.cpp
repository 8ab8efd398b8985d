#include "db/cursor/cursor.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/session.h"
#include "support/test_support.h"
#include "tool_runner.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zolvek {
namespace {

using testing::Quote;
using testing::ScratchDir;
using testing::Tool;
using testing::ToolRun;

class ZolvekToolTest : public ::testing::Test {
protected:
    ScratchDir dir;
    void CreateGlossary() {
        ToolRun created = Tool("create " + Quote(dir.Path()) + " datalar --glossary");
        ASSERT_EQ(created.status, 0) << created.output;
    }
};

TEST_F(ZolvekToolTest, GlossaryRoundTrip) {
    CreateGlossary();
    // Turkish letters in UTF-8, escapes in memos, a null memo, a long memo.
    std::string long_memo(5000, 'x');
    std::string tsv = "kalem\tYazı yazmaya yarayan araç.\\r\\nİki satır.\tk\n"
                      "ılık\tNe sıcak ne soğuk; \\\\ ters eğik çizgi, \\t sekme.\tı\n"
                      "Şemsiye\t\\N\tŞ\n"
                      "çay\t"
        + long_memo + "\tç\n";
    std::ofstream(dir.File("in.tsv")) << tsv;
    ToolRun imported
        = Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv")));
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_EQ(imported.output, "imported 4 records\n");

    ToolRun dumped = Tool("dump " + Quote(dir.Path()) + " datalar");
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    EXPECT_EQ(dumped.output, tsv);

    ToolRun by_word = Tool("dump " + Quote(dir.Path()) + " datalar --index INDEXX");
    ASSERT_EQ(by_word.status, 0);
    std::vector<std::string> first_words;
    std::stringstream lines(by_word.output);
    for (std::string line; std::getline(lines, line);)
        first_words.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(first_words, (std::vector<std::string> { "çay", "ılık", "kalem", "Şemsiye" }));

    ToolRun verified = Tool("verify " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "");

    ToolRun info = Tool("info " + Quote(dir.Path()) + " datalar");
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("\"recordCount\": 4"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("\"name\": \"INDEXX\""), std::string::npos);
}

TEST_F(ZolvekToolTest, ErrorsAreEngineMessagesWithAnExitCode) {
    ToolRun missing = Tool("dump " + Quote(dir.Path()) + " yok");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.output, "ZOLVEK Engine Error # 11010 Table or backup file 'yok' does not exist\n");
    CreateGlossary();
    ToolRun again = Tool("create " + Quote(dir.Path()) + " datalar --field A:string:5");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, "ZOLVEK Engine Error # 13060 The table 'datalar' already exists\n");
    std::ofstream(dir.File("bad.tsv")) << "only two\tcolumns\n";
    ToolRun bad = Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("bad.tsv")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("line 1: 2 columns, the table has 3 fields"), std::string::npos)
        << bad.output;
    EXPECT_EQ(Tool("frobnicate").status, 2);
}

// Imports open the table shared: two at once both go in whole, and the table verifies.
TEST_F(ZolvekToolTest, TwoImportsAtOnceBothGoIn) {
    CreateGlossary();
    std::string first;
    std::string second;
    for (int i = 0; i < 300; ++i) {
        first += "bir" + std::to_string(i) + "\tilk dosyadan " + std::to_string(i) + "\tb\n";
        second += "iki" + std::to_string(i) + "\t\\N\ti\n";
    }
    std::ofstream(dir.File("first.tsv")) << first;
    std::ofstream(dir.File("second.tsv")) << second;
    ToolRun runs[2];
    std::thread a([&] {
        runs[0] = Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("first.tsv")));
    });
    std::thread b([&] {
        runs[1] = Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("second.tsv")));
    });
    a.join();
    b.join();
    EXPECT_EQ(runs[0].status, 0) << runs[0].output;
    EXPECT_EQ(runs[1].status, 0) << runs[1].output;
    ToolRun dumped = Tool("dump " + Quote(dir.Path()) + " datalar");
    std::multiset<std::string> rows;
    std::stringstream lines(dumped.output);
    for (std::string line; std::getline(lines, line);)
        rows.insert(line + "\n");
    std::multiset<std::string> expected;
    for (const std::string* text : { &first, &second }) {
        std::stringstream in(*text);
        for (std::string line; std::getline(in, line);)
            expected.insert(line + "\n");
    }
    EXPECT_TRUE(rows == expected) << rows.size() << " rows";
    ToolRun verified = Tool("verify " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(verified.status, 0) << verified.output;
}

// What users meet around the engine's messages: a table held exclusively by another program,
// a directory that is not there, a create into a directory not made yet.
TEST_F(ZolvekToolTest, PlainWordsAfterTheEngineMessage) {
    CreateGlossary();
    std::ofstream(dir.File("in.tsv")) << "kalem\t\\N\tk\n";
    {
        TDataEngine engine;
        engine.StartEngine();
        TDataSession* session = engine.CreateSession();
        TDataCursor holder(*session->OpenDirectory("o", dir.Path(), false), "datalar");
        holder.Exclusive = true;
        holder.OpenTable();
        ToolRun refused
            = Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv")));
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find("ZOLVEK Engine Error # 11013"), std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find("another program has the table open exclusively"),
            std::string::npos)
            << refused.output;
    }
    ToolRun imported = Tool(
        "import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv")) + " --exclusive");
    EXPECT_EQ(imported.status, 0) << imported.output;

    ToolRun missing = Tool("dump " + Quote(dir.File("yok/yok")) + " datalar");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("ZOLVEK Engine Error # 11010"), std::string::npos)
        << missing.output;
    EXPECT_NE(missing.output.find("there is no directory"), std::string::npos) << missing.output;

    ToolRun created = Tool("create " + Quote(dir.File("yeni/alt")) + " t --field A:string:5");
    EXPECT_EQ(created.status, 0) << created.output;
    EXPECT_TRUE(std::filesystem::exists(dir.File("yeni/alt/t.dat")));
}

TEST_F(ZolvekToolTest, CountDumpAndLocateAFilteredView) {
    CreateGlossary();
    std::string tsv;
    for (const char* word :
        { "kalem", "Kalemler", "KAR", "kale", "ayna", "ılık", "Irmak", "ilaç", "İnci", "ka*" })
        tsv += std::string(word) + "\taçıklama\t" + std::string(word).substr(0, 1) + "\n";
    std::ofstream(dir.File("in.tsv")) << tsv;
    ASSERT_EQ(
        Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv"))).status, 0);
    std::string table = Quote(dir.Path()) + " datalar";

    struct Case {
        std::string options;
        std::string count;
    };
    for (const Case& c : std::vector<Case> {
             { "", "10\n" },
             { "--filter \"[ANAHTAR]='ka*'\" --ci", "5\n" },
             { "--filter \"[ANAHTAR]='ka*'\"", "3\n" },
             { "--filter \"[ANAHTAR]='ka*'\" --ci --no-partial", "1\n" },
             { "--filter \"[ANAHTAR]='ı*'\" --ci --index INDEXX", "2\n" },
             { "--filter \"[ANAHTAR] >= 'k' AND [ANAHTAR] < 'l'\" --index ANAHTAR", "5\n" },
         }) {
        ToolRun counted = Tool("count " + table + " " + c.options);
        EXPECT_EQ(counted.status, 0) << c.options;
        EXPECT_EQ(counted.output, c.count) << c.options;
    }

    ToolRun dumped = Tool("dump " + table + " --index INDEXX --filter \"[ANAHTAR]='ka*'\" --ci");
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    EXPECT_EQ(dumped.output,
        "ka*\taçıklama\tk\n"
        "kale\taçıklama\tk\n"
        "kalem\taçıklama\tk\n"
        "Kalemler\taçıklama\tK\n"
        "KAR\taçıklama\tK\n");

    ToolRun located = Tool("locate " + table + " ANAHTAR=KALE --partial --ci");
    EXPECT_EQ(located.status, 0);
    EXPECT_EQ(located.output, "kale\taçıklama\tk\n");
    located = Tool("locate " + table + " ANAHTAR=i --partial --ci");
    EXPECT_EQ(located.output, "ilaç\taçıklama\ti\n");
    located = Tool("locate " + table + " INDEX=K ANAHTAR=kalemle --partial --ci");
    EXPECT_EQ(located.output, "Kalemler\taçıklama\tK\n");
    located = Tool("locate " + table + " ANAHTAR=Kal --partial");
    EXPECT_EQ(located.output, "Kalemler\taçıklama\tK\n");
    ToolRun missing = Tool("locate " + table + " ANAHTAR=yok --partial --ci");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.output, "");

    ToolRun refused = Tool("count " + table + " --filter \"[ANAHTAR] = 'abc\"");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
        "ZOLVEK Engine Error # 10051 Filter error for the table 'datalar' - Missing ' in "
        "filter expression at line 1, column 13\n");
    ToolRun unknown = Tool("dump " + table + " --filter \"[YOK] = 1\"");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(
        unknown.output.find("Expected column name but instead found [YOK]"), std::string::npos)
        << unknown.output;
}

// Every command that reads a table takes the password of an encrypted one, and refuses the
// table without it.
TEST_F(ZolvekToolTest, EncryptedTablesAnswerOnlyWithTheirPassword) {
    ToolRun created
        = Tool("create " + Quote(dir.Path()) + " datalar --glossary --password \"gizli söz\"");
    ASSERT_EQ(created.status, 0) << created.output;
    std::ofstream(dir.File("in.tsv")) << "kalem\tyazı aracı\tk\nkale\tsur\tk\nayna\tcam\ta\n";
    std::string table = Quote(dir.Path()) + " datalar";
    const std::string password = " --password \"gizli söz\"";
    ASSERT_EQ(Tool("import " + table + " " + Quote(dir.File("in.tsv")) + password).status, 0);

    ToolRun counted = Tool("count " + table + " --filter \"[ANAHTAR]='kal*'\"" + password);
    EXPECT_EQ(counted.status, 0) << counted.output;
    EXPECT_EQ(counted.output, "2\n");
    ToolRun located = Tool("locate " + table + " ANAHTAR=ay --partial" + password);
    EXPECT_EQ(located.output, "ayna\tcam\ta\n");
    ToolRun dumped
        = Tool("dump " + table + " --index INDEXX --filter \"[ANAHTAR]='kal*'\"" + password);
    EXPECT_EQ(dumped.output, "kale\tsur\tk\nkalem\tyazı aracı\tk\n");

    for (const std::string& command :
        { "count " + table, "locate " + table + " ANAHTAR=ay --partial", "dump " + table,
            "count " + table + " --password yanlış" }) {
        ToolRun refused = Tool(command);
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_NE(refused.output.find("# 10498 "), std::string::npos)
            << command << ": " << refused.output;
    }
}

TEST_F(ZolvekToolTest, VerifyReportsADamagedIndex) {
    CreateGlossary();
    std::string tsv;
    for (int i = 0; i < 200; ++i)
        tsv += "kelime" + std::to_string(i) + "\taçıklama " + std::to_string(i) + "\tk\n";
    std::ofstream(dir.File("in.tsv")) << tsv;
    ASSERT_EQ(
        Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv"))).status, 0);
    // Swap two keys' record numbers in the first page of the index file.
    std::fstream index(dir.File("datalar.idx"), std::ios::in | std::ios::out | std::ios::binary);
    index.seekp(25088 + 13 + 5);
    index.put(char(0x7F));
    index.close();
    ToolRun verified = Tool("verify " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(verified.status, 1) << verified.output;
    EXPECT_FALSE(verified.output.empty());
}

// The bytes of a dump that a terminal takes for commands: every control character but the tab
// and line feed that separate fields and records (C0, DEL, and the C1 controls that bytes 0x81,
// 0x8D to 0x90, 0x9D and 0x9E of Windows-1254 stand for, as UTF-8).
std::vector<std::string> TerminalControls(const std::string& output) {
    std::vector<std::string> found;
    for (size_t i = 0; i < output.size(); ++i) {
        const auto byte = uint8_t(output[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F)
            found.push_back("byte " + std::to_string(byte) + " at " + std::to_string(i));
        if (byte == 0xC2 && i + 1 < output.size() && uint8_t(output[i + 1]) >= 0x80
            && uint8_t(output[i + 1]) <= 0x9F)
            found.push_back("C1 control " + std::to_string(uint8_t(output[i + 1])) + " at "
                + std::to_string(i));
    }
    return found;
}

// dump writes every control character of a value as an escape, so that a key word with an
// escape sequence cannot clear or retitle the terminal; import reads the escapes back to the
// same bytes, so that the dump of a table imported from a dump is the same dump.
TEST_F(ZolvekToolTest, DumpEscapesControlCharactersAndImportReadsThemBack) {
    CreateGlossary();
    // Raw control characters in the TSV itself (import takes bytes other than its escapes as
    // they are), among them ESC [2J, OSC as C1 (Windows-1254 0x9D) and a NUL inside a memo.
    const std::string raw = std::string("ekran\x1b[2J\x1b]0;ba\xC5\x9Fl\xC4\xB1k\x07\tsil\x7F ")
        + std::string("\x00", 1) + "son\x01\x1f\xC2\x9D\xC2\x90\xC2\x81\te\n"
        + "d\xC3\xBCz\tsat\xC4\xB1r\\r\\nsekme\\t\x0b\x0c\tm\n";
    std::ofstream(dir.File("raw.tsv"), std::ios::binary) << raw;
    ToolRun imported
        = Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("raw.tsv")));
    ASSERT_EQ(imported.status, 0) << imported.output;

    ToolRun dumped = Tool("dump " + Quote(dir.Path()) + " datalar");
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    EXPECT_EQ(TerminalControls(dumped.output), std::vector<std::string>()) << dumped.output;
    EXPECT_EQ(dumped.output,
        "ekran\\x1b[2J\\x1b]0;başlık\\x07\tsil\\x7f \\x00son\\x01\\x1f\\x9d\\x90\\x81\te\n"
        "düz\tsatır\\r\\nsekme\\t\\x0b\\x0c\tm\n");
    ToolRun located = Tool("locate " + Quote(dir.Path()) + " datalar ANAHTAR=ekran --partial");
    EXPECT_EQ(located.status, 0) << located.output;
    EXPECT_EQ(TerminalControls(located.output), std::vector<std::string>()) << located.output;

    // The dump imported into a second table dumps the same; so does a hand-written escape.
    ScratchDir second;
    ASSERT_EQ(Tool("create " + Quote(second.Path()) + " datalar --glossary").status, 0);
    std::ofstream(dir.File("dump.tsv"), std::ios::binary)
        << dumped.output << "el\\x1B\\x41\\x5c\\x00\tbüyük X: \\x58\te\n";
    ToolRun again
        = Tool("import " + Quote(second.Path()) + " datalar " + Quote(dir.File("dump.tsv")));
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(Tool("dump " + Quote(second.Path()) + " datalar").output,
        dumped.output + "el\\x1bA\\\\\tbüyük X: X\te\n");
    EXPECT_EQ(Tool("verify " + Quote(second.Path()) + " datalar").status, 0);

    // An escape that is not one is refused with its line.
    for (const char* bad : { "a\\x1\tb\tc\n", "a\\xZZ\tb\tc\n", "a\\x\tb\tc\n" }) {
        std::ofstream(dir.File("bad.tsv"), std::ios::binary | std::ios::trunc) << bad;
        ToolRun refused
            = Tool("import " + Quote(second.Path()) + " datalar " + Quote(dir.File("bad.tsv")));
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_NE(refused.output.find("line 1: "), std::string::npos) << refused.output;
    }
}

// info writes names as JSON strings in which no control character is left raw either.
TEST_F(ZolvekToolTest, InfoEscapesControlCharactersInNames) {
    ToolRun created = Tool("create " + Quote(dir.Path()) + " datalar --field '"
        + std::string("A\x1b[2JB\x7f"
                      "C\xC2\x9D")
        + ":string:5'");
    ASSERT_EQ(created.status, 0) << created.output;
    ToolRun info = Tool("info " + Quote(dir.Path()) + " datalar");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(TerminalControls(info.output), std::vector<std::string>()) << info.output;
    EXPECT_NE(info.output.find("\"name\": \"A\\u001b[2JB\\u007fC\\u009d\""), std::string::npos)
        << info.output;
}

// repair puts a damaged index right and lists the records it could not keep in its report.
TEST_F(ZolvekToolTest, RepairLeavesATableThatVerifiesAndListsWhatItDropped) {
    CreateGlossary();
    std::string tsv;
    for (int i = 0; i < 50; ++i)
        tsv += "kelime" + std::to_string(i) + "\taçıklama " + std::to_string(i) + "\tk\n";
    std::ofstream(dir.File("in.tsv")) << tsv;
    ASSERT_EQ(
        Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv"))).status, 0);
    {
        std::fstream index(
            dir.File("datalar.idx"), std::ios::in | std::ios::out | std::ios::binary);
        index.seekp(25088 + 13 + 5);
        index.put(char(0x7F));
    }
    EXPECT_EQ(Tool("verify " + Quote(dir.Path()) + " datalar").status, 1);
    ToolRun repaired = Tool("repair " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("kept 50 records"), std::string::npos) << repaired.output;
    EXPECT_EQ(Tool("verify " + Quote(dir.Path()) + " datalar").status, 0);

    // The word of record 3 changed behind its hash: the record is not kept, and is named.
    {
        std::fstream data(dir.File("datalar.dat"), std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(512 + 3 * 768 + 2 * 216 + 25 + 1);
        data.put('X');
    }
    repaired = Tool("repair " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(repaired.status, 3) << repaired.output;
    std::ifstream report(dir.File("datalar.repair.txt"));
    std::string line;
    std::getline(report, line);
    EXPECT_EQ(line.rfind("record 3: its values do not match its RecordHash", 0), 0u) << line;
    EXPECT_NE(line.find("ANAHTAR=Xelime2"), std::string::npos) << line;
    EXPECT_EQ(Tool("verify " + Quote(dir.Path()) + " datalar").status, 0);
    std::string dumped = Tool("dump " + Quote(dir.Path()) + " datalar").output;
    EXPECT_EQ(std::count(dumped.begin(), dumped.end(), '\n'), 49);
    EXPECT_EQ(dumped.find("elime2\t"), std::string::npos);
}

// A glossary of `count` words "kelimeN" with an explanation each, imported through the tool.
void ImportWords(const ScratchDir& dir, int count) {
    std::string tsv;
    for (int i = 0; i < count; ++i)
        tsv += "kelime" + std::to_string(i) + "\taçıklama " + std::to_string(i) + "\tk\n";
    std::ofstream(dir.File("in.tsv")) << tsv;
    ASSERT_EQ(
        Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv"))).status, 0);
}

// Whether the table's journal holds a valid header (a change is being written, or was left).
bool JournalLive(const ScratchDir& dir) {
    std::ifstream in(dir.File("datalar.jnl"), std::ios::binary);
    char magic[8] = {};
    return in.read(magic, sizeof magic) && std::string(magic, sizeof magic) == "ZOLVEKJR";
}

// `zolvek import --exclusive` of a large file, killed from outside (SIGKILL) once it has
// written to the table's files in the middle of the load: the next tool finds the table as it
// was before the import, empty or with its words, verifying clean.
TEST_F(ZolvekToolTest, AnExclusiveImportKilledPartWayLeavesTheTableAsBefore) {
    // The new words fall between the old ones all over the index, so that the load overwrites
    // the old index pages (and the cache, too small for them all, writes them in the middle).
    std::string tsv;
    for (int i = 0; i < 20000; ++i)
        tsv += "kelime" + std::to_string(i * 7 % 3000) + "x" + std::to_string(i) + "\t"
            + std::string(size_t(i * 7 % 900), 'a') + "\tk\n";
    std::ofstream(dir.File("bulk.tsv")) << tsv;
    for (bool empty : { true, false }) {
        SCOPED_TRACE(empty ? "empty table" : "table with words");
        for (const char* extension : { ".dat", ".idx", ".blb", ".jnl" })
            std::filesystem::remove(dir.File(std::string("datalar") + extension));
        CreateGlossary();
        if (!empty)
            ImportWords(dir, 3000);
        std::string before = Tool("dump " + Quote(dir.Path()) + " datalar").output;
        uintmax_t size_before = std::filesystem::file_size(dir.File("datalar.dat"));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(ZOLVEK_TOOL, ZOLVEK_TOOL, "import", dir.Path().c_str(), "datalar",
                dir.File("bulk.tsv").c_str(), "--exclusive", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Killed once the load has begun writing the table (its journal live, the data file
        // grown), well before its end.
        bool caught = false;
        for (int i = 0; i < 60000 && !caught; ++i) {
            std::error_code error;
            caught = JournalLive(dir)
                && std::filesystem::file_size(dir.File("datalar.dat"), error) > size_before + 65536;
            if (!caught)
                usleep(500);
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(caught) << "the import never wrote the table part way";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";
        ASSERT_TRUE(JournalLive(dir));
        ToolRun verified = Tool("verify " + Quote(dir.Path()) + " datalar");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_FALSE(JournalLive(dir));
        EXPECT_TRUE(Tool("dump " + Quote(dir.Path()) + " datalar").output == before);
        EXPECT_EQ(Tool("count " + Quote(dir.Path()) + " datalar").output, empty ? "0\n" : "3000\n");
    }
}

void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Without its index file a table is refused by every command that reads it, naming the file
// and writing nothing; repair makes the index file again, with the glossary's sort orders.
TEST_F(ZolvekToolTest, AMissingIndexFileIsNamedAndOnlyRepairMakesItAgain) {
    CreateGlossary();
    ImportWords(dir, 30);
    std::string table = Quote(dir.Path()) + " datalar";
    const std::vector<std::string> readers = { "verify " + table, "info " + table, "count " + table,
        "dump " + table + " --index INDEXX --filter \"[ANAHTAR]='kelime1*'\"",
        "locate " + table + " ANAHTAR=kelime1" };
    // On a whole table the commands that read write nothing either.
    std::vector<uint8_t> index = FileBytes(dir.File("datalar.idx"));
    std::vector<uint8_t> data = FileBytes(dir.File("datalar.dat"));
    std::vector<uint8_t> blobs = FileBytes(dir.File("datalar.blb"));
    for (const std::string& command : readers) {
        EXPECT_EQ(Tool(command).status, 0) << command;
        EXPECT_EQ(FileBytes(dir.File("datalar.idx")), index) << command;
        EXPECT_EQ(FileBytes(dir.File("datalar.dat")), data) << command;
        EXPECT_EQ(FileBytes(dir.File("datalar.blb")), blobs) << command;
    }
    std::filesystem::remove(dir.File("datalar.idx"));
    for (const std::string& command : readers) {
        ToolRun refused = Tool(command);
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_NE(
            refused.output.find(
                "ZOLVEK Engine Error # 11010 Table or backup file 'datalar.idx' does not exist"),
            std::string::npos)
            << command << ": " << refused.output;
        EXPECT_NE(refused.output.find("zolvek repair makes it again"), std::string::npos)
            << refused.output;
        EXPECT_FALSE(std::filesystem::exists(dir.File("datalar.idx"))) << command;
        EXPECT_EQ(FileBytes(dir.File("datalar.dat")), data) << command;
        EXPECT_EQ(FileBytes(dir.File("datalar.blb")), blobs) << command;
    }
    ToolRun repaired = Tool("repair " + table);
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("kept 30 records"), std::string::npos) << repaired.output;
    EXPECT_NE(repaired.output.find("the index file datalar.idx was missing: it was made again with "
                                   "the glossary's primary and secondary indexes"),
        std::string::npos)
        << repaired.output;
    EXPECT_EQ(Tool("verify " + table).status, 0);
    EXPECT_EQ(Tool("count " + table + " --filter \"[ANAHTAR]='kelime1*'\"").output, "11\n");
    // The sort orders of the window are there again.
    EXPECT_EQ(
        Tool("dump " + table + " --index INDEXX --filter \"[ANAHTAR]='kelime1*'\"").status, 0);
    EXPECT_EQ(Tool("dump " + table + " --index ANAHTAR").status, 0);
}

// Filtered counts come from the records that match, not from the header's RecordCount: a
// damaged count within the slots changes no filtered answer; one above them is refused.
TEST_F(ZolvekToolTest, ADamagedRecordCountDecidesNoFilteredAnswer) {
    CreateGlossary();
    ImportWords(dir, 200);
    std::string table = Quote(dir.Path()) + " datalar";
    PatchFile(dir.File("datalar.dat"), 41, { 0, 0, 0, 0 });
    for (const std::string& options : { std::string("--filter \"[ANAHTAR]='kelime1*'\""),
             std::string("--filter \"[ANAHTAR]='kelime1*'\" --ci --index INDEXX"),
             std::string("--filter \"[ANAHTAR] >= 'kelime1' AND [ANAHTAR] < 'kelime2'\"") }) {
        ToolRun counted = Tool("count " + table + " " + options);
        EXPECT_EQ(counted.status, 0) << options << ": " << counted.output;
        EXPECT_EQ(counted.output, "111\n") << options;
        std::string dumped = Tool("dump " + table + " " + options).output;
        EXPECT_EQ(std::count(dumped.begin(), dumped.end(), '\n'), 111) << options;
    }
    PatchFile(dir.File("datalar.dat"), 41, { 0x2C, 0x01, 0, 0 }); // 300 of 200 slots
    ToolRun refused = Tool("count " + table + " --filter \"[ANAHTAR]='kelime1*'\"");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("ZOLVEK Engine Error # 8961"), std::string::npos)
        << refused.output;
    EXPECT_EQ(Tool("repair " + table).status, 0);
    EXPECT_EQ(Tool("count " + table).output, "200\n");
}

// A lock file whose table registry is damaged: the engine's message, then plain words saying
// what to do.
TEST_F(ZolvekToolTest, ADamagedLockFileIsNamedWithWhatToDo) {
    CreateGlossary();
    ImportWords(dir, 3);
    std::string lock_file = dir.File("zolvek.lck");
    PatchFile(lock_file, 0, { 9, 0, 0, 0, 0xE8, 0x03, 0, 0 }); // 1000 bytes of names, none there
    std::filesystem::resize_file(lock_file, 12);
    ToolRun refused = Tool("count " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("ZOLVEK Engine Error # 10221 Cannot read lock the lock file"),
        std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("zolvek: the lock file " + lock_file
                  + " is damaged; it may be deleted when no program uses the directory"),
        std::string::npos)
        << refused.output;
    std::filesystem::remove(lock_file);
    EXPECT_EQ(Tool("count " + Quote(dir.Path()) + " datalar").output, "3\n");
}

TEST_F(ZolvekToolTest, AMissingBlobFileIsNamed) {
    CreateGlossary();
    ImportWords(dir, 3);
    std::filesystem::remove(dir.File("datalar.blb"));
    ToolRun refused = Tool("dump " + Quote(dir.Path()) + " datalar");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
        "ZOLVEK Engine Error # 11010 Table or backup file 'datalar.blb' does not exist\n");
}

// Repair lists a record it kept only after setting its status byte back, and exits 3 so that
// the list is looked at.
TEST_F(ZolvekToolTest, RepairListsWhatItKeptAfterAChange) {
    CreateGlossary();
    ImportWords(dir, 20);
    std::string table = Quote(dir.Path()) + " datalar";
    PatchFile(dir.File("datalar.dat"), 512 + 3 * 768 + 4 * 216, { 1 }); // record 5 "deleted"
    ToolRun verified = Tool("verify " + table);
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("record 5: its status reads deleted"), std::string::npos)
        << verified.output;
    ToolRun repaired = Tool("repair " + table);
    EXPECT_EQ(repaired.status, 3) << repaired.output;
    EXPECT_NE(repaired.output.find("kept 20 records"), std::string::npos) << repaired.output;
    std::ifstream report(dir.File("datalar.repair.txt"));
    std::string line;
    std::getline(report, line);
    EXPECT_EQ(line.find("kept after a change: record 5: its status read deleted"), 0u) << line;
    EXPECT_NE(line.find("ANAHTAR=kelime4"), std::string::npos) << line;
    EXPECT_EQ(Tool("verify " + table).status, 0);
    EXPECT_EQ(Tool("count " + table).output, "20\n");
}

// A damaged BlobBlockSize is refused by every command, repair included, and the files stay as
// they were; a data file cut short is repaired with exit 3 and the lost records named.
TEST_F(ZolvekToolTest, ABlockSizeTheBlobFileContradictsIsRefusedAndACutFileNamed) {
    CreateGlossary();
    std::string tsv;
    for (int i = 0; i < 40; ++i)
        tsv += "kelime" + std::to_string(i) + "\t" + std::string(700 + i, 'a') + "\tk\n";
    std::ofstream(dir.File("in.tsv")) << tsv;
    ASSERT_EQ(
        Tool("import " + Quote(dir.Path()) + " datalar " + Quote(dir.File("in.tsv"))).status, 0);
    std::string table = Quote(dir.Path()) + " datalar";
    std::vector<uint8_t> pristine = FileBytes(dir.File("datalar.dat"));
    PatchFile(dir.File("datalar.dat"), 51, { 0, 4, 0, 0 }); // 1024 for 512
    std::vector<uint8_t> data = FileBytes(dir.File("datalar.dat"));
    std::vector<uint8_t> blobs = FileBytes(dir.File("datalar.blb"));
    for (const std::string& command : { "verify " + table, "dump " + table, "repair " + table }) {
        ToolRun refused = Tool(command);
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_NE(refused.output.find("ZOLVEK Engine Error # 8961 Header information corrupt in "
                                      "the table 'datalar'"),
            std::string::npos)
            << command << ": " << refused.output;
        EXPECT_EQ(FileBytes(dir.File("datalar.dat")), data) << command;
        EXPECT_EQ(FileBytes(dir.File("datalar.blb")), blobs) << command;
    }

    {
        std::ofstream out(dir.File("datalar.dat"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pristine.data()),
            std::streamsize(pristine.size()) - 30 * 216);
    }
    ToolRun repaired = Tool("repair " + table);
    EXPECT_EQ(repaired.status, 3) << repaired.output;
    EXPECT_NE(repaired.output.find("kept 10 records"), std::string::npos) << repaired.output;
    EXPECT_NE(repaired.output.find("records 11 to 40: the data file ends after record slot 10 "
                                   "where its header counted 40; 30 of the 40 records the header "
                                   "counted are gone with its end"),
        std::string::npos)
        << repaired.output;
    EXPECT_EQ(Tool("verify " + table).status, 0);
    EXPECT_EQ(Tool("count " + table).output, "10\n");
}

} // namespace
} // namespace zolvek
