// TLexicon: the word services of the glossary window in one object. Two workers build, once
// and each through a session of its own on the window's engine: the Turkish stemmer with the
// "did you mean" index of the key words (a scan of the key-word index, under a second at
// 371,000 words), and the index of the explanations: loaded from its file beside the table while
// the table is as it was built from (explanation_file.h), else a scan of every memo (some
// seconds), after which the worker writes the file again before it hands the part over (the
// window takes parts in only when a service is asked for). Each service answers
// as soon as its part is in; the lexicon follows the window's own changes of records through
// KeyWordChanged.
// The stems need the Turkish hunspell dictionary; without it the key-word part is built all the
// same and "did you mean" answers, while the stems stay empty.
// Thread-safety: every member function is for the thread of the session that owns `directory`
// (the window's). The workers touch nothing of that session. Lifetime: destroy the lexicon
// before the engine stops; the destructor stops the running builds and waits for them.
#pragma once

#include "lexicon/did_you_mean.h"
#include "lexicon/explanation_search.h"
#include "lexicon/key_word_search.h"
#include "lexicon/stems.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zolvek {
class TDataDirectory;
class TDataEngine;
} // namespace zolvek

namespace zendo::lexicon {

class TGlossaryKeys;

struct TLexiconOptions {
    std::string table_name = "datalar";
    std::vector<std::string>
        passwords; // for an encrypted glossary: the workers' sessions need them
    std::string affix_file = kTurkishAffixFile;
    std::string dictionary_file = kTurkishDictionaryFile;
    // The index of the explanations is loaded from, and after a build written to, a file beside
    // the table ("<table>.aix", see explanation_file.h). Off: always built from the table.
    bool keep_explanations_file = true;
};

class TLexicon {
public:
    // Opens a read-only cursor of its own on the table (engine errors propagate) and starts the
    // builds.
    explicit TLexicon(zolvek::TDataDirectory& directory, TLexiconOptions options = {});
    ~TLexicon();
    TLexicon(const TLexicon&) = delete;
    TLexicon& operator=(const TLexicon&) = delete;

    // Take in a finished part without waiting: true once stems and "did you mean" answer, and
    // once the search inside explanations does. A build that failed raises its error from the
    // next call that takes parts in (any member but the destructor and the two below), once:
    // std::exception or EZOLVEKEngineError. Its services then stay empty until Rebuild.
    bool Ready();
    bool ExplanationsReady();
    // Whether the last build of the part failed, as far as parts have been taken in: then
    // nothing is to be waited for until Rebuild (a part built before answers on, stale).
    bool Failed() const { return keys_failed_; }
    bool ExplanationsFailed() const { return text_failed_; }
    // Why the stems stay empty though the key-word part is in (the dictionary could not be
    // loaded); empty when they answer or the part is not in.
    std::string StemmerError();
    void WaitUntilReady(); // both parts
    // Whether the part of the explanations in now was loaded from its file beside the table.
    bool ExplanationsFromFile() const;
    // Waits for the build of the explanations, takes it in, and waits for the file beside the
    // table that the worker writes from it: true when it was written (the table did not change
    // while it was read).
    bool WaitUntilSaved();
    // Starts fresh builds of both parts (not of one still running); the present indexes answer
    // until the new ones are in.
    void Rebuild();

    // Before their part is in these answer nothing (empty lists, no records).
    // The stems of the typed word that the glossary holds, most specific first, as stored.
    std::vector<std::string> Stems(std::string_view typed);
    // The key words closest to the typed word (see did_you_mean.h).
    std::vector<TSuggestion> DidYouMean(
        std::string_view typed, size_t count = 5, double max_distance = 2.0);
    // What to offer when the typed word matches nothing in the active search mode: its stems
    // that the glossary holds, else the closest key words, else nothing.
    struct TOffer {
        enum class TKind { okNothing, okStems, okDidYouMean } kind = TKind::okNothing;
        std::vector<std::string> key_words; // as stored, best first
    };
    TOffer Offer(std::string_view typed, size_t count = 5);
    // The records whose key word or explanation holds every typed word, first rows ranked
    // (see explanation_search.h). `current` tells whether the index had every change of the
    // table in (no rebuild running, no change elsewhere since).
    TExplanationResult SearchExplanations(std::string_view text, size_t row_limit = 20);

    // The records whose key word "Sadece Benzerleri Göster (Gelişmiş)" accepts for `typed`
    // (see key_word_search.h), answered from the key-word part; null while that part is not in,
    // while it is being built again, or when the table changed since in a way it was not told
    // of: the caller then reads the records itself.
    std::shared_ptr<const zolvek::TRecordsBitmap> KeyWordCandidates(std::string_view typed);

    // Bytes held by each service's structures (0 for a part not in).
    struct TMemory {
        size_t explanations = 0; // the index of the explanations
        size_t key_word_search = 0; // the advanced search's index of the folded key words
        size_t did_you_mean = 0; // the key words' index of "did you mean"
        size_t stems = 0; // the Turkish dictionary of the stems
    };
    TMemory MemoryBytes() const;

    // The records whose key word equals `key_word` without regard to letter case under the
    // table's collation, as the table holds them now (one seek of its key-word index).
    std::vector<uint32_t> RecordsWithKeyWord(std::string_view key_word);

    // After the window added, corrected or deleted a record with this key word (for a changed
    // key word: call it with the old and with the new one): the records that hold it are read
    // again through the engine. A part still building applies it again when it is taken in.
    void KeyWordChanged(std::string_view key_word);
    // True when the table changed since a part was built other than through KeyWordChanged
    // (another program, or an edit not reported), and while a rebuild runs: the window may call
    // Rebuild. A change elsewhere that lands before one of the window's own, reported ones is
    // taken for the window's: ask before editing, too.
    bool TableChangedElsewhere();

private:
    struct TKeyPart;
    struct TTextPart;
    static std::unique_ptr<TKeyPart> BuildKeyPart(zolvek::TDataEngine* engine, std::string path,
        TLexiconOptions options, const std::atomic<bool>* cancel);
    static std::unique_ptr<TTextPart> BuildTextPart(zolvek::TDataEngine* engine, std::string path,
        TLexiconOptions options, const std::atomic<bool>* cancel);
    void TakeIn();
    void ApplyToKeys(std::string_view key_word, size_t records_before, size_t records_now);
    void ApplyToText(std::string_view key_word);
    void ApplyToSearch(std::string_view key_word);

    zolvek::TDataDirectory& directory_;
    TLexiconOptions options_;
    std::unique_ptr<TGlossaryKeys> keys_;
    std::unique_ptr<TKeyPart> key_part_;
    std::unique_ptr<TTextPart> text_part_;
    std::future<std::unique_ptr<TKeyPart>> building_keys_;
    std::future<std::unique_ptr<TTextPart>> building_text_;
    std::atomic<bool> cancel_ { false };
    bool keys_failed_ = false;
    bool text_failed_ = false;
    // Key words reported while a part was building, to apply again when it is in.
    std::vector<std::string> pending_for_keys_;
    std::vector<std::string> pending_for_text_;
};

} // namespace zendo::lexicon
