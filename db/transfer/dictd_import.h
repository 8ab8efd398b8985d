// Dictionaries in the dictd format (as the FreeDict packages ship them) into a glossary table:
// finding the dictionaries a folder holds, reading and checking a dictionary's two files, and
// writing its headwords through a cursor as the glossary's records, one record a key word. The
// zolvek tool ("import-dictd") and the window's first start (a glossary built from the
// dictionaries installed on the machine) share it.
// Thread-safety: a TDictdImport is used by one thread at a time; it writes only through the
// cursor it is handed, and keeps nothing of it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zolvek {

class TDataCursor;

// A dictionary's files: NAME.index and its definitions, NAME.dict.dz or NAME.dict.
struct TDictdFiles {
    std::string name;
    std::string index_path;
    std::string dict_path;
};

// The dictionaries in `folder`, by name: each NAME.index that has a NAME.dict.dz (else a
// NAME.dict) beside it. A folder that does not exist or cannot be read holds none.
std::vector<TDictdFiles> FindDictdDictionaries(const std::string& folder);

// How many headwords a dictionary's index names, without its own description entries
// ("00-database-..."); 0 when the index cannot be read.
size_t CountDictdHeadwords(const std::string& index_path);

// A dictionary whose files cannot be read or do not hold together. Its text (English) names the
// file, or the index line, and what is wrong.
class EDictdError : public std::runtime_error {
public:
    enum class TKind {
        dkUnreadable, // a file cannot be opened or read
        dkDamaged, // the compressed definitions cannot be inflated
        dkCutShort, // the compressed definitions end before their stream does
        dkBadLine, // an index line that is not headword, offset and length
        dkBeyondEnd, // an index line that points past the end of the definitions
    };
    EDictdError(TKind kind, std::string path, size_t line, const std::string& message)
        : std::runtime_error(message)
        , kind_(kind)
        , path_(std::move(path))
        , line_(line) { }
    TKind Kind() const { return kind_; }
    // The file at fault.
    const std::string& Path() const { return path_; }
    // The index line at fault, counted from 1; 0 when the fault is not one line's.
    size_t Line() const { return line_; }

private:
    TKind kind_;
    std::string path_;
    size_t line_;
};

// One import: Read() each dictionary (all of them are read and checked before anything is
// written), then Write() them into a table.
//
// Each headword becomes one record: ANAHTAR the headword without leading blanks (cut at the
// field's size), ACIKLAMA the definition without its trailing line breaks, INDEX the key word's
// first character. A headword that occurs more than once, in one dictionary or in several, gets
// one record with its definitions in the order read, separated by an empty line; so do
// headwords that become the same key word only in the table (after the conversion below, the
// cut, or the blanks the engine drops at the end), which a note names. A headword of which no
// key word is left (a NUL first, a mark alone) is skipped and named. The dictionary's own
// description ("00-database-..." entries) is skipped. Texts go from UTF-8 to Windows-1254; a
// character the code page cannot hold is written as the Turkish letter of its sound when it is
// one of the phonetic letters of the pronunciations (ʃ -> ş, tʃ -> ç, ɯ -> ı, ɾ -> r, ˈ -> '),
// else as its Latin transliteration when that fits the code page (ń -> n, ‐ -> -), else as '?';
// a lone combining mark that composition could not merge is dropped.
class TDictdImport {
public:
    TDictdImport();
    ~TDictdImport();
    TDictdImport(const TDictdImport&) = delete;
    TDictdImport& operator=(const TDictdImport&) = delete;

    // A headword skipped, or joined to an earlier one's record: one line of English that names
    // the index line ("index line 7: ..."; with the dictionary's name before it when more than
    // one dictionary was read).
    std::function<void(const std::string&)> OnNote;
    // After each record written, with the records written so far and the records to write.
    // Returning false stops the import there; the records written stay.
    std::function<bool(size_t done, size_t total)> OnProgress;

    // Reads the dictionary's index and definitions whole and checks every index line against
    // the definitions. Throws EDictdError; a dictionary refused adds nothing.
    void Read(const TDictdFiles& dictionary);
    // The headwords read so far, the dictionaries' descriptions left out.
    size_t HeadwordCount() const;

    // Writes what was read into the open table of `cursor`, which has the glossary's fields
    // ANAHTAR (a string), ACIKLAMA (a memo) and INDEX (a string), and forgets it. Returns the
    // number of records written. Engine errors propagate; the records written before stay.
    size_t Write(TDataCursor& cursor);
    // Whether OnProgress stopped the last Write.
    bool Stopped() const { return stopped_; }

private:
    struct TEntry;
    class TCp1254Writer;

    std::string Where(const TEntry& entry) const;

    std::vector<TEntry> entries_;
    std::vector<std::string> names_;
    std::unique_ptr<TCp1254Writer> writer_;
    bool stopped_ = false;
};

} // namespace zolvek
