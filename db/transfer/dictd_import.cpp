// The dictd format.
//
// NAME.index holds one entry a line: the headword, a tab, the offset of its definition in the
// .dict file, a tab, and the definition's length, both numbers written in dictd's base 64
// (digits "A-Za-z0-9+/", most significant first, no padding). NAME.dict holds the definitions,
// UTF-8; NAME.dict.dz is the same compressed with dictzip, a gzip file that zlib reads whole. A
// gzip file that ends before its stream does (a cut download) is refused as a whole, as is an
// index entry that points past the end of the definitions.
#include "db/transfer/dictd_import.h"

#include "db/base/locale.h"
#include "db/cursor/cursor.h"
#include "db/storage/records.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>

namespace zolvek {

// One line of an index: the headword without leading blanks and its definition (UTF-8), with
// the dictionary and the index line it came from.
struct TDictdImport::TEntry {
    size_t dictionary = 0;
    size_t line = 0;
    std::string headword;
    std::string definition;
};

namespace {

// One record to be: its key word as the table holds it (Windows-1254), the definitions that go
// into it (UTF-8), and the entry it was first seen with.
struct TDictdRecord {
    std::string key;
    std::string definition;
    size_t first = 0; // index into the entries
};

std::string LineText(size_t line) {
    return "index line " + std::to_string(line);
}

uint64_t DecodeDictdNumber(const std::string& text, const std::string& path, size_t line) {
    static const std::string kDigits
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint64_t value = 0;
    bool valid = !text.empty() && text.size() <= 8;
    for (size_t i = 0; valid && i < text.size(); ++i) {
        const size_t digit = kDigits.find(text[i]);
        valid = digit != std::string::npos;
        value = value * 64 + digit;
    }
    if (!valid)
        throw EDictdError(
            EDictdError::TKind::dkBadLine, path, line, LineText(line) + ": bad number " + text);
    return value;
}

std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = text.find('\t', start);
        parts.push_back(text.substr(start, tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// The whole .dict file, inflated when it is gzip (dictzip); zlib reads a plain file as it is.
std::string ReadDictFile(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        throw EDictdError(EDictdError::TKind::dkUnreadable, path, 0, "cannot read " + path);
    std::string content;
    std::vector<char> chunk(size_t(1) << 16);
    int n = 0;
    while ((n = gzread(file, chunk.data(), unsigned(chunk.size()))) > 0)
        content.append(chunk.data(), size_t(n));
    // zlib reports a stream that stops early (Z_BUF_ERROR, "unexpected end of file") only in
    // its error state, with a read of 0 as at the end.
    int error = Z_OK;
    const std::string message = gzerror(file, &error);
    gzclose(file);
    if (n < 0)
        throw EDictdError(
            EDictdError::TKind::dkDamaged, path, 0, "cannot inflate " + path + ": " + message);
    if (error == Z_BUF_ERROR)
        throw EDictdError(EDictdError::TKind::dkCutShort, path, 0,
            path + " is cut short: its compressed data ends early; nothing was imported");
    return content;
}

// The IPA letters of Turkish pronunciations, as the Turkish letters that spell those sounds.
const std::unordered_map<UChar32, const char*> kPhoneticLetters = {
    { 0x02C8, "'" }, // primary stress
    { 0x02CC, "," }, // secondary stress
    { 0x02D0, ":" }, // long
    { 0x025B, "e" }, // ɛ
    { 0x026A, "i" }, // ɪ
    { 0x026B, "l" }, // ɫ
    { 0x026F, "\xFD" }, // ɯ -> ı
    { 0x0283, "\xFE" }, // ʃ -> ş
    { 0x028A, "u" }, // ʊ
    { 0x027E, "r" }, // ɾ
    { 0x0254, "o" }, // ɔ
    { 0x0292, "j" }, // ʒ
    { 0x025F, "g" }, // ɟ
    { 0x0261, "g" }, // ɡ
    { 0x0263, "\xF0" }, // ɣ -> ğ
    { 0x0153, "\xF6" }, // œ -> ö
    { 0x0259, "e" }, // ə
    { 0x02A7, "\xE7" }, // ʧ -> ç
    { 0x02A4, "c" }, // ʤ
};

bool IsMetaEntry(const std::string& headword) {
    return headword.rfind("00-database-", 0) == 0 || headword.rfind("00database", 0) == 0;
}

std::string TrimLineBreaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// UTF-8 to Windows-1254, transliterating what the code page lacks (see TDictdImport).
class TDictdImport::TCp1254Writer {
public:
    TCp1254Writer() {
        UErrorCode status = U_ZERO_ERROR;
        normaliser_ = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status))
            normaliser_ = nullptr;
        status = U_ZERO_ERROR;
        latin_.reset(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            latin_.reset();
    }

    std::string Convert(const std::string& utf8) {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
        if (normaliser_ != nullptr) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString composed = normaliser_->normalize(text, status);
            if (U_SUCCESS(status))
                text = composed;
        }
        // The affricates are two IPA letters and one Turkish letter: tʃ -> ç, dʒ -> c.
        text.findAndReplace(icu::UnicodeString(u"t\u0283"), icu::UnicodeString(u"\u00E7"));
        text.findAndReplace(icu::UnicodeString(u"d\u0292"), icu::UnicodeString(u"c"));
        std::string out;
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            UChar32 c = text.char32At(i);
            out += Character(c);
        }
        return out;
    }

private:
    const std::string& Character(UChar32 c) {
        auto it = cache_.find(c);
        if (it != cache_.end())
            return it->second;
        icu::UnicodeString one(c);
        std::u16string utf16(reinterpret_cast<const char16_t*>(one.getBuffer()), one.length());
        std::string converted = Utf16ToCp1254(utf16);
        auto phonetic = kPhoneticLetters.find(c);
        const int8_t type = int8_t(u_charType(c));
        if (phonetic != kPhoneticLetters.end())
            converted = phonetic->second;
        else if (converted == "?"
            && (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK
                || type == U_COMBINING_SPACING_MARK))
            converted.clear(); // a mark that composition left alone, with nothing to stand on
        else if (converted == "?" && c != '?' && latin_ != nullptr) {
            icu::UnicodeString latin(c);
            latin_->transliterate(latin);
            std::u16string latin16(
                reinterpret_cast<const char16_t*>(latin.getBuffer()), latin.length());
            std::string candidate = Utf16ToCp1254(latin16);
            if (latin16.empty())
                converted.clear(); // a mark with nothing to stand on
            else if (candidate.find('?') == std::string::npos)
                converted = candidate;
        }
        return cache_.emplace(c, converted).first->second;
    }

    const icu::Normalizer2* normaliser_ = nullptr;
    std::unique_ptr<icu::Transliterator> latin_;
    std::unordered_map<UChar32, std::string> cache_;
};

std::vector<TDictdFiles> FindDictdDictionaries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<TDictdFiles> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return found;
    for (const fs::directory_entry& entry : entries) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".index";
        if (file.size() <= suffix.size()
            || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - suffix.size());
        for (const char* extension : { ".dict.dz", ".dict" }) {
            const fs::path dict = entry.path().parent_path() / (name + extension);
            if (fs::is_regular_file(dict, error)) {
                found.push_back({ name, entry.path().string(), dict.string() });
                break;
            }
        }
    }
    std::sort(found.begin(), found.end(),
        [](const TDictdFiles& a, const TDictdFiles& b) { return a.name < b.name; });
    return found;
}

size_t CountDictdHeadwords(const std::string& index_path) {
    std::ifstream index(index_path, std::ios::binary);
    size_t count = 0;
    for (std::string line; std::getline(index, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty() && line != "\r" && !IsMetaEntry(line))
            ++count;
    }
    return count;
}

TDictdImport::TDictdImport()
    : writer_(std::make_unique<TCp1254Writer>()) { }

TDictdImport::~TDictdImport() = default;

size_t TDictdImport::HeadwordCount() const {
    return entries_.size();
}

std::string TDictdImport::Where(const TEntry& entry) const {
    const std::string line = LineText(entry.line);
    return names_.size() > 1 ? names_[entry.dictionary] + " " + line : line;
}

void TDictdImport::Read(const TDictdFiles& dictionary) {
    const std::string& index_path = dictionary.index_path;
    const std::string& dict_path = dictionary.dict_path;
    std::ifstream index(index_path, std::ios::binary);
    if (!index)
        throw EDictdError(
            EDictdError::TKind::dkUnreadable, index_path, 0, "cannot read " + index_path);
    std::string dict = ReadDictFile(dict_path);

    // The index is read whole and checked against the definitions before anything is kept.
    std::vector<TEntry> read;
    std::string line;
    size_t line_number = 0;
    while (std::getline(index, line)) {
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> columns = SplitTabs(line);
        if (columns.size() < 3)
            throw EDictdError(EDictdError::TKind::dkBadLine, index_path, line_number,
                LineText(line_number) + ": expected headword, offset and length separated by tabs");
        const uint64_t offset = DecodeDictdNumber(columns[1], index_path, line_number);
        const uint64_t length = DecodeDictdNumber(columns[2], index_path, line_number);
        if (offset > dict.size() || length > dict.size() - offset)
            throw EDictdError(EDictdError::TKind::dkBeyondEnd, index_path, line_number,
                LineText(line_number) + ": the definition lies beyond the end of " + dict_path);
        std::string headword = columns[0];
        headword.erase(0, headword.find_first_not_of(' '));
        if (IsMetaEntry(headword))
            continue;
        read.push_back({ names_.size(), line_number, std::move(headword),
            TrimLineBreaks(dict.substr(size_t(offset), size_t(length))) });
    }
    if (index.bad())
        throw EDictdError(
            EDictdError::TKind::dkUnreadable, index_path, 0, "cannot read " + index_path);
    names_.push_back(dictionary.name);
    entries_.insert(
        entries_.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
}

size_t TDictdImport::Write(TDataCursor& cursor) {
    stopped_ = false;
    const FieldDescriptor& word_field = cursor.FindFieldDescriptor("ANAHTAR");
    const FieldDescriptor& text_field = cursor.FindFieldDescriptor("ACIKLAMA");
    const FieldDescriptor& letter_field = cursor.FindFieldDescriptor("INDEX");
    const int32_t word_no = int32_t(word_field.FieldNo);
    const int32_t text_no = int32_t(text_field.FieldNo);
    const int32_t letter_no = int32_t(letter_field.FieldNo);
    std::vector<uint8_t> record(cursor.RecordSize());
    auto note = [this](const std::string& text) {
        if (OnNote)
            OnNote(text);
    };

    // Records by the key word the table will hold, which the engine's own write of the field
    // gives (cut at the field's size and at a NUL, without trailing blanks): headwords that
    // differ only before that are one key word, and so one record.
    std::vector<TDictdRecord> records;
    std::unordered_map<std::string, size_t> position;
    for (size_t i = 0; i < entries_.size(); ++i) {
        TEntry& entry = entries_[i];
        const std::string converted = writer_->Convert(entry.headword);
        cursor.InitNewRecord(record.data());
        cursor.WriteFieldValue(word_no, record.data(),
            reinterpret_cast<const uint8_t*>(converted.data()), converted.size());
        std::string key(StringFieldValue(word_field, record.data()));
        if (key.empty()) {
            note(Where(entry) + ": no key word is left of the headword; skipped");
            continue;
        }
        auto [it, fresh] = position.emplace(key, records.size());
        if (fresh) {
            records.push_back({ std::move(key), std::move(entry.definition), i });
            continue;
        }
        TDictdRecord& first = records[it->second];
        const TEntry& first_entry = entries_[first.first];
        if (entry.headword != first_entry.headword)
            note(Where(entry) + ": the headword is the key word of " + Where(first_entry)
                + " in the table; its definition joins that record");
        first.definition += "\n\n" + entry.definition;
    }
    entries_.clear();
    names_.clear();

    size_t written = 0;
    for (const TDictdRecord& entry : records) {
        const std::string& word = entry.key;
        const std::string text = writer_->Convert(entry.definition);
        cursor.InitNewRecord(record.data());
        cursor.WriteFieldValue(
            word_no, record.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
        cursor.WriteFieldValue(
            letter_no, record.data(), reinterpret_cast<const uint8_t*>(word.data()), 1);
        cursor.OpenBlobField(text_no, record.data(), TBlobBuffer::bmWrite);
        cursor.WriteBlobBytes(
            text_no, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        try {
            cursor.InsertRecord(record.data(), false);
        } catch (...) {
            cursor.DiscardBlobChanges(record.data());
            throw;
        }
        cursor.CloseBlobField(text_no, record.data());
        ++written;
        if (OnProgress && !OnProgress(written, records.size())) {
            stopped_ = true;
            break;
        }
    }
    return written;
}

} // namespace zolvek
