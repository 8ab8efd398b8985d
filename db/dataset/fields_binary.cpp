// The binary fields: fixed and variable bytes, and the BLOB kinds (BLOB, memo, graphic), whose
// values are read and written through the dataset's blob streams.
#include "db/dataset/fields.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/dataset/dataset.h"
#include "db/dataset/dataset_errors.h"

#include <cstring>

namespace zolvek {

TBytesField::TBytesField(std::string field_name, int32_t size)
    : TBytesField(std::move(field_name), ftBytes, size) { }

TBytesField::TBytesField(std::string field_name, TFieldType data_type, int32_t size)
    : TField(std::move(field_name), data_type, size) { }

// Reads the full DataSize buffer, so the text keeps every byte, zero bytes included. When GetData
// fails the result is an empty string instead.
std::string TBytesField::AsString() const {
    std::string value(size_t(DataSize()), '\0');
    if (!GetData(reinterpret_cast<uint8_t*>(value.data())))
        return {};
    return value;
}

void TBytesField::SetAsString(std::string_view value) {
    // The value goes into a zeroed buffer of DataSize bytes, so SetData always gets the full
    // width. A shorter value is padded with zero bytes and a longer one is cut.
    std::string native(size_t(DataSize()), '\0');
    std::memcpy(native.data(), value.data(), std::min(value.size(), native.size()));
    SetData(reinterpret_cast<const uint8_t*>(native.data()));
}

// A null field gives an empty variant; otherwise the variant holds the raw bytes as a string.
TVariant TBytesField::Value() const {
    if (IsNull())
        return {};
    return TVariant(AsString());
}

std::string TBytesField::DisplayText() const {
    return "(Bytes)";
}

TVarBytesField::TVarBytesField(std::string field_name, int32_t size)
    : TBytesField(std::move(field_name), ftVarBytes, size) { }

// The buffer opens with a 16-bit length. That length is capped at Size before the bytes after the
// two-byte prefix are taken.
std::string TVarBytesField::AsString() const {
    std::string native(size_t(DataSize()), '\0');
    if (!GetData(reinterpret_cast<uint8_t*>(native.data())))
        return {};
    size_t length = std::min<size_t>(
        LoadU16(reinterpret_cast<const uint8_t*>(native.data())), size_t(Size()));
    return native.substr(2, length);
}

// Example: "abc" with Size 10 stores length 3 in the first two bytes, then 'a', 'b', 'c', then
// zeros. A value longer than Size keeps only its first Size bytes.
void TVarBytesField::SetAsString(std::string_view value) {
    std::string native(size_t(DataSize()), '\0');
    size_t length = std::min(value.size(), size_t(Size()));
    StoreU16(reinterpret_cast<uint8_t*>(native.data()), uint16_t(length));
    std::memcpy(native.data() + 2, value.data(), length);
    SetData(reinterpret_cast<const uint8_t*>(native.data()));
}

std::string TVarBytesField::DisplayText() const {
    return "(VarBytes)";
}

// ---------------------------------------------------------------- BLOB and memo

TBlobField::TBlobField(std::string field_name, TFieldType data_type)
    : TField(std::move(field_name), data_type, 0) { }

// Reads through a read-mode blob stream of the dataset; the const_cast is there because
// CreateBlobStream takes a non-const field. A stream size of zero or less gives an empty string.
std::string TBlobField::AsString() const {
    TDataSet& dataset = RequireDataSet();
    std::unique_ptr<TStream> stream
        = dataset.CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
    int64_t size = stream->Size();
    if (size <= 0)
        return {};
    std::string value(size_t(size), '\0');
    size_t done = 0;
    // Read may return fewer bytes than asked, so it is repeated. A zero read stops the loop early,
    // and the resize keeps only the bytes that arrived.
    while (done < value.size()) {
        size_t read = stream->Read(value.data() + done, value.size() - done);
        if (read == 0)
            break;
        done += read;
    }
    value.resize(done);
    return value;
}

void TBlobField::SetAsString(std::string_view value) {
    TDataSet& dataset = RequireDataSet();
    // CheckBlobWrite runs before the write stream is opened.
    dataset.CheckBlobWrite(*this);
    std::unique_ptr<TStream> stream = dataset.CreateBlobStream(*this, bmWrite);
    // An empty value writes nothing to the stream it opened.
    if (!value.empty())
        stream->Write(value.data(), value.size());
}

void TBlobField::Clear() {
    // Clearing is an empty write through the blob stream, not a change to the record's own data.
    SetAsString({});
}

TVariant TBlobField::Value() const {
    if (IsNull())
        return {};
    return TVariant(AsString());
}

std::string TBlobField::DisplayText() const {
    std::string name(FieldTypeName(DataType()));
    // The type name is upper-cased only when the field holds a value, so a filled and an empty
    // blob show different texts.
    if (!IsNull()) {
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return "(" + name + ")";
}

int64_t TBlobField::BlobSize() const {
    TDataSet& dataset = RequireDataSet();
    // Opens a read stream only to ask its size; nothing is read.
    return dataset.CreateBlobStream(const_cast<TBlobField&>(*this), bmRead)->Size();
}

TMemoField::TMemoField(std::string field_name)
    : TBlobField(std::move(field_name), ftMemo) { }

TGraphicField::TGraphicField(std::string field_name)
    : TBlobField(std::move(field_name), ftGraphic) { }

} // namespace zolvek
