// What the journal and reliability tests share: the glossary's words and explanations as
// another process reads them, and the changes they make to a word found through INDEXX.
#pragma once

#include "cursor_fixture.h"

#include "db/cursor/table_verifier.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zolvek::testing {

using Contents = std::map<std::string, std::string>;

// The table as another process sees it, through an engine of its own; verified clean first
// (`where` names the case in a failure).
inline Contents ReadContents(const std::string& path, const std::string& where = "") {
    TDataEngine engine;
    engine.StartEngine();
    GlossaryCursor g(*engine.CreateSession()->OpenDirectory("okuyucu", path, false));
    EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {}) << where;
    Contents contents;
    g.cursor.MoveFirst();
    while (g.cursor.ReadNext(g.record.data()) == 0)
        contents[g.Word(g.record)] = g.Explanation(g.record);
    return contents;
}

// Puts the cursor on `word` of the INDEXX order; false when it is not there.
inline bool Find(GlossaryCursor& g, const std::string& word) {
    g.cursor.SelectIndex("INDEXX");
    std::vector<uint8_t> image(g.cursor.RecordSize(), 0);
    g.cursor.WriteFieldValue(
        kWord, image.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
    std::vector<uint8_t> key(g.cursor.ActiveKeys().KeyLength());
    g.cursor.ActiveKeys().BuildKey(image.data(), key.data());
    g.cursor.SeekKey(key.data(), true, false, g.cursor.ActiveKeys().KeyFieldsLength(1));
    return g.cursor.ReadCurrent(g.record.data()) == 0 && g.Word(g.record) == word;
}

inline void SetExplanation(GlossaryCursor& g, const std::string& word, const std::string& text) {
    if (!Find(g, word))
        throw std::runtime_error("no " + word);
    std::string word_copy = word;
    g.Modify(word_copy, &text);
}

inline void Remove(GlossaryCursor& g, const std::string& word) {
    if (!Find(g, word))
        throw std::runtime_error("no " + word);
    g.DeleteCurrent();
}

} // namespace zolvek::testing
