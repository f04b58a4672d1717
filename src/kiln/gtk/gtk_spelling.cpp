#include "kiln/gtk/gtk_spelling.h"

#include "kiln/spelling.h"

#include <string>
#include <vector>

namespace velto::kiln::gtk {

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    const auto languages = spell_languages(names);
    std::vector<const char*> list;
    for (const auto& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // Languages without an installed dictionary are dropped by WebKit itself.
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

} // namespace velto::kiln::gtk
