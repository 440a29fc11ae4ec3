// Passwords and keys in settings: the refusal of secrets written into the shared file, and the
// masking of passwords wherever a setting's value is shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace vexo::config {

/// The text with the value of every `-P` and `-keyaliaspasswd` parameter (a double-quoted text,
/// a single-quoted text or a run of non-blank characters, quotes included) written "****", the
/// parameter and the blanks after it kept.
std::string MaskSecrets(std::string_view text);

/// A copy of a settings tree in which every text held under a key named `connect` or
/// `startupParameters`, at any depth, goes through MaskSecrets.
base::json::Value Masked(const base::json::Value& tree);

/// Whether a connection text holds a `-P` value written out: with its surrounding quotes
/// removed it is shorter than 2 characters or does not begin with "${".
bool HasInlinePassword(std::string_view text);

/// The check of the shared file as read, before it is merged: a text holding a PEM private key
/// becomes empty, and a `connect` text with an inline password is masked, each with an
/// "error: " line naming the setting path (list items by position). Changes the map in place.
std::vector<std::string> RejectSecrets(base::json::Value& file, std::string_view label);

}  // namespace vexo::config
