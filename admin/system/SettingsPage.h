#pragma once
// The common work of the general settings and filter actions pages: the
// two clearing actions, each asked once more (the link shows the question,
// its post clears), the number test and range check of the posted numbers,
// the write in one transaction of the settings the post changed from what
// the page showed (ShownSettings), and the log level applied after a save.

#include "admin/system/ShownSettings.h"
#include "framework/SettingDef.h"
#include "web/AdminPage.h"

#include <string>
#include <utility>
#include <vector>

class SettingsPage : public AdminPage {
public:
    static constexpr const char* kCachesCleared = "Successfully cleared all cache..";
    static constexpr const char* kFriendsCleared = "Successfully cleared grey listing friends table..";
    static constexpr const char* kUpdated = "Successfully updated action";
    // What a number the page put its default in place of adds to the feedback.
    static constexpr const char* kReplaced = " %s: %s is not a whole number from %d to %d; %s was stored in its place.";
    static constexpr const char* kNotANumber = "Please enter whole numbers only, without other characters....";
    static constexpr const char* kNotStored = "The settings could not be stored....";

    // Administrator only.
    SettingsPage(std::string path, const char* className, const char* heading)
        : AdminPage(std::move(path), {className, false, false, "SelectedStyleSettings", false, heading})
    {
    }

    // Keeps the value when it is a number within minimum..maximum, else puts
    // the default in its place. False when the value holds digits but is
    // no number in its plain form (WholeNumber): the post must store nothing.
    [[nodiscard]] bool CheckNumberRange(std::string& value, const std::string& defaultValue, int minimum, int maximum);
    // The same within the setting's bounds, with the default the pages show;
    // a value replaced is named in the feedback of the save.
    [[nodiscard]] bool CheckNumberRange(std::string& value, const SettingDef& row, const char* field);

    // A radio group is always posted while the stored value is one of its
    // choices, since the page shows that one ticked.
    static ZarnWebServlet::FormField RadioField(const char* field, const SettingDef& row,
                                                std::vector<const char*> offered);

protected:
    // The clearing actions, each asked first.
    std::vector<const char*> GetActionNames() const override;
    std::vector<const char*> GetConfirmedActionNames() const override { return GetActionNames(); }
    void GetActions(WebRequest& request, WebResponse& response) override;
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void RefuseUnasked(const std::string& action, const std::string& value) override;

    // Writes the changes in their order in one transaction, unless a row
    // among them was changed by another writer since the page was drawn,
    // and sets the feedback (updated, followed by each value replaced; or
    // which row changed); false when nothing was stored. No change stores
    // nothing and succeeds.
    bool Store(const ShownSettings::Changes& changes, const char* updated = kUpdated);
    // What the post changed of the fields the page showed: each field's
    // posted value in the stored form, where its user changed it from what
    // the page showed. A radio group posted without a choice (none was
    // shown ticked) keeps what it showed; a number that is no number
    // within its row's bounds is a change too, which the save replaces
    // (and says so) rather than keep it.
    static ShownSettings::Changes PostedChanges(const WebRequest& request,
                                                const std::vector<ShownSettings::Field>& fields);
    // The hidden fields of what the page shows, into the tag "ShownFields".
    void FillShown(std::string& page, const std::vector<ShownSettings::Field>& fields);
    // The feedback of a post whose numbers could not be read.
    void RefuseNumbers();
    static void ClearGreyListingFriends();
    static void ApplyLoggingLevel();
    void FillChecked(std::string& page, const std::string& tag, const SettingDef& row);
    static std::string CheckBox(const std::string& posted) { return posted == "on" ? "1" : "0"; }

private:
    std::string m_replaced;
};
