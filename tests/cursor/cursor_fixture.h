// A glossary table opened through cursors, with helpers that insert, read and change words and
// explanations the way the dataset does.
#pragma once

#include "db/cursor/cursor.h"
#include "db/storage/records.h"
#include "support/engine_fixture.h"

#include <string>
#include <vector>

namespace zolvek::testing {

// Field numbers passed to the cursor's field and blob calls; kLetter is never set by callers,
// because Fill derives it from the word.
enum GlossaryField : int32_t { kWord = 1, kExplanation = 2, kLetter = 3 };

class GlossaryCursor {
public:
    // Exclusive and RecordNumberOrder are assigned before OpenTable, so they are in place when the
    // table opens; record starts as RecordSize zero bytes.
    explicit GlossaryCursor(TDataDirectory& directory, const std::string& table = "datalar",
        bool exclusive = false, bool record_number_order = false)
        : cursor(directory, table) {
        cursor.Exclusive = exclusive;
        cursor.RecordNumberOrder = record_number_order;
        cursor.OpenTable();
        record.assign(cursor.RecordSize(), 0);
    }

    TDataCursor cursor;
    // Shared read buffer: Words fills it on each ReadNext, and tests pass it to the cursor as a
    // read target, so its contents change on every read.
    std::vector<uint8_t> record;

    // The letter is the word's first byte, so "kalem" gets "k" and an empty word gets an empty
    // letter. A non-empty explanation leaves its blob open in write mode, and the caller must
    // close it.
    void Fill(
        std::vector<uint8_t>& image, const std::string& word, const std::string& explanation) {
        cursor.InitNewRecord(image.data());
        cursor.WriteFieldValue(
            kWord, image.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
        std::string letter = word.substr(0, 1);
        cursor.WriteFieldValue(
            kLetter, image.data(), reinterpret_cast<const uint8_t*>(letter.data()), letter.size());
        if (!explanation.empty()) {
            cursor.OpenBlobField(kExplanation, image.data(), TBlobBuffer::bmWrite);
            cursor.WriteBlobBytes(kExplanation, image.data(), 0,
                reinterpret_cast<const uint8_t*>(explanation.data()), explanation.size());
        }
    }

    // Inserts a word with its explanation; returns the record number.
    uint32_t Insert(const std::string& word, const std::string& explanation = {}) {
        std::vector<uint8_t> image(cursor.RecordSize());
        Fill(image, word, explanation);
        cursor.InsertRecord(image.data());
        // The blob Fill opened stays open through InsertRecord and is closed only afterwards, and
        // only when Fill opened it.
        if (!explanation.empty())
            cursor.CloseBlobField(kExplanation, image.data());
        // The returned record number is taken from the image after InsertRecord has used it.
        return RecordLink(image.data());
    }

    std::string Word(const std::vector<uint8_t>& image) const {
        return std::string(StringFieldValue(cursor.GetFieldDescriptor(kWord), image.data()));
    }

    std::string Explanation(std::vector<uint8_t>& image) {
        // The size returned by opening the blob sets the string's length, and all of it is read
        // from offset 0 before the blob is closed.
        size_t size = cursor.OpenBlobField(kExplanation, image.data(), TBlobBuffer::bmRead);
        std::string text(size, '\0');
        cursor.ReadBlobBytes(
            kExplanation, image.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size);
        cursor.CloseBlobField(kExplanation, image.data());
        return text;
    }

    // The words of the view from the first to the last record.
    std::vector<std::string> Words() {
        std::vector<std::string> words;
        cursor.MoveFirst();
        // Stops at the first non-zero ReadNext result, so every word in the current view is
        // collected in order.
        while (cursor.ReadNext(record.data()) == 0)
            words.push_back(Word(record));
        return words;
    }

    // Sets the current record's word (and explanation, unless null) as the dataset's edit does.
    void Modify(const std::string& word, const std::string* explanation = nullptr) {
        std::vector<uint8_t> image(cursor.RecordSize());
        // The dataset holds the record it shows; the edit starts from that copy.
        if (cursor.ReadCurrent(image.data()) != 0 || cursor.ReadCurrent(image.data(), true) != 0)
            throw std::runtime_error("no current record to edit");
        cursor.WriteFieldValue(
            kWord, image.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
        if (explanation != nullptr) {
            cursor.OpenBlobField(kExplanation, image.data(), TBlobBuffer::bmWrite);
            // Cutting the blob to zero first means a shorter new explanation cannot keep the old
            // tail; "abcdef" rewritten as "xy" would otherwise read "xycdef".
            cursor.TruncateBlobField(kExplanation, image.data(), 0);
            cursor.WriteBlobBytes(kExplanation, image.data(), 0,
                reinterpret_cast<const uint8_t*>(explanation->data()), explanation->size());
        }
        try {
            cursor.ModifyRecord(image.data());
        } catch (...) {
            if (explanation != nullptr)
                cursor.CloseBlobField(kExplanation, image.data());
            cursor.UnlockCurrent();
            throw;
        }
        if (explanation != nullptr)
            cursor.CloseBlobField(kExplanation, image.data());
    }

    void DeleteCurrent() {
        std::vector<uint8_t> image(cursor.RecordSize());
        // Unlike Modify, only one ReadCurrent is needed before deleting.
        if (cursor.ReadCurrent(image.data()) != 0)
            throw std::runtime_error("no current record to delete");
        cursor.DeleteRecord(image.data());
    }
};

// An engine with the glossary table "datalar" created and closed.
class CursorTest : public EngineFixture {
protected:
    // Each test starts with "datalar" created, and a GlossaryCursor then opens it.
    void SetUp() override {
        EngineFixture::SetUp();
        CreateTable("datalar", GlossaryDefinition());
    }
};

} // namespace zolvek::testing
