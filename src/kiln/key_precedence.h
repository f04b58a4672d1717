#pragma once
// Which keys a page's application menu may take from the client. A page that gives its own menu
// item a key the client also binds (F5, Ctrl+R, Ctrl+F, Alt+Left, ...) gets that key: the page
// chose it for its own window, and the client's action stays on its other keys and in the menu.
// Quit and Close Window never give theirs away, so that no page can keep a person from leaving.
//
// Keys are compared by the name the backend gives a combination: one name per combination,
// whatever spelling it came from ("<Control>r" for Ctrl+R, CmdOrCtrl+r and Control+R alike).
// Pure functions over values: any thread.

#include "kiln/menu.h"

#include <span>
#include <string>
#include <vector>

namespace velto::kiln {

// A key the client binds for itself and the standard action it runs; MenuRole::None for a key of
// no standard item (Back, Forward).
struct ClientKey {
    std::string key;
    MenuRole role = MenuRole::None;
};

// False for the roles whose keys stay the client's whatever a page sets: Quit and Close Window.
[[nodiscard]] bool page_may_take(MenuRole role);

struct SettledKeys {
    // Client keys the page's items take: the client unbinds them while the page's menu is shown.
    std::vector<std::string> yielded;
    // Page keys that stay the client's: the page's items are not bound to them.
    std::vector<std::string> withheld;
};

// Settles the page's item keys against the client's; each key appears once in an answer, in the
// order the page's keys first named it.
[[nodiscard]] SettledKeys settle_keys(std::span<const ClientKey> client,
                                      std::span<const std::string> page);

} // namespace velto::kiln
