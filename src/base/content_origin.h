#pragma once
// The private scheme under which the window shell serves the embedded content. The shell owns
// it; the content server and the access table name it too, and both sit beside the shell, so the
// constant lives below all three.

#include <string_view>

namespace velto {

inline constexpr char content_scheme[] = "kiln";
inline constexpr std::string_view content_origin = "kiln://localhost";

} // namespace velto
