#include "admin/system/ShownSettings.h"

#include "framework/StdException.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

constexpr size_t kKeyBytes = 32;
// No value a row can hold: a secret the page no longer matches is shown
// as this, so the write finds it changed.
constexpr const char* kNoValue = "\n";

using Key = std::array<unsigned char, kKeyBytes>;

const Key& TheKey()
{
    static const Key key = [] {
        Key drawn{};
        if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) {
            throw StdException("ShownSettings - no random key available");
        }
        return drawn;
    }();
    return key;
}

// What the field posts when its user leaves it as shown.
std::string Untouched(const ShownSettings::Field& field, const std::string& shown)
{
    if (field.kind == ShownSettings::Kind::kCheckBox) {
        return shown == "1" ? "1" : "0";
    }
    return shown;
}

}  // namespace

std::string ShownSettings::SecretMark(const std::string& value)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const Key& key = TheKey();
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest, &length) == nullptr) {
        throw StdException("ShownSettings - HMAC failed");
    }
    return BytesToHex(digest, length);
}

std::string ShownSettings::HiddenName(const Field& field)
{
    return std::string(kPrefix) + field.name;
}

std::string ShownSettings::HiddenFields(const std::vector<Field>& fields)
{
    std::string html;
    for (const Field& field : fields) {
        const std::string stored = ConfigureTable::Shown(field.row);
        const std::string shown = field.row.secret ? SecretMark(stored) : stored;
        html += (html.empty() ? "" : "\n") + std::string("<input type=\"hidden\" name=\"") + HiddenName(field) +
                "\" value=\"" + WebResponse::EscapeHtml(shown) + "\">";
    }
    return html;
}

std::optional<std::string> ShownSettings::ShownOf(const WebRequest& request, const Field& field)
{
    const std::string stored = ConfigureTable::Shown(field.row);
    if (!request.HasParameter(HiddenName(field))) {
        return stored;
    }
    const std::string posted = request.GetParameter(HiddenName(field), "");
    if (!field.row.secret) {
        return posted;
    }
    const std::string mark = SecretMark(stored);
    if (posted.size() != mark.size() || CRYPTO_memcmp(posted.data(), mark.data(), mark.size()) != 0) {
        return std::nullopt;
    }
    return stored;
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
    return StringFormat(kChangedMeanwhile, field.c_str()).ToString();
}
