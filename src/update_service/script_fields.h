#pragma once
// What a page's `check` receives of an update offer: the offer's script fields in the page's
// camelCase names. The update service knows nothing of pages; this shape is the page service's.

#include "update/errors.h"
#include "update/updater.h"

#include <nlohmann/json.hpp>

namespace velto::update_service {

// currentVersion, version, date (RFC 3339 text, or absent), body, rawJson. DateNotWritable
// when the date cannot be written.
[[nodiscard]] update::UpdateResult<nlohmann::json> script_fields(const update::UpdateOffer& offer);

} // namespace velto::update_service
