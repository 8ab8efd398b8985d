// zolvek create and zolvek info.
#include "commands.h"

#include "db/base/locale.h"
#include "db/storage/glossary_table.h"
#include "db/storage/table.h"
#include "db/storage/table_definition.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

namespace zolvek::tool {

namespace {

// This pairs a command-line type name with the engine's type and sub type.
struct TypeName {
    const char* name;
    uint8_t type;
    uint8_t sub_type;
};

// The order matters. ParseField matches a name exactly, but TypeNameOf's fallback takes the first
// entry of a type. For example, a blob with a sub type not listed here shows as "blob", and an
// integer with another sub type shows as "integer".
constexpr TypeName kTypeNames[] = {
    { "string", kTypeString, 0 },
    { "date", kTypeDate, 0 },
    { "blob", kTypeBlob, kSubTypeBinary },
    { "memo", kTypeBlob, kSubTypeMemo },
    { "boolean", kTypeBoolean, 0 },
    { "smallint", kTypeSmallInt, 0 },
    { "integer", kTypeInteger, 0 },
    { "autoinc", kTypeInteger, kSubTypeAutoInc },
    { "float", kTypeFloat, 0 },
    { "money", kTypeFloat, kSubTypeMoney },
    { "bcd", kTypeBcd, 0 },
    { "bytes", kTypeBytes, 0 },
    { "time", kTypeTime, 0 },
    { "datetime", kTypeDateTime, 0 },
    { "word", kTypeWord, 0 },
    { "varbytes", kTypeVarBytes, 0 },
    { "largeint", kTypeLargeInt, 0 },
};

// The first pass needs type and sub type to match. The second accepts the type alone, for example
// kTypeFloat with an unlisted sub type giving "float".
const char* TypeNameOf(uint8_t type, uint8_t sub_type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type && entry.sub_type == sub_type)
            return entry.name;
    }
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type)
            return entry.name;
    }
    // This is reached only for a type code absent from the table.
    return "unknown";
}

// Splitting on ':' means a name or size containing ':' cannot be given. For example,
// "Word:String:40" lowercases the type to "string", takes kTypeString with sub type 0, and sets
// Size 40.
FieldDefinition ParseField(const std::string& text) {
    std::vector<std::string> parts = Split(text, ':');
    if (parts.size() < 2 || parts.size() > 4)
        throw TUsageError("--field wants NAME:TYPE[:SIZE[:SUBTYPE]], not " + text);
    FieldDefinition field;
    field.Name = Utf8ToCp1254(parts[0]);
    std::string type = parts[1];
    // Casting to unsigned char before std::tolower keeps bytes above 0x7F valid input.
    std::transform(type.begin(), type.end(), type.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    auto named = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
        [&](const TypeName& n) { return type == n.name; });
    if (named != std::end(kTypeNames)) {
        field.DataType = named->type;
        field.SubType = named->sub_type;
    } else {
        // A type not named in the table is read as the engine's number, and the sub type keeps its
        // default.
        field.DataType = uint8_t(ParseNumber(type, "a field type"));
    }
    // An empty third part, as in "x:blob::2", leaves Size at its default.
    if (parts.size() >= 3 && !parts[2].empty())
        field.Size = int32_t(ParseNumber(parts[2], "a field size"));
    // A fourth part replaces any sub type the name brought. For example, "x:memo::1" ends with sub
    // type 1.
    if (parts.size() == 4)
        field.SubType = uint8_t(ParseNumber(parts[3], "a sub type"));
    return field;
}

// This gives the 1-based position of the field in the definition. The two record pseudo-fields are
// checked first, case-insensitively, so a field named RecordID is never found by name. An unknown
// name is a usage error.
int32_t FieldNumberOf(const TableDefinition& definition, const std::string& name) {
    std::string wanted = Utf8ToCp1254(name);
    if (EqualsIgnoringCase(wanted, "RecordID"))
        return kRecordIDField;
    if (EqualsIgnoringCase(wanted, "RecordHash"))
        return kRecordHashField;
    for (size_t i = 0; i < definition.Fields.size(); ++i) {
        if (SameName(definition.Fields[i].Name, wanted))
            return int32_t(i + 1);
    }
    throw TUsageError("no field named " + name);
}

// Names are separated by ';', and each one must exist, or FieldNumberOf throws.
std::vector<int32_t> FieldList(const TableDefinition& definition, const std::string& list) {
    std::vector<int32_t> numbers;
    for (const std::string& name : Split(list, ';'))
        numbers.push_back(FieldNumberOf(definition, name));
    return numbers;
}

// The fields come first, then any number of flags. A flag given twice is harmless, and of several
// compress= flags the last one wins.
IndexDefinition ParseIndex(const TableDefinition& definition, const std::string& text) {
    std::vector<std::string> parts = Split(text, ':');
    if (parts.size() < 2)
        throw TUsageError("--index wants NAME:F1;F2[:flags], not " + text);
    IndexDefinition index;
    index.Name = Utf8ToCp1254(parts[0]);
    index.Fields = FieldList(definition, parts[1]);
    for (size_t i = 2; i < parts.size(); ++i) {
        const std::string& flag = parts[i];
        if (flag == "ci")
            index.CaseInsensitive = true;
        else if (flag == "unique")
            index.Unique = true;
        else if (flag == "desc")
            index.Descending = true;
        else if (flag == "compress=none")
            index.Compression = icNone;
        else if (flag == "compress=dup")
            index.Compression = icDuplicateByte;
        else if (flag == "compress=trail")
            index.Compression = icTrailingByte;
        else if (flag == "compress=full")
            index.Compression = icFull;
        else
            throw TUsageError("unknown index flag " + flag);
    }
    return index;
}

} // namespace

// Two positionals, DIR and TABLE, are needed before the engine starts. The password is added to
// the session before the directory is opened.
TToolSession::TToolSession(const TArguments& arguments) {
    if (arguments.positional.size() < 2)
        throw TUsageError("DIR and TABLE are needed");
    engine.StartEngine();
    session = engine.CreateSession();
    if (arguments.Has("password"))
        session->AddPassword(Utf8ToCp1254(arguments.Option("password")));
    directory = session->OpenDirectory("zolvek", arguments.positional[0], false);
}

// The text is first converted from Windows-1254 to UTF-8, then escaped byte by byte. Bytes of 0x80
// and up pass through unchanged, keeping multibyte characters whole, except the C1 case below.
std::string JsonText(const std::string& text) {
    std::string utf8 = Cp1254ToUtf8(text);
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // DEL and the C1 controls (U+0080 to U+009F) too, which JSON allows raw and a
        // terminal takes for commands.
        if (c == 0x7F
            || (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80
                && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                c == 0x7F ? 0x7F : static_cast<unsigned char>(utf8[++i]));
            out += escaped;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// The directory must exist before TToolSession opens it. With no positionals, TToolSession reports
// the usage error.
int CommandCreate(const TArguments& arguments, std::ostream& out) {
    // As mkdir -p: a table is created in its directory whether or not that exists yet.
    if (!arguments.positional.empty())
        std::filesystem::create_directories(arguments.positional[0]);
    TToolSession tool(arguments);
    const std::string table_name = Utf8ToCp1254(arguments.positional[1]);
    // --glossary starts from ZENDO's glossary table; the other options may still change it.
    TableDefinition definition;
    // --glossary and --field exclude each other, but the options below may still change the
    // glossary's definition.
    if (arguments.Has("glossary")) {
        if (arguments.Has("field"))
            throw TUsageError("--glossary brings its own fields");
        definition = GlossaryDefinition();
    }
    for (const std::string& field : arguments.All("field"))
        definition.Fields.push_back(ParseField(field));
    // This catches a command with neither --field nor --glossary.
    if (definition.Fields.empty())
        throw TUsageError("a table needs at least one --field (or --glossary)");
    if (arguments.Has("primary")) {
        // The primary key names fields from the finished field list, and is always unique.
        definition.PrimaryIndex.Fields = FieldList(definition, arguments.Option("primary"));
        definition.PrimaryIndex.Unique = true;
    }
    // Indexes are parsed after all fields, so they may name any of them.
    for (const std::string& index : arguments.All("index"))
        definition.SecondaryIndexes.push_back(ParseIndex(definition, index));
    for (const std::string& compress : arguments.All("compress")) {
        std::vector<std::string> parts = Split(compress, ':');
        if (parts.size() != 2)
            throw TUsageError("--compress wants FIELD:LEVEL");
        // Field numbers are 1-based, hence the minus 1.
        definition.Fields[size_t(FieldNumberOf(definition, parts[0]) - 1)].Compression
            = uint8_t(ParseNumber(parts[1], "a compression level"));
    }
    if (arguments.Has("locale"))
        definition.LocaleID = uint32_t(ParseNumber(arguments.Option("locale"), "a locale"));
    if (arguments.Has("page-size"))
        definition.IndexPageSize
            = int32_t(ParseNumber(arguments.Option("page-size"), "a page size"));
    if (arguments.Has("blob-block"))
        definition.BlobBlockSize
            = int32_t(ParseNumber(arguments.Option("blob-block"), "a block size"));
    // One --password both encrypts the new table and was given to the session.
    if (arguments.Has("password")) {
        definition.Encrypted = true;
        definition.Password = Utf8ToCp1254(arguments.Option("password"));
    }
    // The engine replaces a table it is asked to create; the tool does not.
    if (tool.directory->TableExists(table_name, false, false))
        tool.engine.Errors().RaiseTableError(ZOLVEK_TABLEEXISTS, table_name);
    // The created table is released at once; create only leaves the files.
    tool.directory->ReleaseTable(tool.directory->CreateTable(table_name, definition));
    out << "created " << Cp1254ToUtf8(table_name) << "\n";
    return 0;
}

// The JSON is written by hand. Each element gets a comma except the last, and names go through
// JsonText.
int CommandInfo(const TArguments& arguments, std::ostream& out) {
    TToolSession tool(arguments);
    TDataTable* table
        = tool.directory->AcquireTable(Utf8ToCp1254(arguments.positional[1]), false, false);
    const DataFileHeader& header = table->DataFile().Header();
    out << "{\n";
    out << "  \"table\": " << JsonText(table->TableName()) << ",\n";
    out << "  \"recordCount\": " << header.RecordCount << ",\n";
    // Slots are counted from the data file, beside the header's record count, so the two can
    // differ.
    out << "  \"recordSlots\": " << table->DataFile().PhysicalCount() << ",\n";
    out << "  \"recordSize\": " << header.RecordSize << ",\n";
    out << "  \"localeId\": " << header.LocaleID << ",\n";
    out << "  \"encrypted\": " << (header.Encrypted != 0 ? "true" : "false") << ",\n";
    out << "  \"indexPageSize\": " << header.IndexPageSize << ",\n";
    out << "  \"blobBlockSize\": " << header.BlobBlockSize << ",\n";
    out << "  \"lastRecordId\": " << header.LastRecordID << ",\n";
    out << "  \"lastAutoIncValue\": " << header.LastAutoIncValue << ",\n";
    out << "  \"description\": " << JsonText(header.TableDescription) << ",\n";
    out << "  \"fields\": [\n";
    const auto& fields = table->DataFile().Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDescriptor& field = fields[i];
        out << "    {\"number\": " << field.FieldNo << ", \"name\": " << JsonText(field.Name)
            << ", \"type\": \"" << TypeNameOf(field.DataType, field.SubType)
            << "\", \"dataType\": " << int(field.DataType)
            << ", \"subType\": " << int(field.SubType) << ", \"size\": " << field.Size
            << ", \"offset\": " << field.FieldOffset
            << ", \"required\": " << (field.Required ? "true" : "false")
            << ", \"default\": " << JsonText(field.DefaultValue)
            << ", \"compression\": " << int(field.Compression) << "}"
            << (i + 1 < fields.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"indexes\": [\n";
    const IndexSlots& index = table->IndexFile().Index();
    // The loop runs from 0 through SecondaryIndexCount inclusive: one entry more than the
    // secondary count.
    for (size_t slot = 0; slot <= index.SecondaryIndexCount(); ++slot) {
        const IndexDescriptor& descriptor = index.Slots[slot];
        out << "    {\"slot\": " << slot << ", \"name\": " << JsonText(descriptor.Name)
            << ", \"fields\": [";
        for (size_t k = 0; k < descriptor.FieldCount; ++k) {
            // A field number with no field is printed as "?" rather than failing.
            const FieldDescriptor* field = FindField(fields, int32_t(descriptor.FieldList[k]));
            out << (k > 0 ? ", " : "")
                << JsonText(field != nullptr ? field->Name : std::string("?"));
        }
        // Masking with 3 keeps any compression value within these four names.
        static const char* kCompression[] = { "none", "dup", "trail", "full" };
        out << "], \"keyLength\": " << descriptor.KeyLength
            << ", \"unique\": " << (descriptor.Unique ? "true" : "false")
            << ", \"caseInsensitive\": " << (descriptor.CaseInsensitive ? "true" : "false")
            << ", \"descending\": " << (descriptor.Descending ? "true" : "false")
            << ", \"compression\": \"" << kCompression[descriptor.Compression & 3]
            << "\", \"rootPage\": " << index.RootPage(slot) << "}"
            << (slot < index.SecondaryIndexCount() ? "," : "") << "\n";
    }
    out << "  ]\n}\n";
    // The table is released only after every read of its header and files.
    tool.directory->ReleaseTable(table);
    return 0;
}

} // namespace zolvek::tool
