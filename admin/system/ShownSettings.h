#pragma once
// What a settings form showed, carried by the form itself: beside each of
// its fields a hidden field ("Shown" followed by the field's name) holds
// the value of the field's row the page was drawn from. A post keeps only
// the rows whose field its user changed from that, each with the value
// shown, and the write stores nothing when another writer changed one of
// them meanwhile (ConfigureTable::UpdateChecked): a row the user left
// alone keeps whatever another writer stored, and a row both changed is
// not silently overwritten.
//
// A post that lacks one of these hidden fields did not come from the form
// as drawn: the page refuses it whole, naming the field (MarkNames), as it
// does a post lacking any other of its fields.
//
// A secret row (a password hash) is never shown: its hidden field holds a
// mark of the value that only this run can make (KeyedMac), which tells the
// post whether the row still holds what the page was drawn from.
//
// The same hidden fields serve any other stored record a form edits (a
// mail user): HiddenField and PostedShown take the value as stored.
//
// Stateless; safe from any thread.

#include "database/ConfigureTable.h"
#include "framework/SettingDef.h"
#include "web/ZarnWebServlet.h"

#include <optional>
#include <string>
#include <vector>

class WebRequest;

class ShownSettings {
public:
    static constexpr const char* kPrefix = "Shown";
    static constexpr const char* kChangedMeanwhile = ZarnWebServlet::kChangedMeanwhile;

    // How a field shows its row: as its text; as a check box ticked for
    // "1" (which posts "1" ticked and "0" not, in the stored form); as a
    // whole number within the row's bounds; or as a radio group, which
    // posts nothing while none of its choices is ticked.
    enum class Kind { kText, kCheckBox, kNumber, kChoice };
    struct Field {
        const char* name;
        const SettingDef& row;
        Kind kind = Kind::kText;
    };

    // A row its user changed: the value to store and the value shown; none
    // for a field that shows nothing (a new password typed).
    struct Change {
        const char* field;
        const SettingDef* row;
        std::string value;
        std::optional<std::string> shown;
    };
    using Changes = std::vector<Change>;

    // The hidden fields of the form, with the rows' values now.
    [[nodiscard]] static std::string HiddenFields(const std::vector<Field>& fields);
    [[nodiscard]] static std::string HiddenName(const Field& field);
    // The hidden field beside a form field that shows the stored value: the
    // value, or the mark of a secret.
    [[nodiscard]] static std::string HiddenField(const std::string& field, const std::string& stored, bool secret);
    // What that hidden field holds.
    [[nodiscard]] static std::string ShownValue(const std::string& stored, bool secret);
    // The names of the hidden fields of the form's fields, in their order.
    [[nodiscard]] static std::vector<std::string> MarkNames(const std::vector<Field>& fields);
    // What that form field showed, given the value stored now: the posted
    // hidden value; for a secret, the stored value while the mark is still
    // its own; none for a post without the hidden field, or with a mark
    // that is no longer the secret's.
    [[nodiscard]] static std::optional<std::string> PostedShown(const WebRequest& request, const std::string& field,
                                                                const std::string& stored, bool secret);

    // What the field showed, as its row's value; none for a secret row that
    // holds another value now than the one the page was drawn from, and for
    // a post without the hidden field, which a write then refuses.
    [[nodiscard]] static std::optional<std::string> ShownOf(const WebRequest& request, const Field& field);
    // Adds the field's posted value (in the stored form) to the changes
    // unless it is what the field showed; true when it was added. A secret
    // row changed since the page was drawn is added with a value shown
    // that no row holds, so that the write refuses it.
    static bool AddIfChanged(Changes& changes, const WebRequest& request, const Field& field, std::string value);
    // The field's change whether its user changed it or not (a row the
    // post writes anyway), with the value shown as AddIfChanged takes it.
    [[nodiscard]] static Change Always(const WebRequest& request, const Field& field, std::string value);

    [[nodiscard]] static ConfigureTable::Values Values(const Changes& changes);
    // The values shown of the changes that have one.
    [[nodiscard]] static ConfigureTable::Values Shown(const Changes& changes);
    // The feedback of a write that found the row changed meanwhile, naming
    // its field.
    [[nodiscard]] static std::string ChangedText(const Changes& changes, const std::string& rowName);
    [[nodiscard]] static std::string ChangedText(const std::string& field);
    // A value shown that no row holds: what PostedShown's none stands for in
    // a write, so that the write finds the value changed.
    static constexpr const char* kNoValue = "\n";
};
