// zolvek import, dump, count, locate and verify.
//
// The TSV form: one record per line, the fields in table order separated by tabs, texts in
// UTF-8. Inside a field "\t", "\n", "\r" and "\\" stand for a tab, a line feed, a carriage
// return and a backslash, "\xHH" (two hexadecimal digits) for the character U+00HH, and a field
// that is exactly "\N" is null. dump writes "\xHH" for every other control character (U+0000 to
// U+001F, U+007F, and U+0080 to U+009F, which Windows-1254 bytes 0x81, 0x8D to 0x90, 0x9D and
// 0x9E stand for), so that no value reaches a terminal as a command; import reads each escape
// back to the same byte. Dates, times and numbers use the engine's text forms; bytes and binary
// BLOBs are written in hexadecimal; memos inline.
#include "commands.h"

#include "db/base/bytes.h"
#include "db/base/locale.h"
#include "db/base/value_text.h"
#include "db/cursor/cursor.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/records.h"
#include "db/storage/table.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace zolvek::tool {

namespace {

// `utf8` with its control characters written as escapes (see the top of the file), and its
// backslashes doubled when `backslashes`.
std::string EscapeControls(std::string_view utf8, bool backslashes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    // Works byte by byte on UTF-8. Multibyte sequences pass through unchanged, except the two-byte
    // form C2 80 to C2 9F. For example, byte 0x1B becomes "\x1b", and bytes C2 85 become "\x85".
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = uint8_t(utf8[i]);
        uint8_t control = 0;
        bool escaped = false;
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\\' && backslashes) {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            control = byte;
            escaped = true;
        } else if (byte == 0xC2 && i + 1 < utf8.size() && uint8_t(utf8[i + 1]) >= 0x80
            && uint8_t(utf8[i + 1]) <= 0x9F) {
            // Consumes the continuation byte here, so the loop's ++i moves on to the next
            // character, and the escape carries the code point's low byte.
            control = uint8_t(utf8[++i]); // a C1 control, U+0080 to U+009F
            escaped = true;
        } else {
            out += char(byte);
        }
        if (escaped) {
            out += "\\x";
            out += kDigits[control >> 4];
            out += kDigits[control & 15];
        }
    }
    return out;
}

// The TSV form used by dump. Backslashes are doubled so that Unescape can tell a literal backslash
// from an escape.
std::string Escape(const std::string& text) {
    return EscapeControls(text, true);
}

// Returns -1 for a non-hexadecimal character so that callers can reject it. Both letter cases are
// accepted.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The inverse of Escape. `line` is used only in error messages. A field that is exactly "\N" never
// reaches here, because SetFieldText tests for it first.
std::string Unescape(const std::string& text, size_t line) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A lone backslash as the last character of a field has nothing to escape, so it is
        // rejected.
        if (++i == text.size())
            throw std::runtime_error("line " + std::to_string(line) + ": a backslash ends a field");
        switch (text[i]) {
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Each digit's position is bounds-checked before it is read. A "\x4" at the end of a
            // field throws instead of reading past the end.
            const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                throw std::runtime_error("line " + std::to_string(line)
                    + ": \\x needs two hexadecimal digits: " + text.substr(i - 1, 4));
            // The character U+00HH, in UTF-8 like the text around it.
            const auto code = uint8_t(high * 16 + low);
            // Codes 0x80 and above become two-byte UTF-8. For example, "\x85" gives 0xC0|(0x85>>6)
            // = 0xC2 and 0x80|(0x85&0x3F) = 0x85, the same C2 85 that EscapeControls read.
            if (code < 0x80) {
                out += char(code);
            } else {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            }
            // Skips the two digits; the loop's ++i then steps past the second one.
            i += 2;
            break;
        }
        default:
            throw std::runtime_error(
                "line " + std::to_string(line) + ": unknown escape \\" + text[i]);
        }
    }
    return out;
}

// Writes two lowercase digits per byte, high nibble first, so 0x3A becomes "3a". An empty input
// gives "".
std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// The length is checked before any digit, so "abc" fails on the count. Empty text gives no bytes.
std::vector<uint8_t> FromHex(const std::string& text, size_t line) {
    auto digit = [&](char c) -> int {
        const int value = HexDigit(c);
        if (value < 0)
            throw std::runtime_error("line " + std::to_string(line) + ": not hexadecimal: " + text);
        return value;
    };
    if (text.size() % 2 != 0)
        throw std::runtime_error(
            "line " + std::to_string(line) + ": odd number of hexadecimal digits");
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
    return bytes;
}

bool IsMemo(const FieldDescriptor& field) {
    return field.DataType == kTypeBlob && field.SubType == kSubTypeMemo;
}

// The text of a field of `record` (Windows-1254 for strings and memos), or "\N" for null.
std::string FieldText(
    TDataCursor& cursor, const FieldDescriptor& field, std::vector<uint8_t>& record) {
    // A call with no destination buffer serves as the null test here: a true result is written as
    // "\N".
    int32_t n = int32_t(field.FieldNo);
    if (cursor.ReadFieldValue(n, record.data(), nullptr))
        return "\\N";
    if (field.DataType == kTypeBlob) {
        // Opening for read gives the size; the whole BLOB is read from offset 0 and closed again
        // before the next field.
        size_t size = cursor.OpenBlobField(n, record.data(), TBlobBuffer::bmRead);
        std::vector<uint8_t> bytes(size);
        cursor.ReadBlobBytes(n, record.data(), 0, bytes.data(), size);
        cursor.CloseBlobField(n, record.data());
        // Only memos are text and go through Escape. Other BLOBs are hexadecimal, which needs no
        // escaping.
        if (IsMemo(field))
            return Escape(Cp1254ToUtf8(std::string(bytes.begin(), bytes.end())));
        return Hex(bytes.data(), bytes.size());
    }
    std::vector<uint8_t> value(field.PhysicalSize);
    cursor.ReadFieldValue(n, record.data(), value.data());
    const uint8_t* p = value.data();
    switch (field.DataType) {
    case kTypeString:
        // String text is taken from the record through StringFieldValue, not from `value`.
        return Escape(Cp1254ToUtf8(std::string(StringFieldValue(field, record.data()))));
    case kTypeDate:
        return DateToText(LoadI32(p));
    case kTypeTime:
        return TimeToText(LoadI32(p));
    case kTypeDateTime:
        return DateTimeToText(LoadDouble(p));
    case kTypeBoolean:
        // Booleans are stored in 16 bits, and any nonzero value counts as true.
        return BooleanToText(LoadU16(p) != 0);
    case kTypeSmallInt:
        return std::to_string(LoadI16(p));
    case kTypeWord:
        return std::to_string(LoadU16(p));
    case kTypeInteger:
        return std::to_string(LoadI32(p));
    case kTypeLargeInt:
        return std::to_string(LoadI64(p));
    case kTypeFloat:
        return FloatToText(LoadDouble(p));
    case kTypeBcd: {
        TBcd bcd;
        LoadBcd(p, bcd);
        int64_t currency = 0;
        // A BCD value that does not convert to currency is written as "\N", the same text as a
        // null field.
        return BcdToCurrency(bcd, currency) ? CurrencyToText(currency) : "\\N";
    }
    default:
        // Types without a text form are written as their raw PhysicalSize bytes in hexadecimal.
        return Hex(p, value.size());
    }
}

// The inverse of FieldText. `raw` is compared with "\N" before unescaping. A file field of
// backslash, backslash, N is therefore the two-character text "\N", not null.
void SetFieldText(TDataCursor& cursor, const FieldDescriptor& field, std::vector<uint8_t>& record,
    const std::string& raw, size_t line) {
    int32_t n = int32_t(field.FieldNo);
    if (raw == "\\N") {
        // A null pointer with size 0 stores the field as null.
        cursor.WriteFieldValue(n, record.data(), nullptr, 0);
        return;
    }
    std::string text = Unescape(raw, line);
    if (field.DataType == kTypeBlob) {
        std::vector<uint8_t> bytes;
        if (IsMemo(field)) {
            std::string converted = Utf8ToCp1254(text);
            bytes.assign(converted.begin(), converted.end());
        } else {
            bytes = FromHex(text, line);
        }
        // The BLOB is written from offset 0 and left open. CommandImport closes it after the
        // insert, or discards it when a conversion fails.
        cursor.OpenBlobField(n, record.data(), TBlobBuffer::bmWrite);
        cursor.WriteBlobBytes(n, record.data(), 0, bytes.data(), bytes.size());
        return;
    }
    // At least 8 bytes, so a 64-bit or double store fits whatever PhysicalSize is. Only the first
    // PhysicalSize bytes are written at the end.
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 8), 0);
    uint8_t* p = value.data();
    switch (field.DataType) {
    case kTypeString: {
        std::string converted = Utf8ToCp1254(text);
        cursor.WriteFieldValue(
            n, record.data(), reinterpret_cast<const uint8_t*>(converted.data()), converted.size());
        return;
    }
    case kTypeDate:
        StoreI32(p, TextToDate(text));
        break;
    case kTypeTime:
        StoreI32(p, TextToTime(text));
        break;
    case kTypeDateTime:
        StoreDouble(p, TextToDateTime(text));
        break;
    case kTypeBoolean:
        StoreU16(p, TextToBoolean(text) ? 1 : 0);
        break;
    case kTypeSmallInt:
        // TextToInteger is given the target type's range, so each narrowing cast below only
        // receives values that fit.
        StoreI16(p, int16_t(TextToInteger(text, INT16_MIN, INT16_MAX)));
        break;
    case kTypeWord:
        StoreU16(p, uint16_t(TextToInteger(text, 0, UINT16_MAX)));
        break;
    case kTypeInteger:
        StoreI32(p, int32_t(TextToInteger(text, INT32_MIN, INT32_MAX)));
        break;
    case kTypeLargeInt:
        StoreI64(p, TextToInteger(text, INT64_MIN, INT64_MAX));
        break;
    case kTypeFloat:
        StoreDouble(p, TextToFloat(text));
        break;
    case kTypeBcd:
        // The field's own Scale is used for the conversion to BCD.
        StoreBcd(p, CurrencyToBcd(TextToBCD(text), field.Scale));
        break;
    default: {
        std::vector<uint8_t> bytes = FromHex(text, line);
        // Hexadecimal input shorter than the field is padded with zero bytes; longer input is
        // truncated to PhysicalSize.
        bytes.resize(field.PhysicalSize, 0);
        cursor.WriteFieldValue(n, record.data(), bytes.data(), bytes.size());
        return;
    }
    }
    cursor.WriteFieldValue(n, record.data(), p, field.PhysicalSize);
}

std::string TableName(const TArguments& arguments) {
    return Utf8ToCp1254(arguments.positional[1]);
}

// The view of a command: the index of --index, the filter of --filter (with --ci and
// --no-partial as the filter options).
void OpenView(TDataCursor& cursor, const TArguments& arguments) {
    cursor.OpenTable();
    // The index and the filter are applied only when their options are given. Otherwise the table
    // is read in the cursor's default order, without a filter.
    if (arguments.Has("index"))
        cursor.SelectIndex(Utf8ToCp1254(arguments.Option("index")));
    if (arguments.Has("filter")) {
        TFilterDefinition definition;
        definition.expression = Utf8ToCp1254(arguments.Option("filter"));
        definition.case_insensitive = arguments.Has("ci");
        definition.no_partial_compare = arguments.Has("no-partial");
        definition.estimate = true;
        cursor.ActivateFilter(cursor.CreateFilter(std::move(definition)));
    }
}

// Writes the fields in the order of Fields(), separated by tabs. This is the column order that
// import expects.
void WriteRecord(TDataCursor& cursor, std::vector<uint8_t>& record, std::ostream& out) {
    const auto& fields = cursor.Fields();
    for (size_t i = 0; i < fields.size(); ++i)
        out << (i > 0 ? "\t" : "") << FieldText(cursor, fields[i], record);
    out << "\n";
}

} // namespace

// Output for a terminal: controls are escaped but backslashes are not doubled.
std::string TerminalText(std::string_view utf8) {
    return EscapeControls(utf8, false);
}

int CommandImport(const TArguments& arguments, std::ostream& out) {
    if (arguments.positional.size() < 3)
        throw TUsageError("import needs DIR TABLE FILE.tsv");
    // The input file is opened before the session, so an unreadable file fails before the
    // directory is touched.
    std::ifstream in(arguments.positional[2], std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + arguments.positional[2]);
    TToolSession tool(arguments);
    TDataCursor cursor(*tool.directory, TableName(arguments));
    // Shared by default, so that an import runs beside the programs that use the table (and
    // beside another import); --exclusive holds the table alone for a fast bulk load that
    // writes when the cache fills and at the end.
    cursor.Exclusive = arguments.Has("exclusive");
    cursor.OpenTable();
    const auto& fields = cursor.Fields();
    std::vector<uint8_t> record(cursor.RecordSize());
    std::string line;
    size_t line_number = 0;
    size_t imported = 0;
    while (std::getline(in, line)) {
        ++line_number;
        // Accepts CRLF line ends as well as LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines are skipped, but line_number still counts them so that errors name the real
        // file line.
        if (line.empty())
            continue;
        // Tabs inside values are always escaped as "\t", so a plain split on tab gives one column
        // per field.
        std::vector<std::string> columns = Split(line, '\t');
        if (columns.size() != fields.size())
            throw std::runtime_error("line " + std::to_string(line_number) + ": "
                + std::to_string(columns.size()) + " columns, the table has "
                + std::to_string(fields.size()) + " fields");
        cursor.InitNewRecord(record.data());
        try {
            for (size_t i = 0; i < fields.size(); ++i)
                SetFieldText(cursor, fields[i], record, columns[i], line_number);
            cursor.InsertRecord(record.data(), false);
        } catch (const EConvertError& error) {
            cursor.DiscardBlobChanges(record.data());
            throw std::runtime_error("line " + std::to_string(line_number) + ": " + error.what());
        }
        // SetFieldText leaves written BLOBs open, so each BLOB field that still has a buffer is
        // closed after the insert.
        for (const FieldDescriptor& field : fields) {
            if (field.DataType == kTypeBlob
                && cursor.Blobs().BufferOf(field, record.data()) != nullptr)
                cursor.CloseBlobField(int32_t(field.FieldNo), record.data());
        }
        ++imported;
    }
    cursor.CloseTable();
    out << "imported " << imported << " records\n";
    return 0;
}

int CommandDump(const TArguments& arguments, std::ostream& out) {
    TToolSession tool(arguments);
    TDataCursor cursor(*tool.directory, TableName(arguments));
    OpenView(cursor, arguments);
    std::vector<uint8_t> record(cursor.RecordSize());
    // Reads from the first record of the view until ReadNext returns nonzero.
    cursor.MoveFirst();
    while (cursor.ReadNext(record.data()) == 0)
        WriteRecord(cursor, record, out);
    return 0;
}

int CommandCount(const TArguments& arguments, std::ostream& out) {
    TToolSession tool(arguments);
    TDataCursor cursor(*tool.directory, TableName(arguments));
    OpenView(cursor, arguments);
    // The count is for the view, so a filter or an index applies to it.
    out << cursor.RecordCount() << "\n";
    return 0;
}

int CommandLocate(const TArguments& arguments, std::ostream& out) {
    if (arguments.positional.size() < 3)
        throw TUsageError("locate needs DIR TABLE FIELD=VALUE ...");
    TToolSession tool(arguments);
    TDataCursor cursor(*tool.directory, TableName(arguments));
    OpenView(cursor, arguments);
    // A scratch record that holds only the search values; ClearRecord empties it first.
    std::vector<uint8_t> values(cursor.RecordSize());
    cursor.ClearRecord(values.data());
    std::vector<int32_t> fields;
    const FieldDescriptor* last = nullptr;
    for (size_t i = 2; i < arguments.positional.size(); ++i) {
        const std::string& pair = arguments.positional[i];
        size_t equals = pair.find('=');
        if (equals == std::string::npos)
            throw TUsageError("not FIELD=VALUE: " + pair);
        last = &cursor.FindFieldDescriptor(Utf8ToCp1254(pair.substr(0, equals)));
        SetFieldText(cursor, *last, values, pair.substr(equals + 1), 0);
        fields.push_back(int32_t(last->FieldNo));
    }
    // The dataset's partial key: the length of the last value when it is a string.
    size_t partial = 0;
    // `last` is set, because positional.size() >= 3 guarantees at least one pair. With --partial
    // and name=Ab, the partial length is 2, the length of the Windows-1254 value.
    if (arguments.Has("partial") && last->DataType == kTypeString)
        partial = StringFieldValue(*last, values.data()).size();
    std::vector<uint8_t> record(cursor.RecordSize());
    // Exit code 3 means that no record matched, which is kept apart from errors.
    if (!cursor.LocateRecord(fields, values.data(), arguments.Has("ci"), partial, record.data()))
        return 3;
    WriteRecord(cursor, record, out);
    return 0;
}

int CommandVerify(const TArguments& arguments, std::ostream& out) {
    TToolSession tool(arguments);
    TDataTable* table = tool.directory->AcquireTable(TableName(arguments), false, false);
    // The table read is begun before VerifyTable and ended before the table is released.
    table->BeginTableRead();
    std::vector<std::string> findings = VerifyTable(*table);
    table->EndTableRead();
    tool.directory->ReleaseTable(table);
    for (const std::string& finding : findings)
        out << TerminalText(Cp1254ToUtf8(finding)) << "\n";
    // Exit code 1 when any finding was printed.
    return findings.empty() ? 0 : 1;
}

} // namespace zolvek::tool
