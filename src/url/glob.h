#pragma once
// Glob matching for window and web-view labels. Labels are flat, so '/' is an ordinary character.
//   *        any run of characters, including none
//   ?        exactly one character
//   [abc]    one of the listed characters; ranges "a-z"; "[!...]" or "[^...]" negates
// A '[' without a closing ']' matches itself. Matching is by bytes. Thread-safe, no allocation.

#include <string_view>

namespace velto::url {

bool glob_match(std::string_view pattern, std::string_view text);

} // namespace velto::url
