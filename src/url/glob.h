#pragma once
// Glob matching for window and web-view labels. Labels are flat, so '/' is an ordinary character.
//   *        any run of characters, including none
//   ?        exactly one character (one UTF-8 sequence)
//   [abc]    one of the listed characters; ranges "a-z"; "[!...]" or "[^...]" negates; a ']'
//            right after the opening bracket (or its negation) is a member
// A '[' without a closing ']' matches itself; there is no escape character. The whole text must
// match. Thread-safe, no allocation, time O(pattern × text) at worst.

#include <string_view>

namespace velto::url {

bool glob_match(std::string_view pattern, std::string_view text);

} // namespace velto::url
