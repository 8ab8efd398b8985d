// The settings that the glossary gives the engine component before the engine starts: a record
// cache for ordinary reads (the rows on show, the records a search names, the scans of the
// word services' builds). No search mode reads every record on a key any more: the advanced
// search takes the answer of the lexicon's index of the key words, the search inside
// explanations the answer of its own index, unread.
// Thread-safety: call once, on the UI thread, before any table is opened.
#pragma once

#include <cstdint>

namespace zolvek {
class TZOLVEKEngine;
}

namespace zendo {

// 4 MiB and 32,768 records at most; a table uses only what it holds.
inline constexpr int32_t kRecordCacheBytes = 4 * 1024 * 1024;
inline constexpr int32_t kRecordCacheCount = 32 * 1024;

// Requires: the engine is not active yet.
void ConfigureEngine(zolvek::TZOLVEKEngine& engine);

} // namespace zendo
