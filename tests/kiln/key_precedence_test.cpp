// Which of the client's keys a page's application menu takes, and which it never gets.

#include "kiln/key_precedence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::kiln {
namespace {

// The keys the GTK backend binds, by GTK's names for them.
const std::vector<ClientKey> client_keys = {
    {"F5", MenuRole::Reload},
    {"<Control>r", MenuRole::Reload},
    {"<Shift><Control>r", MenuRole::ForceReload},
    {"<Shift>F5", MenuRole::ForceReload},
    {"<Control>f", MenuRole::Find},
    {"<Control>p", MenuRole::Print},
    {"F11", MenuRole::Fullscreen},
    {"<Alt>Left", MenuRole::None},
    {"<Control>q", MenuRole::Quit},
    {"<Control>w", MenuRole::CloseWindow},
};

// settle_keys sorts the page's keys into two lists. A key the client does not bind is in neither,
// because there is nothing to settle.
TEST(KeyPrecedence, PageItemsTakeTheBrowserKeysButNeverQuitOrClose) {
    struct Row {
        const char* what;
        std::vector<std::string> page;
        // Keys the client gives up to the page.
        std::vector<std::string> yielded;
        // Keys the client keeps although the page asked for them.
        std::vector<std::string> withheld;
    };
    // Lists are compared in order, and the order is the page's: in the mixed row Close Window
    // comes before Quit, though client_keys has Quit first. Keys are settled one by one, not by
    // action, so yielding <Control>r does not yield F5, Reload's other key.
    const Row rows[] = {
        {"no page keys", {}, {}, {}},
        {"keys the client does not bind", {"<Alt>r", "<Shift><Control>u"}, {}, {}},
        {"one of Reload's two keys", {"<Control>r"}, {"<Control>r"}, {}},
        {"F5 and Find", {"F5", "<Control>f"}, {"F5", "<Control>f"}, {}},
        {"Back, a key of no menu item", {"<Alt>Left"}, {"<Alt>Left"}, {}},
        {"Full screen", {"F11"}, {"F11"}, {}},
        {"Quit", {"<Control>q"}, {}, {"<Control>q"}},
        {"Close Window", {"<Control>w"}, {}, {"<Control>w"}},
        {"both kinds at once",
         {"<Control>w", "<Control>p", "<Control>q"},
         {"<Control>p"},
         {"<Control>w", "<Control>q"}},
        {"a key set on two page items counts once", {"F5", "F5"}, {"F5"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const SettledKeys settled = settle_keys(client_keys, row.page);
        EXPECT_EQ(settled.yielded, row.yielded);
        EXPECT_EQ(settled.withheld, row.withheld);
    }
}

TEST(KeyPrecedence, AKeyQuitSharesWithAnotherActionStaysTheClients) {
    // The same key is bound twice, with Find listed first. An answer taken from the first match
    // alone would yield the key and leave the user without Quit.
    const std::vector<ClientKey> shared = {{"<Control>q", MenuRole::Find},
                                           {"<Control>q", MenuRole::Quit}};
    const std::vector<std::string> page = {"<Control>q"};
    const SettledKeys settled = settle_keys(shared, page);
    EXPECT_TRUE(settled.yielded.empty());
    // The key the page asked for comes back whole in the withheld list, so the input also serves
    // as the expected value.
    EXPECT_EQ(settled.withheld, page);
}

} // namespace
} // namespace velto::kiln
