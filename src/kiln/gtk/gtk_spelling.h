#pragma once
// Spell checking in the web views' editable fields, in the user's languages (kiln/spelling.h)
// with the system's dictionaries; WebKit underlines misspelt words and lists suggestions in its
// own context menu. Main thread only.

#include <webkit/webkit.h>

namespace velto::kiln::gtk {

void enable_spell_checking(WebKitWebContext* context);

// The dictionaries cost memory (about 12 MiB for English) and start-up time, and a reader who never
// types needs none: spell checking starts with the first key pressed in any web view wired here,
// before that key reaches the page.
void enable_spell_checking_on_first_key(WebKitWebView* view);

} // namespace velto::kiln::gtk
