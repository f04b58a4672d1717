// What pages may ask of the dialog service: every argument is checked before a dialog appears.

#include "kiln/plugins/dialog/dialog_options.h"

#include <gtest/gtest.h>

namespace velto::kiln::dialog {
namespace {

// Checks what a page gets when it leaves arguments out. The default labels follow the chosen
// buttons, and labels sent by the page replace them.
TEST(DialogOptions, MessageDefaultsAndButtonLabels) {
    struct Row {
        nlohmann::json args;
        Buttons buttons;
        MessageKind kind;
        std::string ok, cancel;
    };
    // With no buttons given the result is a single OK button, yet cancel_label is still filled
    // with "Cancel". YesNo changes the defaults to "Yes" and "No". The underscore in "Delete_all"
    // reaches the parsed options unchanged.
    const std::vector<Row> rows = {
        {{{"message", "hi"}}, Buttons::Ok, MessageKind::Info, "OK", "Cancel"},
        {{{"message", "hi"}, {"buttons", "YesNo"}, {"kind", "warning"}},
         Buttons::YesNo,
         MessageKind::Warning,
         "Yes",
         "No"},
        {{{"message", "hi"},
          {"buttons", "OkCancel"},
          {"kind", "error"},
          {"okLabel", "Delete_all"},
          {"cancelLabel", "Keep"}},
         Buttons::OkCancel,
         MessageKind::Error,
         "Delete_all",
         "Keep"},
        // What the page interface sends for alert(): explicit nulls mean "not given".
        {{{"message", "hi"}, {"title", nullptr}, {"kind", nullptr}, {"okLabel", nullptr}},
         Buttons::Ok,
         MessageKind::Info,
         "OK",
         "Cancel"},
    };
    for (const auto& row : rows) {
        // The rows have no names, so the JSON of the arguments identifies the failing one.
        SCOPED_TRACE(row.args.dump());
        auto parsed = parse_message(row.args);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->buttons, row.buttons);
        EXPECT_EQ(parsed->kind, row.kind);
        EXPECT_EQ(parsed->ok_label, row.ok);
        EXPECT_EQ(parsed->cancel_label, row.cancel);
    }
}

// The page sees these texts as the reason its promise was rejected, so they name the argument at
// fault and the command. For a value nested in `options` the inner key is named, for example
// `multiple`, not the object around it.
TEST(DialogOptions, RefusesMalformedArgumentsWithTheirName) {
    struct Row {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    // In nlohmann::json a braced list whose elements are all pairs starting with a string becomes
    // an object, and other lists become arrays. That is why `filters` has one more pair of braces:
    // it is an array holding one object. The two filter rows show that neither an extension with a
    // path in it nor an empty one is accepted.
    const std::vector<Row> rows = {
        {"message", nlohmann::json::object(),
         "invalid args `message` for command `message`: missing required key message"},
        {"message",
         {{"message", 3}},
         "invalid args `message` for command `message`: expected a string"},
        {"message",
         {{"message", "m"}, {"kind", "fatal"}},
         "invalid args `kind` for command `message`: expected \"info\", \"warning\" or \"error\""},
        {"message",
         {{"message", "m"}, {"buttons", "YesNoCancel"}},
         "invalid args `buttons` for command `message`: expected \"Ok\", \"OkCancel\" or "
         "\"YesNo\""},
        {"message",
         {{"message", "m"}, {"title", false}},
         "invalid args `title` for command `message`: expected a string"},
        {"open",
         {{"options", "x"}},
         "invalid args `options` for command `open`: expected an object"},
        {"open",
         {{"options", {{"multiple", "yes"}}}},
         "invalid args `multiple` for command `open`: expected a boolean"},
        {"open",
         {{"options", {{"filters", {{{"name", "Images"}, {"extensions", {"../x"}}}}}}}},
         "invalid args `filters` for command `open`: each filter"},
        {"save",
         {{"options", {{"filters", {{{"name", "Empty"}, {"extensions", {""}}}}}}}},
         "invalid args `filters` for command `save`: each filter"},
        {"save",
         {{"options", {{"defaultPath", 1}}}},
         "invalid args `defaultPath` for command `save`: expected a string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.args.dump());
        // The three parsers are reduced to their error here, which gives the conditional a single
        // type. A command other than "message" or "open" goes to parse_save, so a new command
        // needs its own branch.
        auto error = row.command == "message" ? parse_message(row.args).error()
                     : row.command == "open"  ? parse_open(row.args).error()
                                              : parse_save(row.args).error();
        // Comparing only the beginning lets the filter rows leave out the explanation that follows
        // "each filter".
        EXPECT_TRUE(error.message().starts_with(row.error)) << error.message();
    }
}

TEST(DialogOptions, FileRequestsCarryFiltersAndPaths) {
    // The file dialogs take their settings from an object under `options`, whereas the arguments
    // of a message stand at the top level.
    auto open =
        parse_open({{"options",
                     {{"multiple", true},
                      {"defaultPath", "/tmp/x.png"},
                      {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}}});
    ASSERT_TRUE(open.has_value()) << open.error().message();
    EXPECT_TRUE(open->multiple);
    EXPECT_FALSE(open->directory);
    EXPECT_EQ(open->default_path, "/tmp/x.png");
    // Exactly one filter must have arrived before the next line may index it.
    ASSERT_EQ(open->filters.size(), 1u);
    // Extensions are given without a dot and keep the page's order.
    EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

    // Even the `options` object may be missing. A save request then names a single file and allows
    // new folders to be created.
    auto save = parse_save(nlohmann::json::object());
    ASSERT_TRUE(save.has_value());
    EXPECT_FALSE(save->multiple);
    EXPECT_TRUE(save->can_create_directories);
}

} // namespace
} // namespace velto::kiln::dialog
