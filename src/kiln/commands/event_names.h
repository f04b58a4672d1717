#pragma once
// The names of application events that pages may listen to and emit.

#include <string_view>

namespace velto::kiln::commands {

// Event names pages may use: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

} // namespace velto::kiln::commands
