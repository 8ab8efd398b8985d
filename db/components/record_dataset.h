// TZOLVEKRecordDataSet, the record object of the engine's trigger events: the record of one
// insert, update or delete as the cursor that makes it holds it, read and (in the before events)
// written by field name. The engine component keeps one with each cursor that fires a trigger
// and points it at the event's record images for the length of the handler's call.
// Thread-safety: used by the thread that makes the change. Lifetime: kept with its cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolvek {

class TDataCursor;
struct FieldDescriptor;

class TZOLVEKRecordDataSet {
public:
    explicit TZOLVEKRecordDataSet(TDataCursor& cursor);
    TZOLVEKRecordDataSet(const TZOLVEKRecordDataSet&) = delete;
    TZOLVEKRecordDataSet& operator=(const TZOLVEKRecordDataSet&) = delete;

    TDataCursor& Cursor() const { return cursor_; }
    const std::string& TableName() const;
    // True while a handler runs with a record; outside one every read and write below raises
    // "Table is not in edit or insert mode" as a closed record would.
    bool Active() const { return record_ != nullptr; }
    // The record's number in the table (0 for a record not yet inserted).
    uint32_t RecordNumber() const;

    size_t FieldCount() const;
    // Requires: index < FieldCount(); fields count from 0.
    const std::string& FieldName(size_t index) const;

    // The values of the record by field name ("Field '%s' not found" otherwise): strings as
    // their text, integers and words in decimal, booleans as "True" or "False"; a null value
    // is the empty text. Other types raise "Invalid class typecast" (BLOBs live in the cursor's
    // BLOB buffers, not in the record).
    bool IsNull(std::string_view field) const;
    std::string AsString(std::string_view field) const;
    // The values before the change: the record as it was read (update) or a blank record (after
    // an insert). HasOldValues is false for the other events, and these then raise as above.
    bool HasOldValues() const { return old_record_ != nullptr; }
    bool OldIsNull(std::string_view field) const;
    std::string OldAsString(std::string_view field) const;

    // True in BeforeInsertTrigger and BeforeUpdateTrigger: the handler may change the values
    // that are about to be written. Elsewhere the writes raise "Cannot modify a read-only
    // dataset".
    bool CanModify() const { return modifiable_; }
    // Strings: the text (cut at the field's size); integers, words and booleans: their text.
    void SetAsString(std::string_view field, std::string_view text);
    void Clear(std::string_view field);

private:
    friend class TZOLVEKEngine;

    // The engine component points the object at the event's images around the handler's call.
    void Bind(uint8_t* record, const uint8_t* old_record, bool modifiable);
    void Unbind();

    const FieldDescriptor& Field(std::string_view name) const;
    const uint8_t* Image(bool old) const;
    std::string Text(const uint8_t* image, const FieldDescriptor& field) const;

    TDataCursor& cursor_;
    uint8_t* record_ = nullptr;
    const uint8_t* old_record_ = nullptr;
    bool modifiable_ = false;
};

} // namespace zolvek
