/*
 * Implements the table component on top of the engine cursor. Setters store the table name, the
 * exclusive flag and the read-only flag, and CreateCursor passes them to a new TDataCursor when
 * the dataset opens; the read-only flag is then widened to whatever the engine actually opened.
 * Index definitions are read lazily, from the open cursor or from a temporary one, and stay cached
 * until DefinitionsChanged clears the updated flag. An index chosen by field list is resolved to
 * an index name through those definitions, both on open and when switched while active.
 * CreateTable works in the other direction, turning FieldDefs and IndexDefs into an engine
 * TableDefinition.
 */
#include "db/components/zolvek_table.h"

#include "db/components/component_errors.h"
#include "db/components/database_component.h"
#include "db/components/engine_component.h"
#include "db/components/session_component.h"
#include "db/cursor/cursor.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/directory.h"
#include "db/storage/session.h"
#include "db/storage/table_definition.h"

#include <algorithm>

namespace zolvek {

namespace {

// The names of a semicolon-separated list, trimmed, empty ones dropped.
std::vector<std::string> SplitNames(std::string_view list) {
    std::vector<std::string> names;
    size_t start = 0;
    // The `<=` allows one more pass after the last separator, so the text after the final ';' (or
    // the whole list when there is none) is taken. For example, "A; ;B;" yields A and B: the blank
    // piece and the empty tail trim to nothing and are dropped.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view name = TrimName(list.substr(start, end - start));
        if (!name.empty())
            names.emplace_back(name);
        // After the last piece, start exceeds the size and ends the loop.
        start = end + 1;
    }
    return names;
}

// Joins with ';' and no spaces, so SplitNames followed by JoinNames gives a canonical form for
// comparing field lists: " A ;B;" becomes "A;B".
std::string JoinNames(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty())
            list += ';';
        list += name;
    }
    return list;
}

// Maps an index key field number to a name. The two special numbers map to their pseudo-field
// names, 1..N maps to the cursor field at position n-1, and any other number gives an empty name.
std::string KeyFieldName(const TDataCursor& cursor, uint16_t field_no) {
    if (field_no == kRecordIDFieldNo)
        return "RecordID";
    if (field_no == kRecordHashFieldNo)
        return "RecordHash";
    if (field_no >= 1 && field_no <= cursor.Fields().size())
        return cursor.Fields()[field_no - 1u].Name;
    return {};
}

// The engine's type and sub type of a dataset field type.
void EngineTypeOf(TFieldType type, FieldDefinition& field, int32_t size) {
    // Size is cleared first, so only the string and byte cases, which set it, carry the given
    // size; every other type keeps 0.
    field.Size = 0;
    switch (type) {
    case ftString:
        field.DataType = kTypeString;
        field.Size = size;
        return;
    case ftFixedChar:
        field.DataType = kTypeString;
        field.SubType = kSubTypeFixed;
        field.Size = size;
        return;
    case ftWideString:
        field.DataType = kTypeString;
        field.SubType = kSubTypeWide;
        field.Size = size;
        return;
    case ftGuid:
        field.DataType = kTypeString;
        field.SubType = kSubTypeGuid;
        field.Size = size;
        return;
    case ftDate:
        field.DataType = kTypeDate;
        return;
    case ftMemo:
    case ftFmtMemo:
        field.DataType = kTypeBlob;
        field.SubType = kSubTypeMemo;
        return;
    case ftGraphic:
        field.DataType = kTypeBlob;
        field.SubType = 26;
        return;
    case ftBlob:
        field.DataType = kTypeBlob;
        field.SubType = kSubTypeBinary;
        return;
    case ftBoolean:
        field.DataType = kTypeBoolean;
        return;
    case ftSmallint:
        field.DataType = kTypeSmallInt;
        return;
    case ftInteger:
        field.DataType = kTypeInteger;
        return;
    case ftAutoInc:
        field.DataType = kTypeInteger;
        field.SubType = kSubTypeAutoInc;
        return;
    case ftFloat:
        field.DataType = kTypeFloat;
        return;
    case ftCurrency:
        field.DataType = kTypeFloat;
        field.SubType = kSubTypeMoney;
        return;
    case ftBCD:
        field.DataType = kTypeBcd;
        // For BCD the dataset size is the scale, stored in a byte, so it is clamped into 0..255:
        // 300 becomes 255 and -1 becomes 0.
        field.Scale = uint8_t(std::clamp(size, 0, 255));
        return;
    case ftBytes:
        field.DataType = kTypeBytes;
        field.Size = size;
        return;
    case ftTime:
        field.DataType = kTypeTime;
        return;
    case ftDateTime:
        field.DataType = kTypeDateTime;
        return;
    case ftWord:
        field.DataType = kTypeWord;
        return;
    case ftVarBytes:
        field.DataType = kTypeVarBytes;
        field.Size = size;
        return;
    case ftLargeint:
        field.DataType = kTypeLargeInt;
        return;
    default:
        // No engine type: the table definition's check refuses it (10000).
        field.DataType = 0;
        return;
    }
}

// Field numbers (1-based positions, -1 RecordID, -2 RecordHash) of names among `defs`.
int32_t FieldNumberIn(const TFieldDefs& defs, const std::string& name) {
    // The pseudo-field names are checked before the definitions, so they win even when a field of
    // that name exists.
    if (EqualsIgnoringCase(name, "RecordID"))
        return kRecordIDField;
    if (EqualsIgnoringCase(name, "RecordHash"))
        return kRecordHashField;
    int32_t index = defs.IndexOf(name);
    // An unknown name is reported with kFieldNotFound. Otherwise the 0-based IndexOf position
    // becomes the 1-based field number, so the third definition gives 3.
    if (index < 0)
        DatabaseErrorFmt(kFieldNotFound, { name });
    return index + 1;
}

} // namespace

// ================================================================ Index definitions

std::string TZOLVEKIndexDef::DisplayName() const {
    if (Name.empty() && (Options & ixPrimary) != 0)
        return "<Primary>";
    return Name;
}

// Returns a reference into the vector, which a later Add may reallocate; ReadIndexDefs finishes
// with each returned definition before adding the next.
TZOLVEKIndexDef& TZOLVEKIndexDefs::Add(
    std::string name, std::string fields, TIndexOptions options) {
    TZOLVEKIndexDef def;
    def.Name = std::move(name);
    def.Fields = std::move(fields);
    def.Options = options;
    defs_.push_back(std::move(def));
    return defs_.back();
}

size_t TZOLVEKIndexDefs::CheckedIndex(int32_t index) const {
    if (index < 0 || index >= Count())
        ListIndexError(index);
    return size_t(index);
}

// The first match is returned, so with duplicate names the earlier definition wins.
const TZOLVEKIndexDef* TZOLVEKIndexDefs::Find(std::string_view name) const {
    for (const TZOLVEKIndexDef& def : defs_) {
        if (SameName(def.Name, name))
            return &def;
    }
    return nullptr;
}

// Both sides are normalised through SplitNames and JoinNames, so spacing and empty entries do not
// matter. The exact pass skips descending and expression indexes; the prefix pass does not. The
// prefix carries a trailing ';', so "A" matches "A;B" but not "AB;C", and an index of exactly "A"
// can only be found by the first pass.
const TZOLVEKIndexDef* TZOLVEKIndexDefs::FindForFields(std::string_view fields) const {
    std::string wanted = JoinNames(SplitNames(fields));
    // An empty or all-blank list matches nothing.
    if (wanted.empty())
        return nullptr;
    for (const TZOLVEKIndexDef& def : defs_) {
        if ((def.Options & (ixDescending | ixExpression)) != 0)
            continue;
        if (EqualsIgnoringCase(JoinNames(SplitNames(def.Fields)), wanted))
            return &def;
    }
    std::string prefix = UpperCaseName(wanted + ";");
    for (const TZOLVEKIndexDef& def : defs_) {
        std::string list = UpperCaseName(JoinNames(SplitNames(def.Fields)));
        if (list.compare(0, prefix.size(), prefix) == 0)
            return &def;
    }
    return nullptr;
}

void TZOLVEKIndexDefs::Update() {
    // If the read raises, the flag stays false and the next call tries again. Once set, it stays
    // set until SetUpdated(false), for example from DefinitionsChanged.
    if (updated_)
        return;
    table_.ReadIndexDefs();
    updated_ = true;
}

// ================================================================ TZOLVEKTable

TZOLVEKTable::TZOLVEKTable()
    : index_defs_(*this) { }

TZOLVEKTable::~TZOLVEKTable() {
    // A destructor must not let an exception escape, so a failing Close is only noted.
    try {
        Close();
    } catch (...) {
        NoteSwallowedFailure();
    }
}

std::string_view TZOLVEKTable::EngineVersion() const {
    return kZOLVEKEngineVersion;
}

void TZOLVEKTable::DefinitionsChanged() {
    TZOLVEKDBDataSet::DefinitionsChanged();
    // Marks the cached index definitions stale, so the next Update rereads them for the new table.
    index_defs_.SetUpdated(false);
}

void TZOLVEKTable::SetTableName(const std::string& name) {
    // The value is normalised before comparing, so "a/b" and "a\b" count as the same, and setting
    // an equal value returns before CheckInactive even on an open dataset.
    std::string value = ToBackslashes(name);
    if (value == table_name_)
        return;
    CheckInactive();
    // For a path, everything through the last backslash (or, lacking one, the last colon) becomes
    // DatabaseName and the rest stays as the table name. For example, "C:\data\orders" gives
    // DatabaseName "C:\data\" and table "orders".
    if (IsPathName(value)) {
        size_t split = value.find_last_of('\\');
        if (split == std::string::npos)
            split = value.find_last_of(':');
        SetDatabaseName(value.substr(0, split + 1));
        value = value.substr(split + 1);
    }
    table_name_ = value;
    DefinitionsChanged();
}

void TZOLVEKTable::SetExclusive(bool exclusive) {
    // An unchanged value returns before CheckInactive, so re-setting it is accepted on an open
    // table; SetReadOnly behaves the same way.
    if (exclusive == exclusive_)
        return;
    CheckInactive();
    exclusive_ = exclusive;
}

void TZOLVEKTable::SetReadOnly(bool read_only) {
    if (read_only == read_only_)
        return;
    CheckInactive();
    read_only_ = read_only;
}

void TZOLVEKTable::SetMasterFields(const std::string& fields) {
    // Any non-blank value is reported as not supported; a blank one clears the stored text.
    if (!TrimName(fields).empty())
        DatabaseError(kNotSupported);
    master_fields_.clear();
}

// ---------------------------------------------------------------- Cursor

std::unique_ptr<TDataCursor> TZOLVEKTable::CreateCursor() {
    // The database use is taken before anything can fail and given back in the catch, so a failed
    // open leaves it as it was. After a successful open, DestroyCursor gives it back.
    SetDatabaseUse(duOpen, true);
    try {
        if (TrimName(table_name_).empty())
            DatabaseError(kMissingTableName);
        TDataDirectory* directory = Database() != nullptr ? Database()->Handle() : nullptr;
        if (directory == nullptr)
            DatabaseError(kCreateHandleError);
        auto cursor = std::make_unique<TDataCursor>(*directory, table_name_);
        cursor->Exclusive = exclusive_;
        cursor->ReadOnly = read_only_;
        cursor->OpenTable();
        // Once opened, read_only_ also becomes true when the cursor or its table ended up
        // read-only, so ReadOnly reports the effective state.
        read_only_ = cursor->ReadOnly || cursor->Table().ReadOnly();
        return cursor;
    } catch (...) {
        SetDatabaseUse(duOpen, false);
        throw;
    }
}

void TZOLVEKTable::DestroyCursor() {
    SetDatabaseUse(duOpen, false);
}

// On open, a stored field list is resolved to an index name through the index definitions, which
// may read them first.
std::string TZOLVEKTable::OpenIndexName() {
    return ResolveIndexName(index_text_, index_is_fields_);
}

// ---------------------------------------------------------------- Definitions

void TZOLVEKTable::InitFieldDefsClosed() {
    // A temporary cursor, opened with the component's read-only setting, reads the field
    // definitions without activating the dataset. The use scope holds the database for the
    // duration.
    TDatabaseUseScope use(*this, duFieldList);
    if (TrimName(table_name_).empty())
        DatabaseError(kMissingTableName);
    TDataCursor cursor(*Database()->Handle(), table_name_);
    cursor.ReadOnly = read_only_;
    cursor.OpenTable();
    ReadFieldDefs(cursor);
    // If ReadFieldDefs raises, this call is skipped and the cursor's destructor closes the table
    // instead.
    cursor.CloseTable();
}

void TZOLVEKTable::ReadIndexDefs() {
    // With a cursor open, its definitions are read directly; otherwise a temporary cursor is
    // opened for the read, as in InitFieldDefsClosed.
    if (Cursor() != nullptr) {
        ReadIndexDefs(*Cursor());
        return;
    }
    TDatabaseUseScope use(*this, duIndexList);
    if (TrimName(table_name_).empty())
        DatabaseError(kMissingTableName);
    TDataCursor cursor(*Database()->Handle(), table_name_);
    cursor.ReadOnly = read_only_;
    cursor.OpenTable();
    ReadIndexDefs(cursor);
    cursor.CloseTable();
}

void TZOLVEKTable::ReadIndexDefs(const TDataCursor& cursor) {
    index_defs_.Clear();
    // Slots run from 0 through IndexCount inclusive and stop before the text index slot, so the
    // full-text index is never listed. Slots with no key fields are skipped.
    for (uint8_t slot = 0; slot <= cursor.IndexCount() && slot < kTextIndexSlot; ++slot) {
        const IndexDescriptor& index = cursor.GetIndexDescriptor(slot);
        if (index.FieldCount == 0)
            continue;
        std::vector<std::string> fields;
        std::vector<std::string> descending;
        // Key fields beyond kMaxIndexFields are not read. A descending key field is listed in both
        // Fields and DescFields.
        for (uint8_t i = 0; i < index.FieldCount && i < kMaxIndexFields; ++i) {
            std::string name = KeyFieldName(cursor, index.FieldList[i]);
            if (index.DescFields[i] != 0)
                descending.push_back(name);
            fields.push_back(std::move(name));
        }
        TIndexOptions options = 0;
        if (slot == kPrimaryIndexSlot)
            options |= ixPrimary;
        // The primary slot is always marked unique and is added under an empty name.
        if (index.Unique || slot == kPrimaryIndexSlot)
            options |= ixUnique;
        if (index.Descending)
            options |= ixDescending;
        if (index.CaseInsensitive)
            options |= ixCaseInsensitive;
        TZOLVEKIndexDef& def = index_defs_.Add(
            slot == kPrimaryIndexSlot ? std::string() : index.Name, JoinNames(fields), options);
        def.DescFields = JoinNames(descending);
        // Stored compression values above icFull map to icNone.
        def.Compression
            = index.Compression <= icFull ? TIndexCompression(index.Compression) : icNone;
    }
}

std::string TZOLVEKTable::ResolveIndexName(const std::string& text, bool field_list) {
    // A blank text means the primary index. A name is passed on unchecked, because the cursor's
    // SelectIndex rejects unknown ones. A field list must match a definition, and a match on the
    // primary index also yields "".
    if (TrimName(text).empty())
        return {};
    if (!field_list)
        return text;
    index_defs_.Update();
    const TZOLVEKIndexDef* def = index_defs_.FindForFields(text);
    if (def == nullptr)
        DatabaseErrorFmt(kNoIndexForFields, { text });
    return (def->Options & ixPrimary) != 0 ? std::string() : def->Name;
}

// ---------------------------------------------------------------- Index selection

void TZOLVEKTable::SetIndexName(const std::string& name) {
    SetIndex(name, false);
}

void TZOLVEKTable::SetIndexFieldNames(const std::string& fields) {
    SetIndex(fields, true);
}

void TZOLVEKTable::SetIndex(const std::string& text, bool field_list) {
    // On an open table, browse mode is required first, even when the value is unchanged.
    if (Active())
        CheckBrowseMode();
    if (text == index_text_ && field_list == index_is_fields_)
        return;
    // The switch happens before the stored text changes, so a failing resolve or switch leaves the
    // previous index text in place. For example, an unknown field list keeps the old IndexName.
    if (Active())
        SwitchToIndex(ResolveIndexName(text, field_list));
    index_text_ = text;
    index_is_fields_ = field_list;
}

// ---------------------------------------------------------------- Existence and creation

bool TZOLVEKTable::DataFilePresent(const std::string& directory) {
    // Builds the file path in forward-slash form from the trimmed directory and asks the engine's
    // open-file layer whether it exists, without opening the directory.
    TDataEngine& core = TZOLVEKEngine::Engine().Core();
    std::string path(TrimName(directory));
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string file = NormaliseDirectoryPath(path, false)
        + BuildTableFileName(
            table_name_, core.Settings().TableDataExtension, core.Settings().TableDataExtension);
    return core.OpenFiles().Exists(file, false);
}

bool TZOLVEKTable::TablePresent() {
    if (Active())
        return true;
    if (TrimName(table_name_).empty())
        return false;
    // Opening a database directory creates its lock file. Until the database is open, the
    // check looks for the data file itself, so that a directory without the table is left as
    // it was.
    TZOLVEKSession& session = TZOLVEKEngine::Engine().RequireSession(SessionName());
    TZOLVEKDatabase* database = session.LookupDatabase(DatabaseName());
    // A memory database or a connected one is asked through its directory. An unconnected database
    // object, or a DatabaseName that is a path, is checked by its data file. A non-path name with
    // no database object falls through to the directory check.
    if (!IsMemoryName(DatabaseName()) && (database == nullptr || !database->Connected())) {
        if (database != nullptr)
            return DataFilePresent(database->Directory());
        if (IsPathName(DatabaseName()))
            return DataFilePresent(DatabaseName());
    }
    TDatabaseUseScope use(*this, duTableCheck);
    TDataDirectory* directory = Database() != nullptr ? Database()->Handle() : nullptr;
    // Reports false rather than raising when no directory handle is available.
    return directory != nullptr && directory->TableExists(table_name_, false, false);
}

void TZOLVEKTable::CreateTable(const TZOLVEKTableOptions& options) {
    CheckInactive();
    if (TrimName(table_name_).empty())
        DatabaseError(kMissingTableName);
    TableDefinition definition;
    const TFieldDefs& defs = FieldDefs();
    // Each FieldDef becomes a FieldDefinition in order, so the field numbers used by the indexes
    // below are positions in FieldDefs.
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TFieldDef& def = defs[i];
        FieldDefinition field;
        field.Name = def.Name;
        EngineTypeOf(def.DataType, field, def.Size);
        field.Required = def.Required();
        // Engine-specific attributes are copied only from a TZOLVEKFieldDef; other field defs keep
        // FieldDefinition's defaults.
        if (auto* engine_def = dynamic_cast<const TZOLVEKFieldDef*>(&def)) {
            field.Description = engine_def->Description;
            field.DefaultValue = engine_def->DefaultValue;
            field.MinValue = engine_def->MinValue;
            field.MaxValue = engine_def->MaxValue;
            field.CharCase = TFieldCharCase(engine_def->CharCase);
            field.Compression = engine_def->Compression;
        }
        definition.Fields.push_back(std::move(field));
    }
    for (const TZOLVEKIndexDef& def : index_defs_.defs_) {
        // Expression and non-maintained indexes are refused while the definition is still being
        // built, so the table is not created.
        if ((def.Options & (ixExpression | ixNonMaintained)) != 0)
            DatabaseError(kNotSupported);
        IndexDefinition index;
        index.Name = def.Name;
        std::vector<std::string> descending = SplitNames(def.DescFields);
        for (const std::string& name : SplitNames(def.Fields)) {
            index.Fields.push_back(FieldNumberIn(defs, name));
            // DescFields becomes a parallel flag per key field, true when that field's name
            // appears in DescFields, ignoring case.
            index.DescFields.push_back(std::any_of(descending.begin(), descending.end(),
                [&](const std::string& other) { return EqualsIgnoringCase(other, name); }));
        }
        index.Descending = (def.Options & ixDescending) != 0;
        index.CaseInsensitive = (def.Options & ixCaseInsensitive) != 0;
        index.Unique = (def.Options & ixUnique) != 0;
        index.Compression = def.Compression;
        // An index with ixPrimary becomes the primary index; if several carry that option, the
        // last one is kept.
        if ((def.Options & ixPrimary) != 0)
            definition.PrimaryIndex = std::move(index);
        else
            definition.SecondaryIndexes.push_back(std::move(index));
    }
    for (const std::string& name : options.TextIndexFields)
        definition.TextIndexFields.push_back(FieldNumberIn(defs, name));
    definition.LocaleID = options.LocaleID;
    definition.UserMajorVersion = options.UserMajorVersion;
    definition.UserMinorVersion = options.UserMinorVersion;
    definition.Encrypted = options.Encrypted;
    definition.Password = options.Password;
    definition.Description = options.Description;
    definition.IndexPageSize = options.IndexPageSize;
    definition.BlobBlockSize = options.BlobBlockSize;
    definition.LastAutoIncValue = options.LastAutoIncValue;

    TDatabaseUseScope use(*this, duTableCheck);
    TDataDirectory* directory = Database()->Handle();
    // The table is created and its handle released at once, so the component stays closed.
    directory->ReleaseTable(directory->CreateTable(table_name_, definition));
    // The definitions just written describe the new table, so both collections are marked updated
    // and are not reread.
    index_defs_.SetUpdated(true);
    FieldDefs().SetUpdated(true);
}

} // namespace zolvek
