#include "admin/system/ShownSettings.h"

#include "framework/KeyedMac.h"
#include "framework/StringFormat.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr const char* kMarkPurpose = "shown value";

// What the field posts when its user leaves it as shown.
std::string Untouched(const ShownSettings::Field& field, const std::string& shown)
{
    if (field.kind == ShownSettings::Kind::kCheckBox) {
        return shown == "1" ? "1" : "0";
    }
    return shown;
}

}  // namespace

std::string ShownSettings::HiddenName(const Field& field)
{
    return std::string(kPrefix) + field.name;
}

std::string ShownSettings::ShownValue(const std::string& stored, bool secret)
{
    return secret ? KeyedMac::Of(kMarkPurpose, stored) : stored;
}

std::string ShownSettings::HiddenField(const std::string& field, const std::string& stored, bool secret)
{
    const std::string shown = ShownValue(stored, secret);
    return "<input type=\"hidden\" name=\"" + std::string(kPrefix) + field + "\" value=\"" +
           WebResponse::EscapeHtml(shown) + "\">";
}

std::optional<std::string> ShownSettings::PostedShown(const WebRequest& request, const std::string& field,
                                                      const std::string& stored, bool secret)
{
    const std::string hidden = std::string(kPrefix) + field;
    if (!request.HasParameter(hidden)) {
        return std::nullopt;
    }
    const std::string posted = request.GetParameter(hidden, "");
    if (!secret) {
        return posted;
    }
    if (!KeyedMac::Matches(posted, kMarkPurpose, stored)) {
        return std::nullopt;
    }
    return stored;
}

std::vector<std::string> ShownSettings::MarkNames(const std::vector<Field>& fields)
{
    std::vector<std::string> names;
    for (const Field& field : fields) {
        names.push_back(HiddenName(field));
    }
    return names;
}

std::string ShownSettings::HiddenFields(const std::vector<Field>& fields)
{
    std::string html;
    for (const Field& field : fields) {
        html += (html.empty() ? "" : "\n") + HiddenField(field.name, ConfigureTable::Shown(field.row), field.row.secret);
    }
    return html;
}

std::optional<std::string> ShownSettings::ShownOf(const WebRequest& request, const Field& field)
{
    return PostedShown(request, field.name, ConfigureTable::Shown(field.row), field.row.secret);
}

bool ShownSettings::AddIfChanged(Changes& changes, const WebRequest& request, const Field& field, std::string value)
{
    const std::optional<std::string> shown = ShownOf(request, field);
    if (shown && value == Untouched(field, *shown)) {
        return false;
    }
    changes.push_back({field.name, &field.row, std::move(value), shown.value_or(std::string(kNoValue))});
    return true;
}

ShownSettings::Change ShownSettings::Always(const WebRequest& request, const Field& field, std::string value)
{
    return {field.name, &field.row, std::move(value), ShownOf(request, field).value_or(std::string(kNoValue))};
}

ConfigureTable::Values ShownSettings::Values(const Changes& changes)
{
    ConfigureTable::Values values;
    for (const Change& change : changes) {
        values.emplace_back(change.row->name, change.value);
    }
    return values;
}

ConfigureTable::Values ShownSettings::Shown(const Changes& changes)
{
    ConfigureTable::Values shown;
    for (const Change& change : changes) {
        if (change.shown) {
            shown.emplace_back(change.row->name, *change.shown);
        }
    }
    return shown;
}

std::string ShownSettings::ChangedText(const Changes& changes, const std::string& rowName)
{
    std::string field = rowName;
    for (const Change& change : changes) {
        if (change.row->name == rowName) {
            field = change.field;
            break;
        }
    }
    return ChangedText(field);
}

std::string ShownSettings::ChangedText(const std::string& field)
{
    return StringFormat(kChangedMeanwhile, field.c_str()).ToString();
}
