#include "lexicon/lexicon.h"

#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/table.h"
#include "lexicon/build_cancel.h"
#include "lexicon/explanation_file.h"
#include "lexicon/glossary_source.h"

#include <algorithm>
#include <chrono>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdexcept>
#include <system_error>

namespace zendo::lexicon {

namespace {

// The builds free what they held meanwhile (the words of every record, the key words' list) in
// the workers' heaps, where it would stay resident: it goes back to the system.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

template <typename T> bool Finished(const std::future<T>& future) {
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

struct TLexicon::TKeyPart {
    std::unique_ptr<TStemmer> stemmer; // null without the dictionary
    std::string stemmer_error;
    TKeyWordIndex key_words;
    TKeyWordSearch key_search;
    uint32_t change_count = 0;
};

struct TLexicon::TTextPart {
    TExplanationIndex explanations;
    uint32_t change_count = 0;
    bool from_file = false;
    // Built, and the file beside the table being written from it: its outcome. The part waits
    // for the write when it goes.
    std::future<bool> saving;
    bool saved = false; // what `saving` told
};

TLexicon::TLexicon(zolvek::TDataDirectory& directory, TLexiconOptions options)
    : directory_(directory)
    , options_(std::move(options))
    , keys_(std::make_unique<TGlossaryKeys>(directory, options_.table_name)) {
    Rebuild();
}

TLexicon::~TLexicon() {
    cancel_ = true;
    if (building_keys_.valid())
        building_keys_.wait();
    if (building_text_.valid())
        building_text_.wait();
}

void TLexicon::Rebuild() {
    cancel_ = false;
    // The workers get the engine and the path, nothing of the window's session.
    if (!building_keys_.valid()) {
        keys_failed_ = false;
        building_keys_ = std::async(std::launch::async, &TLexicon::BuildKeyPart,
            &directory_.Engine(), directory_.Path(), options_, &cancel_);
    }
    if (!building_text_.valid()) {
        text_failed_ = false;
        building_text_ = std::async(std::launch::async, &TLexicon::BuildTextPart,
            &directory_.Engine(), directory_.Path(), options_, &cancel_);
    }
}

std::unique_ptr<TLexicon::TKeyPart> TLexicon::BuildKeyPart(zolvek::TDataEngine* engine,
    std::string path, TLexiconOptions options, const std::atomic<bool>* cancel) {
    auto part = std::make_unique<TKeyPart>();
    try {
        part->stemmer = std::make_unique<TStemmer>(options.affix_file, options.dictionary_file);
    } catch (const std::runtime_error& missing) {
        // No dictionary, no stems; "did you mean" needs only the key words.
        part->stemmer_error = missing.what();
    }
    TWorkerSession session(*engine, path, options.passwords);
    std::vector<std::string> key_words;
    part->key_search.BeginBuild();
    try {
        part->change_count = ScanGlossary(
            session.Directory(), options.table_name, false, [&](const TGlossaryRecord& record) {
                if (*cancel)
                    throw TBuildCancelled {};
                key_words.push_back(record.key_word);
                part->key_search.AddRecord(record.record, record.key_word);
            });
    } catch (const TBuildCancelled&) {
        return nullptr;
    }
    if (!part->key_search.EndBuild(cancel) || !part->key_words.Build(key_words, cancel))
        return nullptr;
    return part;
}

std::unique_ptr<TLexicon::TTextPart> TLexicon::BuildTextPart(zolvek::TDataEngine* engine,
    std::string path, TLexiconOptions options, const std::atomic<bool>* cancel) {
    auto part = std::make_unique<TTextPart>();
    TWorkerSession session(*engine, path, options.passwords);
    zolvek::TDataDirectory& directory = session.Directory();
    // The index as the file beside the table keeps it, when it was built from the table as it
    // stands: no explanation need be read. Never for an encrypted table, which has none.
    TGlossaryKeys table(directory, options.table_name);
    const TTableStamp before = table.Stamp();
    const bool keep_file
        = options.keep_explanations_file && !directory.InMemory() && !before.encrypted;
    if (keep_file) {
        std::optional<std::vector<uint8_t>> image = ReadExplanationFile(
            directory.TableFileName(options.table_name, kExplanationFileExtension));
        if (image && part->explanations.LoadFileImage(*image, before)) {
            part->change_count = before.change_count;
            part->from_file = true;
            return part;
        }
    }
    part->explanations.BeginBuild();
    try {
        part->change_count
            = ScanGlossary(directory, options.table_name, true, [&](const TGlossaryRecord& record) {
                  if (*cancel)
                      throw TBuildCancelled {};
                  part->explanations.AddRecord(record.record, record.key_word, record.explanation);
              });
    } catch (const TBuildCancelled&) {
        return nullptr;
    }
    if (!part->explanations.EndBuild(cancel))
        return nullptr;
    // Kept only when the table did not change while it was read: the stamp then tells what the
    // index holds. Written by the worker, not when the window takes the part in (only when one
    // of its services asks: a window that never asks would leave the next start to build
    // again), and on a thread of its own, so that the part is in without waiting for the disk.
    // A change made after the stamp was read leaves a file that no start trusts.
    if (keep_file && part->change_count == before.change_count && table.Stamp() == before) {
        std::vector<uint8_t> image = part->explanations.FileImage(before);
        if (!image.empty()) {
            // (Run when asked for, if no thread can be had now.)
            part->saving = std::async(std::launch::async | std::launch::deferred,
                [image = std::move(image),
                    file = directory.TableFileName(options.table_name, kExplanationFileExtension),
                    model = directory.TableFileName(options.table_name,
                        directory.Engine().Settings().TableDataExtension)]() mutable {
                    // The image goes with the thread (the program maps arrays this large apart:
                    // its pages go back at once, without a trim).
                    const bool written = WriteExplanationFile(file, image, model);
                    std::vector<uint8_t>().swap(image);
                    return written;
                });
        }
    }
    return part;
}

bool TLexicon::ExplanationsFromFile() const {
    return text_part_ != nullptr && text_part_->from_file;
}

bool TLexicon::WaitUntilSaved() {
    if (building_text_.valid())
        building_text_.wait();
    TakeIn();
    if (text_part_ == nullptr)
        return false;
    if (text_part_->saving.valid())
        text_part_->saved = text_part_->saving.get();
    return text_part_->saved;
}

void TLexicon::TakeIn() {
    if (Finished(building_keys_)) {
        std::unique_ptr<TKeyPart> part;
        try {
            part = building_keys_.get(); // raises the build's failure
        } catch (...) {
            keys_failed_ = true;
            throw;
        }
        if (part) {
            key_part_ = std::move(part);
            // Re-apply what the window reported while the part was building.
            std::vector<std::string> pending;
            pending.swap(pending_for_keys_);
            for (const std::string& key_word : pending) {
                size_t now = keys_->Find(key_word).size();
                ApplyToKeys(key_word, key_part_->key_words.Records(key_word), now);
                ApplyToSearch(key_word);
            }
            if (!pending.empty())
                key_part_->change_count = keys_->ChangeCount();
            ReturnFreedMemory();
        }
    }
    if (Finished(building_text_)) {
        std::unique_ptr<TTextPart> part;
        try {
            part = building_text_.get();
        } catch (...) {
            text_failed_ = true;
            throw;
        }
        if (part) {
            text_part_ = std::move(part);
            std::vector<std::string> pending;
            pending.swap(pending_for_text_);
            for (const std::string& key_word : pending)
                ApplyToText(key_word);
            if (!pending.empty())
                text_part_->change_count = keys_->ChangeCount();
            ReturnFreedMemory();
        }
    }
}

bool TLexicon::Ready() {
    TakeIn();
    return key_part_ != nullptr;
}

bool TLexicon::ExplanationsReady() {
    TakeIn();
    return text_part_ != nullptr;
}

void TLexicon::WaitUntilReady() {
    if (building_keys_.valid())
        building_keys_.wait();
    if (building_text_.valid())
        building_text_.wait();
    TakeIn();
}

std::string TLexicon::StemmerError() {
    return Ready() ? key_part_->stemmer_error : std::string();
}

std::vector<std::string> TLexicon::Stems(std::string_view typed) {
    if (!Ready() || key_part_->stemmer == nullptr)
        return {};
    return GlossaryStems(*key_part_->stemmer, *keys_, typed);
}

std::vector<TSuggestion> TLexicon::DidYouMean(
    std::string_view typed, size_t count, double max_distance) {
    if (!Ready())
        return {};
    return key_part_->key_words.Closest(typed, count, max_distance);
}

TLexicon::TOffer TLexicon::Offer(std::string_view typed, size_t count) {
    TOffer offer;
    offer.key_words = Stems(typed);
    if (!offer.key_words.empty()) {
        offer.kind = TOffer::TKind::okStems;
        if (offer.key_words.size() > count)
            offer.key_words.resize(count);
        return offer;
    }
    for (const TSuggestion& suggestion : DidYouMean(typed, count))
        offer.key_words.push_back(suggestion.key_word);
    if (!offer.key_words.empty())
        offer.kind = TOffer::TKind::okDidYouMean;
    return offer;
}

TExplanationResult TLexicon::SearchExplanations(std::string_view text, size_t row_limit) {
    if (!ExplanationsReady())
        return {};
    TExplanationResult result = text_part_->explanations.Search(text, row_limit);
    result.current = !building_text_.valid() && text_part_->change_count == keys_->ChangeCount();
    return result;
}

TLexicon::TMemory TLexicon::MemoryBytes() const {
    TMemory memory;
    if (text_part_ != nullptr)
        memory.explanations = text_part_->explanations.MemoryBytes();
    if (key_part_ != nullptr) {
        memory.key_word_search = key_part_->key_search.MemoryBytes();
        memory.did_you_mean = key_part_->key_words.MemoryBytes();
        if (key_part_->stemmer != nullptr)
            memory.stems = key_part_->stemmer->MemoryBytes();
    }
    return memory;
}

std::vector<uint32_t> TLexicon::RecordsWithKeyWord(std::string_view key_word) {
    std::vector<uint32_t> records;
    for (const TGlossaryRecord& record : keys_->Find(key_word))
        records.push_back(record.record);
    return records;
}

void TLexicon::KeyWordChanged(std::string_view key_word) {
    TakeIn();
    // A build under way may have read the table before the change: apply it again afterwards.
    if (building_keys_.valid())
        pending_for_keys_.emplace_back(key_word);
    if (building_text_.valid())
        pending_for_text_.emplace_back(key_word);
    if (key_part_ != nullptr) {
        size_t now = keys_->Find(key_word).size();
        ApplyToKeys(key_word, key_part_->key_words.Records(key_word), now);
        ApplyToSearch(key_word);
    }
    if (text_part_ != nullptr)
        ApplyToText(key_word);
    uint32_t now = keys_->ChangeCount();
    if (key_part_ != nullptr && !building_keys_.valid())
        key_part_->change_count = now;
    if (text_part_ != nullptr && !building_text_.valid())
        text_part_->change_count = now;
}

void TLexicon::ApplyToKeys(std::string_view key_word, size_t records_before, size_t records_now) {
    std::string stored = records_now > 0 ? keys_->StoredForm(key_word) : std::string(key_word);
    for (size_t n = records_before; n < records_now; ++n)
        key_part_->key_words.Add(stored);
    for (size_t n = records_now; n < records_before; ++n)
        key_part_->key_words.Remove(key_word);
}

void TLexicon::ApplyToText(std::string_view key_word) {
    std::vector<TGlossaryRecord> present = keys_->Find(key_word, true);
    TExplanationIndex& index = text_part_->explanations;
    for (uint32_t record : index.RecordsWithKeyWord(key_word)) {
        bool kept = std::any_of(present.begin(), present.end(),
            [&](const TGlossaryRecord& r) { return r.record == record; });
        if (!kept)
            index.EraseRecord(record);
    }
    uint32_t locale = keys_->LocaleID();
    for (const TGlossaryRecord& record : present)
        index.UpdateRecord(record.record, record.key_word, record.explanation, locale);
}

void TLexicon::ApplyToSearch(std::string_view key_word) {
    TKeyWordSearch& search = key_part_->key_search;
    std::vector<TGlossaryRecord> present = keys_->Find(key_word);
    auto holds = [](const std::vector<TGlossaryRecord>& records, uint32_t record) {
        return std::any_of(records.begin(), records.end(),
            [&](const TGlossaryRecord& r) { return r.record == record; });
    };
    // A record held with a key word of the same fold that the table's collation does not find
    // with this one may be untouched: it is looked up by the key word it was held with.
    for (const TKeyWordSearch::THeld& held : search.RecordsWithKeyWord(key_word)) {
        if (holds(present, held.record))
            continue;
        bool kept = false;
        for (const TGlossaryRecord& record : keys_->Find(held.key_word)) {
            if (record.record == held.record) {
                search.UpdateRecord(record.record, record.key_word);
                kept = true;
            }
        }
        if (!kept)
            search.EraseRecord(held.record);
    }
    for (const TGlossaryRecord& record : present)
        search.UpdateRecord(record.record, record.key_word);
}

std::shared_ptr<const zolvek::TRecordsBitmap> TLexicon::KeyWordCandidates(std::string_view typed) {
    TakeIn();
    if (key_part_ == nullptr || building_keys_.valid()
        || key_part_->change_count != keys_->ChangeCount())
        return nullptr;
    auto records = std::make_shared<zolvek::TRecordsBitmap>();
    key_part_->key_search.Search(typed, *records);
    return records;
}

bool TLexicon::TableChangedElsewhere() {
    TakeIn();
    uint32_t now = keys_->ChangeCount();
    return (key_part_ != nullptr && key_part_->change_count != now)
        || (text_part_ != nullptr && text_part_->change_count != now);
}

} // namespace zendo::lexicon
