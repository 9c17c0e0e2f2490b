#include "admin/system/UsersAdmin.h"

#include "admin/system/CheckAccountForm.h"
#include "admin/system/ShownSettings.h"
#include "database/AccountName.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/DelimiterLine.h"
#include "framework/NameKey.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>

namespace {

constexpr size_t kListedNameLength = 20;
constexpr const char* kEllipsis = "\u2026";
constexpr const char* kAliasTrim = " \t\r\n";
constexpr const char* kDelete = "Delete";
// What a browser sends for a ticked box without a value of its own.
constexpr const char* kCheckedBox = "on";
constexpr const char* kKeptPasswordNote = " (left empty, the stored one stays)";
// Name, state, and the edit and delete links.
constexpr int kColumns = 3;

// The fields of an edited user that the form shows, each beside a hidden
// field with the value it showed, and the name a refusal gives each.
struct ShownField {
    const char* name;
    UserTable::Field field;
    const char* label;
};
constexpr ShownField kShownFields[] = {
    {"UserName", UserTable::Field::kName, "User name"},
    {"UserPassword", UserTable::Field::kPassword, "Password"},
    {"UserEmail", UserTable::Field::kEmail, "E-mail address"},
    {"UserAlias", UserTable::Field::kAlias, "Aliases"},
    {"UserActive", UserTable::Field::kActive, "Active"},
};

// The user's value of the field as stored.
std::string StoredOf(const UserItem& user, UserTable::Field field)
{
    switch (field) {
        case UserTable::Field::kName:
            return user.GetName();
        case UserTable::Field::kPassword:
            return user.GetPassword();
        case UserTable::Field::kEmail:
            return user.GetEmail();
        case UserTable::Field::kAlias:
            return user.GetAlias();
        case UserTable::Field::kActive:
            return user.GetActive();
    }
    return {};
}

const ShownField& ShownFieldOf(UserTable::Field field)
{
    return kShownFields[static_cast<size_t>(field)];
}

// A browser posts each line break of a form as CR LF, whatever the page held.
std::string WithLineFeeds(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

std::vector<std::string> MarkNames()
{
    std::vector<std::string> names;
    for (const ShownField& shown : kShownFields) {
        names.push_back(std::string(ShownSettings::kPrefix) + shown.name);
    }
    return names;
}

// The password is never shown: its hidden field holds the stored hash's mark.
std::string HiddenFields(const UserItem& user)
{
    std::string html;
    for (const ShownField& shown : kShownFields) {
        html += (html.empty() ? "" : "\n") +
                ShownSettings::HiddenField(shown.name, StoredOf(user, shown.field),
                                           shown.field == UserTable::Field::kPassword);
    }
    return html;
}

// What the list shows of each name: its first characters and an ellipsis,
// or the whole name where that cut would look like another account's.
std::vector<std::string> ListedNames(const std::vector<Pointer<UserItem>>& users)
{
    std::vector<std::string> listed;
    std::map<std::string, int> keys;
    for (const Pointer<UserItem>& user : users) {
        const std::string& name = user->GetName();
        const std::string cut = ZarnWebServlet::FirstCharacters(name, kListedNameLength);
        listed.push_back(cut.size() == name.size() ? name : cut + kEllipsis);
        ++keys[NameKey::Of(listed.back())];
    }
    for (size_t index = 0; index < users.size(); ++index) {
        if (keys[NameKey::Of(listed[index])] > 1) {
            listed[index] = users[index]->GetName();
        }
    }
    return listed;
}

// The strict number of an id parameter (0 for a new user); none for text
// that is not one, a number beyond an int (never wrapped onto another id)
// or a negative one.
std::optional<int> ReadId(const std::string& text)
{
    return WholeNumber::ReadCount(text);
}

// What the page says of a name that cannot be the user's; "" for a free one.
std::string NameRefusal(UserTable::NameCheck check)
{
    switch (check) {
        case UserTable::NameCheck::kEmpty:
            return CheckAccountForm::kNoUsername;
        case UserTable::NameCheck::kUnprintable:
            return CheckAccountForm::kUnprintableName;
        case UserTable::NameCheck::kTooLong:
            return CheckAccountForm::kLongName;
        case UserTable::NameCheck::kAdministrator:
            return UsersAdmin::kAdministratorName;
        case UserTable::NameCheck::kTaken:
            return UsersAdmin::kNameTaken;
        case UserTable::NameCheck::kFree:
            break;
    }
    return "";
}

// What the page says of an edit that stored nothing.
std::string EditRefusal(const UserTable::Edited& edited)
{
    if (edited.missing) {
        return UsersAdmin::kBadNumber;
    }
    if (edited.changed) {
        return ShownSettings::ChangedText(ShownFieldOf(*edited.changed).label);
    }
    if (edited.check != UserTable::NameCheck::kFree) {
        return NameRefusal(edited.check);
    }
    return UsersAdmin::kNotStored;
}

}  // namespace

Pointer<UserItem> UsersAdmin::FindUser(int userId)
{
    // Read from the file: a form drawn from it shows what another program
    // wrote too, which is what the save's check compares with.
    return UserTable().ReadUser(userId);
}

std::vector<const char*> UsersAdmin::GetActionNames() const
{
    return {kDelete};
}

void UsersAdmin::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    m_index = request.GetParameter("Edit", "0");
    std::string offset = request.GetParameter("Next", "0");
    if (offset == "0") {
        offset = request.GetParameter("Prev", "0");
    }
    const std::optional<int> first = ReadId(offset);
    if (!first) {
        SetFeedback(kBadOffset, kError);
    }
    m_offset = first.value_or(0);
    DeleteUser(request, request.GetParameter(kDelete, ""));
    if (!ReadId(m_index)) {
        SetFeedback(kBadNumber, kError);
    }
}

void UsersAdmin::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    m_index = request.GetParameter("Index", "0");
    // The active box says "off" by its absence only beside the other fields.
    if (RefusesForm(request, {{"UserName"},
                              {"UserPassword"},
                              {"ConfirmPassword"},
                              {"UserEmail"},
                              {"UserAlias"},
                              {"Index"},
                              {"UserActive", {kCheckedBox}, true}})) {
        return;
    }
    m_request = {request.GetParameter("UserName", ""), request.GetParameter("UserEmail", ""),
                 request.GetParameter("UserAlias", "")};
    m_userName = ToLower(AccountName::Trimmed(m_request.userName));
    m_password = request.GetParameter("UserPassword", "");
    m_email = m_request.email;
    m_alias = ToLower(m_request.alias);
    m_active = request.HasParameter("UserActive") ? UserTable::kActive : UserTable::kInactive;
    // An id of nobody (deleted meanwhile, or never one) changes nothing.
    const std::optional<int> userId = ReadId(m_index);
    if (!userId || (*userId != 0 && !FindUser(*userId))) {
        SetFeedback(kBadNumber, kError);
        return;
    }
    // A change carries what its form showed of every field.
    if (*userId != 0 && LacksFormFields(request, MarkNames())) {
        return;
    }
    // A stored password cannot be shown: a change without one keeps it.
    if (CheckAccountForm::Check(m_userName, m_password, request.GetParameter("ConfirmPassword", ""), m_feedbackMessage,
                                m_feedbackMessageType, *userId != 0)) {
        SaveAccount(request, *userId);
    }
}

void UsersAdmin::DeleteUser(const WebRequest& request, const std::string& id)
{
    if (id.empty()) {
        return;
    }
    const std::optional<int> userId = ReadId(id);
    const Pointer<UserItem> asked = userId ? FindUser(*userId) : Pointer<UserItem>();
    if (!asked) {
        m_feedbackMessage = kBadNumber;
        m_feedbackMessageType = "Error";
        return;
    }
    // The question carries every field of the user it showed.
    if (LacksFormFields(request, MarkNames())) {
        return;
    }
    std::vector<UserTable::Shown> shown;
    bool changed = false;
    for (const ShownField& field : kShownFields) {
        const bool secret = field.field == UserTable::Field::kPassword;
        const std::optional<std::string> value =
            ShownSettings::PostedShown(request, field.name, StoredOf(*asked, field.field), secret);
        // A password mark that is no longer the stored hash's: changed.
        changed = changed || !value;
        shown.push_back({field.field, value.value_or(ShownSettings::kNoValue)});
    }
    const std::string name = request.GetParameter(std::string(ShownSettings::kPrefix) + "UserName", "");
    if (changed || !UserTable().Delete(*userId, shown)) {
        const Pointer<UserItem> user = FindUser(*userId);
        const bool same = user && !changed && std::all_of(shown.begin(), shown.end(), [&](const UserTable::Shown& f) {
                              return StoredOf(*user, f.field) == f.value;
                          });
        m_feedbackMessage = same ? std::string(kNotStored) : StringFormat(kDeletedMeanwhile, name.c_str()).ToString();
        m_feedbackMessageType = "Error";
        return;
    }
    m_feedbackMessage = "Successfully deleted user";
    m_feedbackMessageType = "Success";
}

Login::Question UsersAdmin::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    const std::optional<int> userId = ReadId(value);
    const Pointer<UserItem> user = userId ? FindUser(*userId) : Pointer<UserItem>();
    if (!user) {
        return {};
    }
    // Every field the edit form shows, so that the delete acts only on the
    // user as asked about.
    Question question{"Delete the user account " + user->GetName() + "?", "Delete"};
    for (const ShownField& field : kShownFields) {
        question.fields.emplace_back(std::string(ShownSettings::kPrefix) + field.name,
                                     ShownSettings::ShownValue(StoredOf(*user, field.field),
                                                               field.field == UserTable::Field::kPassword));
    }
    return question;
}

void UsersAdmin::RefuseUnasked(const std::string& /*action*/, const std::string& /*value*/)
{
    m_feedbackMessage = kBadNumber;
    m_feedbackMessageType = "Error";
}

void UsersAdmin::SaveAccount(const WebRequest& request, int userId)
{
    m_feedbackMessage.clear();
    m_feedbackMessageType = "Error";
    if (!IsValidEmail(m_email)) {
        m_feedbackMessage = "Invalid user email must contain the following charactors a-z0-9.@+-_";
        return;
    }
    if (!m_alias.empty()) {
        const DelimiterLine aliases(m_alias, '\n', kAliasTrim);
        for (const std::string& alias : aliases.GetFields()) {
            if (!IsValidEmail(alias)) {
                m_feedbackMessage = "Invalid alias must contain the following charactors a-z0-9.@+-_";
            }
        }
        if (!m_feedbackMessage.empty()) {
            return;
        }
    }
    // No two accounts may look alike: the administrator's name in a user's
    // hands would let a user's password open his pages.
    m_feedbackMessage = NameRefusal(UserTable().CheckName(m_userName, userId));
    if (!m_feedbackMessage.empty()) {
        return;
    }
    const std::string alias = m_alias.empty() ? m_email : m_alias;
    // Whatever was typed is the password, even text that looks like a
    // stored hash; nothing typed keeps the stored one.
    const std::optional<std::string> password =
        m_password.empty() ? std::nullopt : std::optional<std::string>(PasswordHash::Hash(m_password));
    UserTable users;
    if (userId == 0) {
        if (!password || !users.New(m_userName, *password, m_email, alias, m_active)) {
            m_feedbackMessage = kNotStored;
            return;
        }
        m_feedbackMessage = "Successfully added new user";
    } else {
        const Pointer<UserItem> user = FindUser(userId);
        if (!user) {
            m_feedbackMessage = kBadNumber;
            return;
        }
        const UserTable::Edited edited = users.UpdateEdited(userId, Edits(request, *user, password, alias));
        if (!edited.stored) {
            m_feedbackMessage = EditRefusal(edited);
            return;
        }
        m_feedbackMessage = "Successfully updated user";
        m_index = "0";
    }
    m_feedbackMessageType = "Success";
}

std::vector<UserTable::Edit> UsersAdmin::Edits(const WebRequest& request, const UserItem& user,
                                               const std::optional<std::string>& password,
                                               const std::string& alias) const
{
    // What the post stores of each field, and what the field posts when its
    // user left it as shown.
    const auto posted = [&](UserTable::Field field) -> std::pair<std::string, std::string> {
        switch (field) {
            case UserTable::Field::kName:
                return {m_userName, m_request.userName};
            case UserTable::Field::kEmail:
                return {m_email, m_request.email};
            case UserTable::Field::kAlias:
                return {alias, m_request.alias};
            case UserTable::Field::kActive:
                return {m_active, m_active};
            case UserTable::Field::kPassword:
                break;
        }
        return {};
    };
    std::vector<UserTable::Edit> edits;
    for (const ShownField& field : kShownFields) {
        const bool secret = field.field == UserTable::Field::kPassword;
        const std::string stored = StoredOf(user, field.field);
        std::optional<std::string> shown = ShownSettings::PostedShown(request, field.name, stored, secret);
        const auto [value, raw] = posted(field.field);
        if (!secret && !shown) {
            edits.push_back({field.field, value, ShownSettings::kNoValue});  // refused as changed
            continue;
        }
        if (secret) {
            // Nothing typed keeps the stored password.
            if (password) {
                edits.push_back({field.field, *password, shown.value_or(ShownSettings::kNoValue)});
            }
            continue;
        }
        if (WithLineFeeds(*shown) == WithLineFeeds(stored)) {
            shown = stored;  // the value shown, its line breaks as the browser sent them
        }
        const std::string untouched =
            field.field == UserTable::Field::kActive ? (*shown == UserTable::kActive ? "1" : "0") : *shown;
        if (WithLineFeeds(raw) != WithLineFeeds(untouched)) {
            edits.push_back({field.field, value, *shown});
        }
    }
    return edits;
}

void UsersAdmin::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    const std::optional<int> userId = ReadId(m_index);
    page = SetTag(page, "Index", userId ? std::to_string(*userId) : "0");
    std::string buttonTitle = "Add user";
    std::string name;
    std::string email;
    std::string alias;
    std::string activeChecked;
    const Pointer<UserItem> user = userId && *userId > 0 ? FindUser(*userId) : Pointer<UserItem>();
    if (user) {
        name = user->GetName();
        email = user->GetEmail();
        alias = user->GetAlias();
        activeChecked = user->GetActive() == "1" ? "checked" : "";
        buttonTitle = "Change user";
    }
    page = SetTag(page, "ButtonTitle", buttonTitle);
    page = SetTag(page, "PasswordNote", user ? kKeptPasswordNote : "");
    page = SetTag(page, "UserName", WebResponse::EscapeHtml(name));
    page = SetTag(page, "UserPassword", "");
    page = SetTag(page, "ConfirmPassword", "");
    page = SetTag(page, "UserEmail", WebResponse::EscapeHtml(email));
    page = SetTag(page, "UserAlias", WebResponse::EscapeHtml(alias));
    page = SetTag(page, "UserActiveChecked", activeChecked);
    page = SetTag(page, "ShownFields", user ? HiddenFields(*user) : std::string());
    DisplayResults(response, page);
}

void UsersAdmin::DisplayResults(WebResponse& response, std::string& page)
{
    std::string rowTemplate;
    std::string userTemplate;
    std::string letterTemplate;
    response.LoadTemplate("UsersAdminResultsRow.tmpl", rowTemplate);
    response.LoadTemplate("UsersAdminResults.tmpl", userTemplate);
    response.LoadTemplate("ResultsLetter.tmpl", letterTemplate);
    std::string list;
    std::optional<std::string> previous;
    // One page of the users: what is drawn never grows with their number.
    const std::vector<Pointer<UserItem>> everyUser = UserTable().GetUsers();
    const auto first = std::min(everyUser.size(), static_cast<size_t>(m_offset));
    const auto last = std::min(everyUser.size(), first + static_cast<size_t>(kPageSize));
    const std::vector<Pointer<UserItem>> users(everyUser.begin() + static_cast<std::ptrdiff_t>(first),
                                               everyUser.begin() + static_cast<std::ptrdiff_t>(last));
    const std::vector<std::string> names = ListedNames(users);
    for (size_t index = 0; index < users.size(); ++index) {
        const Pointer<UserItem>& user = users[index];
        const std::string& name = names[index];
        // A letter outside ASCII takes several bytes.
        const std::string letter = NameKey::Initial(name);
        if (previous != letter) {
            previous = letter;
            std::string heading = letterTemplate;
            while (heading.find("[$Letter]") != std::string::npos) {
                heading = SetTag(heading, "Letter", WebResponse::EscapeHtml(letter));
            }
            list += heading;
            m_rowCounter = 0;
        }
        std::string part = userTemplate;
        part = SetTag(part, "DeleteID", std::to_string(user->GetUserId()));
        part = SetTag(part, "EditID", std::to_string(user->GetUserId()));
        part = SetTag(part, "UserFullName", WebResponse::EscapeHtml(user->GetName()));
        part = SetTag(part, "UserName", WebResponse::EscapeHtml(name));
        part = SetTag(part, "UserActive", user->GetActive() == "1" ? "Active" : "Inactive");
        ++m_rowCounter;
        list += SetTag(SetTag(rowTemplate, "RowData", part), "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
    }
    page = SetTag(page, "PrevLink", std::to_string(std::max(0, m_offset - kPageSize)));
    page = SetTag(page, "NextLink", std::to_string(static_cast<long long>(m_offset) + kPageSize));
    page = SetTag(page, "AllUsersAdmin", RowsOrEmpty(list, kColumns));
}
