#pragma once
// The program's answer to every request for kiln://localhost: the embedded splash page and its
// files, served by src/content. Handed to the window shell's Builder at start-up.

#include "kiln/builder.h"

namespace velto::app {

// Runs on the main thread for each request; it never fails to answer.
[[nodiscard]] kiln::ContentProvider content_provider();

} // namespace velto::app
