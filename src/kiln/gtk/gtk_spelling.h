#pragma once
// Spell checking in the web views' editable fields, in the user's languages (kiln/spelling.h)
// with the system's dictionaries; WebKit underlines misspelt words and lists suggestions in its
// own context menu. Main thread only.

#include <webkit/webkit.h>

namespace velto::kiln::gtk {

void enable_spell_checking(WebKitWebContext* context);

} // namespace velto::kiln::gtk
