// zolvek import-dictd end to end: hand-made dictd files, plain and dictzip'd.
#include "support/dictd_files.h"
#include "support/test_support.h"
#include "tool_runner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <vector>

namespace zolvek {
namespace {

using testing::Quote;
using testing::ScratchDir;
using testing::Tool;
using testing::ToolRun;

class ImportDictdTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string index;
    std::string dict;

    void Entry(const std::string& headword, const std::string& definition) {
        index += testing::DictdIndexLine(headword, dict.size(), definition.size());
        dict += definition;
    }

    void WriteFiles(bool compressed) {
        std::ofstream(dir.File("d.index"), std::ios::binary) << index;
        if (!compressed) {
            std::ofstream(dir.File("d.dict"), std::ios::binary) << dict;
            return;
        }
        ASSERT_TRUE(testing::WriteDictzip(dir.File("d.dict.dz"), dict));
    }

    ToolRun Import(const std::string& dict_file) {
        ToolRun created = Tool("create " + Quote(dir.File("db")) + " datalar --glossary");
        EXPECT_EQ(created.status, 0) << created.output;
        return Tool("import-dictd " + Quote(dir.File("db")) + " datalar "
            + Quote(dir.File("d.index")) + " " + Quote(dir.File(dict_file)));
    }

    void HandMadeEntries() {
        Entry("00-database-info", "This dictionary was made by hand.\n");
        Entry("00databaseurl", "nowhere\n");
        Entry("ağaç", "ağaç /aːaʧ/\ntree\n");
        Entry("çiçek", "çiçek /ʧitʃek/\n1. flower\n2. blossom\n\n");
        Entry("Işık", "light\n");
        Entry("ağaç", "timber\n");
        Entry("kalem", "pen, 中, 😀, ń\n");
    }
};

// The definitions as they should come out of dump: UTF-8, line breaks escaped.
const char* kExpected = "ağaç\tağaç /a:aç/\\ntree\\n\\ntimber\ta\n"
                        "çiçek\tçiçek /çiçek/\\n1. flower\\n2. blossom\tç\n"
                        "Işık\tlight\tI\n"
                        "kalem\tpen, zhong, ?, n\tk\n";

TEST_F(ImportDictdTest, ImportsHandMadeEntriesExactly) {
    HandMadeEntries();
    WriteFiles(false);
    ToolRun imported = Import("d.dict");
    ASSERT_EQ(imported.status, 0) << imported.output;
    // Not a terminal: no progress bar, just the count.
    EXPECT_EQ(imported.output, "imported 4 records\n");
    ToolRun dumped = Tool("dump " + Quote(dir.File("db")) + " datalar");
    EXPECT_EQ(dumped.output, kExpected);
    EXPECT_EQ(Tool("verify " + Quote(dir.File("db")) + " datalar").status, 0);
}

// The tool's output when its output and error streams are a terminal: it runs on a
// pseudo-terminal of Python's pty module, whose line discipline writes each line break as CR LF.
ToolRun ToolOnTerminal(const std::string& arguments) {
    const std::string command = "python3 -c \"import os, pty, sys; "
                                "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))\" "
        + Quote(ZOLVEK_TOOL) + " " + arguments + " < /dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return ToolRun { -1, "cannot run python3" };
    std::string output;
    std::array<char, 4096> chunk;
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), n);
    const int status = pclose(pipe);
    return ToolRun { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

TEST_F(ImportDictdTest, DrawsAProgressBarOnATerminal) {
    constexpr size_t kEntries = 2000;
    for (size_t n = 0; n < kEntries; ++n) {
        char headword[32];
        std::snprintf(headword, sizeof headword, "kelime%04zu", n);
        Entry(headword, "anlam " + std::to_string(n) + "\n");
    }
    WriteFiles(false);
    ToolRun created = Tool("create " + Quote(dir.File("db")) + " datalar --glossary");
    ASSERT_EQ(created.status, 0) << created.output;
    ToolRun imported = ToolOnTerminal("import-dictd " + Quote(dir.File("db")) + " datalar "
        + Quote(dir.File("d.index")) + " " + Quote(dir.File("d.dict")));
    ASSERT_EQ(imported.status, 0) << imported.output;
    std::string output;
    for (size_t i = 0; i < imported.output.size(); ++i) {
        if (imported.output.compare(i, 2, "\r\n") == 0)
            continue; // the terminal's CR before LF
        output += imported.output[i];
    }
    // The bar is drawn over itself, each frame after a CR; the last one stays, and the count
    // follows on a line of its own.
    const std::string last = "[" + std::string(40, '#') + "] 100%  2000/2000\n";
    const std::string count = "imported 2000 records\n";
    ASSERT_GE(output.size(), last.size() + count.size()) << output;
    EXPECT_EQ(output.substr(output.size() - last.size() - count.size()), last + count) << output;
    ASSERT_EQ(output.front(), '\r') << output;
    std::vector<std::string> frames;
    std::istringstream drawn(output.substr(1, output.size() - 1 - count.size() - 1));
    for (std::string frame; std::getline(drawn, frame, '\r');)
        frames.push_back(frame);
    // At least one frame a percent, each with the bar and the figures of its count, counts
    // rising.
    EXPECT_GE(frames.size(), 101u);
    size_t previous = 0;
    for (const std::string& frame : frames) {
        const size_t figures = frame.find("%  ");
        ASSERT_NE(figures, std::string::npos) << frame;
        const size_t done = std::strtoul(frame.c_str() + figures + 3, nullptr, 10);
        ASSERT_GT(done, previous) << frame;
        previous = done;
        char expected[96];
        std::snprintf(expected, sizeof expected, "[%s%s] %3zu%%  %zu/2000",
            std::string(done * 40 / kEntries, '#').c_str(),
            std::string(40 - done * 40 / kEntries, '-').c_str(), done * 100 / kEntries, done);
        EXPECT_EQ(frame, expected);
    }
    EXPECT_EQ(previous, kEntries);
    // Half way is drawn as the percent turns 50.
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                  "[" + std::string(20, '#') + std::string(20, '-') + "]  50%  1000/2000"),
        frames.end());
    EXPECT_EQ(Tool("count " + Quote(dir.File("db")) + " datalar").output, "2000\n");
}

TEST_F(ImportDictdTest, ReadsDictzipFiles) {
    HandMadeEntries();
    WriteFiles(true);
    ToolRun imported = Import("d.dict.dz");
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_EQ(Tool("dump " + Quote(dir.File("db")) + " datalar").output, kExpected);
}

// A dictzip file cut anywhere (in its data, in its checksum, in its header) is refused as a
// whole: nothing of it goes into the table, and the tool says why.
TEST_F(ImportDictdTest, RefusesADictzipFileThatIsCutShort) {
    HandMadeEntries();
    WriteFiles(true);
    std::ifstream whole_file(dir.File("d.dict.dz"), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(whole_file)), {});
    ASSERT_GT(whole.size(), 40u);
    for (size_t cut : { whole.size() - 1, whole.size() - 4, whole.size() - 8, whole.size() - 9,
             whole.size() / 2, size_t(12), size_t(5) }) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        std::ofstream(dir.File("cut.dict.dz"), std::ios::binary | std::ios::trunc)
            << whole.substr(0, cut);
        ScratchDir db;
        ASSERT_EQ(Tool("create " + Quote(db.Path()) + " datalar --glossary").status, 0);
        ToolRun run = Tool("import-dictd " + Quote(db.Path()) + " datalar "
            + Quote(dir.File("d.index")) + " " + Quote(dir.File("cut.dict.dz")));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("cut.dict.dz is cut short"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(" records"), std::string::npos) << run.output;
        EXPECT_EQ(Tool("count " + Quote(db.Path()) + " datalar").output, "0\n");
    }
}

// A headword that leaves no key word (a NUL first, only blanks, only a mark the code page cannot
// hold) is skipped, and named, while the rest goes in.
TEST_F(ImportDictdTest, SkipsHeadwordsThatLeaveNoKeyWord) {
    Entry(std::string("\0gizli", 6), "secret\n");
    Entry("ev", "house\n");
    Entry(std::string(" \0x", 3), "x\n");
    Entry("   ", "blanks\n");
    Entry("\xCC\x81", "a lone combining acute\n");
    WriteFiles(false);
    ToolRun imported = Import("d.dict");
    ASSERT_EQ(imported.status, 0) << imported.output;
    for (const char* line : { "index line 1:", "index line 3:", "index line 4:", "index line 5:" })
        EXPECT_NE(imported.output.find(std::string(line) + " no key word is left of the headword"),
            std::string::npos)
            << line << "\n"
            << imported.output;
    EXPECT_EQ(imported.output.find("index line 2:"), std::string::npos) << imported.output;
    EXPECT_NE(imported.output.find("imported 1 records\n"), std::string::npos) << imported.output;
    EXPECT_EQ(Tool("dump " + Quote(dir.File("db")) + " datalar").output, "ev\thouse\te\n");
    EXPECT_EQ(Tool("verify " + Quote(dir.File("db")) + " datalar").status, 0);
}

// Headwords that become one key word only in the table (after the conversion to Windows-1254,
// the cut at 175 bytes, or the blanks the engine drops at the end) are one headword that occurs
// more than once: one record, the definitions in index order with an empty line between them.
TEST_F(ImportDictdTest, MergesHeadwordsThatBecomeOneKeyWord) {
    const std::string long_word(175, 'u');
    Entry("kel\xC9\x99", "schwa\n"); // kelə: ə becomes e
    Entry(long_word + "x", "first long\n");
    Entry("ev ", "trailing blank\n");
    Entry("kele", "plain e\n");
    Entry("s\xCC\xA7i\xCC\x87", "decomposed\n"); // s + cedilla, i + dot: şi after composition
    Entry(long_word + "yz", "second long\n");
    Entry("ev", "house\n");
    Entry("\xC5\x9Fi", "composed\n"); // şi
    WriteFiles(false);
    ToolRun imported = Import("d.dict");
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_NE(imported.output.find("imported 4 records\n"), std::string::npos) << imported.output;
    for (const char* line : { "index line 4:", "index line 6:", "index line 7:", "index line 8:" })
        EXPECT_NE(
            imported.output.find(std::string(line) + " the headword is the key word of index line"),
            std::string::npos)
            << line << "\n"
            << imported.output;
    EXPECT_EQ(Tool("dump " + Quote(dir.File("db")) + " datalar").output,
        "kele\tschwa\\n\\nplain e\tk\n" + long_word + "\tfirst long\\n\\nsecond long\tu\n"
            + "ev\ttrailing blank\\n\\nhouse\te\n" + "şi\tdecomposed\\n\\ncomposed\tş\n");
    EXPECT_EQ(Tool("verify " + Quote(dir.File("db")) + " datalar").status, 0);
}

TEST_F(ImportDictdTest, RefusesDamagedIndexes) {
    struct Case {
        const char* index;
        const char* message;
    } cases[] = {
        { "kalem\tA\tZZZZ\n", "index line 1: the definition lies beyond the end" },
        { "kalem\tA\n", "index line 1: expected headword, offset and length" },
        { "ev\tA\tB\nkalem\tA\tB!\n", "index line 2: bad number B!" },
    };
    dict = "pen\n";
    std::ofstream(dir.File("d.dict"), std::ios::binary) << dict;
    for (const Case& c : cases) {
        std::ofstream(dir.File("d.index"), std::ios::binary) << c.index;
        ScratchDir db;
        ToolRun run = Tool("import-dictd " + Quote(db.Path()) + " datalar "
            + Quote(dir.File("d.index")) + " " + Quote(dir.File("d.dict")));
        EXPECT_EQ(run.status, 1) << c.index;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    ToolRun missing = Tool("import-dictd " + Quote(dir.Path()) + " datalar "
        + Quote(dir.File("d.index")) + " " + Quote(dir.File("none.dict")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot read"), std::string::npos) << missing.output;
    EXPECT_EQ(Tool("import-dictd " + Quote(dir.Path()) + " datalar").status, 2);
}

} // namespace
} // namespace zolvek
