#pragma once
// The opener's URL check, shared by the page command and by the program's own hand-overs to the
// default browser. Pure and thread-safe.

#include "base/error.h"
#include "kiln/access_policy.h"

#include <string>
#include <string_view>

namespace velto::kiln::opener {

// Parses `url` as the web view would (WHATWG), serialises it again and matches the serialisation
// against the opener's global scope (glob patterns; the program's allow "mailto:*", "tel:*",
// "http://*", "https://*", no deny). Answers the serialised URL, which is the only form that may
// reach the system: blanks and controls the parser drops never do. Refuses with "Not allowed to
// open url " and the text as given.
[[nodiscard]] Result<std::string> check_open_url(const GlobalScope& scope, std::string_view url);

} // namespace velto::kiln::opener
