/*
 * Reads and writes one record image of a cursor by field name, resolving each name against the
 * cursor's field descriptors. Bind sets the current and old image pointers and whether writes are
 * allowed. Unbind clears them, after which every access raises through Image. Reads format the
 * value from the chosen image by the field's data type. Writes parse the text into a zeroed
 * scratch value of the field's width and hand it to the cursor, which stores it in the current
 * image.
 */
#include "db/components/record_dataset.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/components/component_errors.h"
#include "db/cursor/cursor.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/records.h"

#include <limits>

namespace zolvek {

// The cursor is held by reference, so this object must not outlive it.
TZOLVEKRecordDataSet::TZOLVEKRecordDataSet(TDataCursor& cursor)
    : cursor_(cursor) { }

const std::string& TZOLVEKRecordDataSet::TableName() const {
    return cursor_.TableName();
}

// Only the pointers are stored; the images stay the caller's and must remain valid until Unbind.
void TZOLVEKRecordDataSet::Bind(uint8_t* record, const uint8_t* old_record, bool modifiable) {
    record_ = record;
    old_record_ = old_record;
    modifiable_ = modifiable;
}

void TZOLVEKRecordDataSet::Unbind() {
    record_ = nullptr;
    old_record_ = nullptr;
    modifiable_ = false;
}

uint32_t TZOLVEKRecordDataSet::RecordNumber() const {
    // Goes through Image, so it raises when no record is bound, like the field reads.
    return RecordLink(Image(false));
}

size_t TZOLVEKRecordDataSet::FieldCount() const {
    return cursor_.Fields().size();
}

const std::string& TZOLVEKRecordDataSet::FieldName(size_t index) const {
    return cursor_.Fields()[index].Name;
}

const FieldDescriptor& TZOLVEKRecordDataSet::Field(std::string_view name) const {
    // Searches in field order, so the first descriptor that SameName matches wins.
    for (const FieldDescriptor& field : cursor_.Fields()) {
        if (SameName(field.Name, name))
            return field;
    }
    DatabaseErrorFmt(kFieldNotFound, { name });
}

const uint8_t* TZOLVEKRecordDataSet::Image(bool old) const {
    // A null image means no record is bound, or no old image for this event. Raising here is what
    // makes every accessor fail outside a handler.
    const uint8_t* image = old ? old_record_ : record_;
    if (image == nullptr)
        DatabaseError(kTableNotEditing);
    return image;
}

std::string TZOLVEKRecordDataSet::Text(const uint8_t* image, const FieldDescriptor& field) const {
    // The null test comes before the value is read, so empty text stands both for null and for an
    // empty string.
    if (FieldIsNull(field, image))
        return {};
    const uint8_t* value = FieldValuePointer(field, image);
    switch (field.DataType) {
    case kTypeString:
        return std::string(StringFieldValue(field, image));
    case kTypeSmallInt:
        return std::to_string(LoadI16(value));
    case kTypeInteger:
        return std::to_string(LoadI32(value));
    case kTypeWord:
        return std::to_string(LoadU16(value));
    case kTypeLargeInt:
        return std::to_string(LoadI64(value));
    case kTypeBoolean:
        // Any nonzero word reads as true; a stored 2 gives "True".
        return LoadU16(value) != 0 ? "True" : "False";
    default:
        DatabaseError(kInvalidClassTypecast);
    }
}

bool TZOLVEKRecordDataSet::IsNull(std::string_view field) const {
    return FieldIsNull(Field(field), Image(false));
}

std::string TZOLVEKRecordDataSet::AsString(std::string_view field) const {
    return Text(Image(false), Field(field));
}

bool TZOLVEKRecordDataSet::OldIsNull(std::string_view field) const {
    return FieldIsNull(Field(field), Image(true));
}

std::string TZOLVEKRecordDataSet::OldAsString(std::string_view field) const {
    return Text(Image(true), Field(field));
}

void TZOLVEKRecordDataSet::SetAsString(std::string_view name, std::string_view text) {
    // Called only for its check, so an unbound object raises "not editing" before the read-only
    // error.
    Image(false);
    if (!modifiable_)
        DatabaseError(kDataSetReadOnly);
    const FieldDescriptor& field = Field(name);
    // Eight zeroed bytes fit the widest type handled here (LargeInt); narrower types fill only the
    // leading bytes.
    uint8_t value[8] = {};
    switch (field.DataType) {
    case kTypeString:
        // Strings skip the scratch value: the cursor gets the raw text and its length.
        cursor_.WriteFieldValue(
            field.FieldNo, record_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return;
    case kTypeSmallInt:
        // The bounds passed are exactly the target type's range, so a value that TextToInteger
        // accepts within them fits the cast.
        StoreI16(value, int16_t(TextToInteger(text, INT16_MIN, INT16_MAX)));
        break;
    case kTypeInteger:
        StoreI32(value, int32_t(TextToInteger(text, INT32_MIN, INT32_MAX)));
        break;
    case kTypeWord:
        StoreU16(value, uint16_t(TextToInteger(text, 0, UINT16_MAX)));
        break;
    case kTypeLargeInt:
        StoreI64(value,
            TextToInteger(
                text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
        break;
    case kTypeBoolean:
        // Booleans are kept as a 16-bit word of 1 or 0, matching the read in Text.
        StoreU16(value, TextToBoolean(text) ? 1 : 0);
        break;
    default:
        DatabaseError(kInvalidClassTypecast);
    }
    cursor_.WriteFieldValue(field.FieldNo, record_, value, field.PhysicalSize);
}

void TZOLVEKRecordDataSet::Clear(std::string_view name) {
    Image(false);
    if (!modifiable_)
        DatabaseError(kDataSetReadOnly);
    // A null value with length 0 is how the cursor is told to null the field. The checks run in
    // the same order as in SetAsString.
    cursor_.WriteFieldValue(Field(name).FieldNo, record_, nullptr, 0);
}

} // namespace zolvek
