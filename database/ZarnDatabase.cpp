#include "database/ZarnDatabase.h"

#include "database/DatabaseSchema.h"
#include "database/SQLiteException.h"
#include "database/ZarnDatabaseException.h"
#include "framework/Base64.h"
#include "framework/Logger.h"
#include "framework/Utf8.h"
#include "framework/WholeNumber.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr const char* kNotInitialised = "Zarnn database not initialised!!";
constexpr std::string_view kPlaceholderOpen = "[$";
constexpr char kPlaceholderClose = ']';
constexpr size_t kEllipsisLength = 3;

struct DatabaseState {
    std::shared_mutex lock;
    std::string path;  // guarded by lock
    SqlConnectionSlot connection{nullptr};
    SqlConnectionSlot reader{nullptr};
    // Held around each use of the watch and its close, so that no use opens
    // it again after the close.
    std::mutex watchLock;
    SqlConnectionSlot watch{nullptr};
    GroupCommit mailWrites;
    std::atomic<unsigned> digestRows{0};
};

DatabaseState& State()
{
    static DatabaseState state;
    return state;
}

bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of a well-formed character reference at the start of text
// ("&name;", "&#digits;", "&#xhex;"), or 0.
size_t ReferenceLength(std::string_view text)
{
    constexpr size_t kLongestName = 32;
    if (text.size() < 3 || text[0] != '&') {
        return 0;
    }
    size_t i = 1;
    bool (*isNameChar)(char) = IsAsciiAlnum;
    if (text[i] == '#') {
        ++i;
        isNameChar = [](char c) { return c >= '0' && c <= '9'; };
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            ++i;
            isNameChar = IsHexDigit;
        }
    }
    const size_t nameStart = i;
    while (i < text.size() && i - nameStart < kLongestName && isNameChar(text[i])) {
        ++i;
    }
    if (i == nameStart || i >= text.size() || text[i] != ';') {
        return 0;
    }
    return i + 1;
}

void AppendEscaped(std::string& out, char c)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    // A "[" could open a placeholder ("[$Token]") that the page fills later.
    case '[': out += "&#91;"; break;
    default: out += c; break;
    }
}

std::string RenderValue(const ZarnDatabase::RowField& field)
{
    switch (field.kind) {
    case ZarnDatabase::FieldKind::kText: return ZarnDatabase::EscapeHtml(field.value);
    case ZarnDatabase::FieldKind::kEntityText: return ZarnDatabase::EscapeEntityText(field.value);
    case ZarnDatabase::FieldKind::kMarkup: return field.value;
    }
    return {};
}

const ZarnDatabase::RowField* TakeField(const std::vector<ZarnDatabase::RowField>& fields, std::vector<bool>& used,
                                        std::string_view key)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!used[i] && fields[i].key == key) {
            used[i] = true;
            return &fields[i];
        }
    }
    return nullptr;
}

// Where a cut at keep would split a character reference, the position of
// its "&"; otherwise keep.
size_t BeforeOpenReference(std::string_view text, size_t keep)
{
    const size_t amp = text.rfind('&', keep == 0 ? 0 : keep - 1);
    if (amp == std::string_view::npos || amp >= keep) {
        return keep;
    }
    for (size_t i = amp + 1; i < keep; ++i) {
        if (!IsAsciiAlnum(text[i]) && text[i] != '#') {
            return keep;
        }
    }
    return amp;
}

}  // namespace

ZarnDatabase::ZarnDatabase()
{
    Open();
}

void ZarnDatabase::Open()
{
    const std::string path = GetDatabasePath();
    if (path.empty()) {
        throw ZarnDatabaseException(kNotInitialised);
    }
    SqlLite::Open(path, &Connection(), &State().reader);
}

void ZarnDatabase::SetDatabasePath(const std::string& path)
{
    DatabaseState& state = State();
    std::unique_lock<std::shared_mutex> lock(state.lock);
    state.path = path;
}

std::string ZarnDatabase::GetDatabasePath()
{
    DatabaseState& state = State();
    std::shared_lock<std::shared_mutex> lock(state.lock);
    return state.path;
}

SqlConnectionSlot& ZarnDatabase::Connection()
{
    return State().connection;
}

GroupCommit& ZarnDatabase::MailWrites()
{
    return State().mailWrites;
}

void ZarnDatabase::CloseConnections()
{
    DatabaseState& state = State();
    state.mailWrites.Close();
    SqlLite closer;
    closer.Open("", &state.connection, &state.reader);
    closer.Close();
    // After the shared connection: a use that comes now finds it closed and
    // opens nothing.
    std::lock_guard<std::mutex> lock(state.watchLock);
    SqlLite watchCloser;
    watchCloser.Open("", &state.watch);
    watchCloser.Close();
}

bool ZarnDatabase::WithSettingsWatch(const std::function<void(SqlLite& watch, bool fresh)>& work)
{
    DatabaseState& state = State();
    std::lock_guard<std::mutex> lock(state.watchLock);
    if (state.connection.load() == nullptr) {
        return false;
    }
    const bool fresh = state.watch.load() == nullptr;
    SqlLite watch;
    watch.Open(GetDatabasePath(), &state.watch);
    if (fresh) {
        watch.Execute("PRAGMA query_only=1;");
    }
    work(watch, fresh);
    return true;
}

void ZarnDatabase::CommitWrite(const GroupCommit::Statements& statements)
{
    MailWrites().Write(GetDatabasePath(), statements);
}

int ZarnDatabase::RemoveRows(const std::string& sql, std::string_view place)
{
    int removed = 0;
    try {
        MailWrites().WriteAlone(GetDatabasePath(), [&](SqlLite& db) {
            db.Execute(sql);
            SqlRows rows;
            if (db.RunQuery(rows, "select changes();") == 1 && rows.front().size() == 1) {
                removed = WholeNumber::ReadCount(rows.front().front().second).value_or(0);
            }
        });
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%.*s - failed - %s", static_cast<int>(place.size()), place.data(), e.what());
        return 0;
    }
    return removed;
}

std::string ZarnDatabase::EncodeId(int id)
{
    return Base64::Encode(std::to_string(id));
}

std::optional<int> ZarnDatabase::DecodeId(std::string_view encoded)
{
    const std::optional<std::string> decoded = Base64::DecodeStrict(encoded);
    return decoded ? WholeNumber::ReadId(*decoded) : std::nullopt;
}

std::string ZarnDatabase::FillRow(std::string_view rowTemplate, const std::vector<RowField>& fields)
{
    std::vector<bool> used(fields.size(), false);
    std::string row;
    row.reserve(rowTemplate.size() * 2);
    size_t position = 0;
    while (position < rowTemplate.size()) {
        const size_t open = rowTemplate.find(kPlaceholderOpen, position);
        const size_t close = open == std::string_view::npos ? open : rowTemplate.find(kPlaceholderClose, open);
        if (close == std::string_view::npos) {
            break;
        }
        // "[$a [$b]": only the inner one can be a placeholder.
        const size_t inner = rowTemplate.find(kPlaceholderOpen, open + kPlaceholderOpen.size());
        if (inner < close) {
            row.append(rowTemplate.substr(position, inner - position));
            position = inner;
            continue;
        }
        row.append(rowTemplate.substr(position, open - position));
        const size_t keyStart = open + kPlaceholderOpen.size();
        const RowField* field = TakeField(fields, used, rowTemplate.substr(keyStart, close - keyStart));
        if (field != nullptr) {
            row += RenderValue(*field);
        } else {
            row.append(rowTemplate.substr(open, close + 1 - open));
        }
        position = close + 1;
    }
    if (position < rowTemplate.size()) {
        row.append(rowTemplate.substr(position));
    }
    return row;
}

std::string ZarnDatabase::EscapeHtml(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        AppendEscaped(escaped, c);
    }
    return escaped;
}

std::string ZarnDatabase::EscapeEntityText(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t reference = text[i] == '&' ? ReferenceLength(text.substr(i)) : 0;
        if (reference > 0) {
            escaped.append(text.substr(i, reference));
            i += reference;
            continue;
        }
        AppendEscaped(escaped, text[i++]);
    }
    return escaped;
}

std::string ZarnDatabase::CutText(std::string_view text, size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    size_t keep = Utf8::CharacterStart(text, limit > kEllipsisLength ? limit - kEllipsisLength : 0);
    keep = BeforeOpenReference(text, keep);
    std::string cut(text.substr(0, keep));
    cut += "...";
    return cut;
}

std::string ZarnDatabase::NextDigestHighlight()
{
    const unsigned row = State().digestRows.fetch_add(1, std::memory_order_relaxed);
    return row % 2 == 0 ? "" : kDigestHighlight;
}

bool ZarnDatabase::IsNewRow(const fwk::DateTime& created, const fwk::DateTime& now)
{
    return created.IsValid() && now.GetValue() - created.GetValue() < kNewRowAgeDays;
}

bool ZarnDatabase::IsNewRow(const std::string& createdLocalTime)
{
    fwk::DateTime created;
    if (!created.Parse(createdLocalTime)) {
        return false;
    }
    return IsNewRow(created, fwk::DateTime::Now());
}

std::string ZarnDatabase::TaggedElement(std::string_view name, std::string_view value)
{
    std::string element;
    element.reserve(name.size() * 2 + value.size() * 4 / 3 + 8);
    element += '<';
    element += name;
    element += '>';
    element += Base64::Encode(value);
    element += "</";
    element += name;
    element += '>';
    return element;
}

std::optional<std::string> ZarnDatabase::ReadTaggedElement(std::string_view record, std::string_view name)
{
    std::string open = "<";
    open.append(name).append(">");
    std::string close = "</";
    close.append(name).append(">");
    const size_t start = record.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t valueStart = start + open.size();
    const size_t end = record.find(close, valueStart);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return Base64::Decode(record.substr(valueStart, end - valueStart));
}

std::string ZarnDatabase::NextRowHighlight(const std::string& odd, const std::string& even)
{
    ++m_rowCount;
    return m_rowCount % 2 == 1 ? odd : even;
}

bool ZarnDatabase::ExecuteOrLog(const std::string& sql, std::string_view place)
{
    try {
        Execute(sql);
        return true;
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%.*s - failed - %s", static_cast<int>(place.size()), place.data(), e.what());
        return false;
    }
}

std::optional<int> ZarnDatabase::ChangedRowsOrLog(const std::string& sql, std::string_view place)
{
    try {
        return ChangedRows(sql);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%.*s - failed - %s", static_cast<int>(place.size()), place.data(), e.what());
        return std::nullopt;
    }
}

void ZarnDatabase::CountOwnChanges(SqlLite& connection, const char* table, size_t rows)
{
    if (rows == 0) {
        return;
    }
    try {
        connection.Execute(std::string("update ") + DatabaseSchema::kListChangeTable + " set own_count = own_count + " +
                           std::to_string(rows) + " where table_name = " + Quote(table) + ";");
    } catch (const SQLiteException&) {
        // The statement was not run; the write stands.
    }
}
