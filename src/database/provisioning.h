// The PJSIP objects Asterisk reads through its realtime layer: SQL views over the
// extensions and trunks tables, plus the settings that hold their defaults. No
// configuration file is written and no reload is needed: Asterisk looks a row up
// when it needs the object, so a change through the API is visible at its next
// lookup, and an inactive extension or a disabled trunk is gone at once.
//
// Object ids: an extension's number for its endpoint, auth and aor; "trunk-<id>"
// (the trunk's row id) for every object of a trunk. Extension numbers that start
// with "trunk-" are left out of the views, so the two kinds can never collide.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tellovarix::database::internal {

class Connection;

// The settings table with the provisioning defaults (inserted only when absent,
// so an operator's value is never overwritten).
extern const char* const kSettingsSchema;

// Each view's name and its exact CREATE VIEW statement.
const std::vector<std::pair<std::string_view, std::string_view>>& ProvisioningViews();

// Creates the views that are missing and replaces any of ours whose definition
// differs from this build's; a table of the same name (an operator's own) is left
// alone. Runs in one transaction, so Asterisk never finds a view missing.
Status EnsureProvisioningViews(Connection& conn);

}  // namespace tellovarix::database::internal
