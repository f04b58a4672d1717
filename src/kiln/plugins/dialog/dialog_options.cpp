/*
 * Checks the JSON arguments of the dialog commands and turns them into typed requests with
 * defaults filled in. A message's fields are read from the top level of the arguments, those of
 * open and save from a nested "options" object. An optional field may be missing or null with the
 * same effect, but a wrong type fails the whole request. The first error found is the one
 * returned, worded by invalid with the field and command.
 */
#include "kiln/plugins/dialog/dialog_options.h"

namespace velto::kiln::dialog {

namespace {

// For example: invalid args `title` for command `message`: expected a string.
Error invalid(std::string_view name, std::string_view command, std::string_view reason) {
    return Error(ErrorKind::Parse, "invalid args `" + std::string(name) + "` for command `" +
                                       std::string(command) + "`: " + std::string(reason));
}

// Two layers: the Result carries a type error, the inner optional says whether a value was given.
// An empty string counts as given. find returns end() on JSON that is not an object, so such
// arguments read as having no fields.
Result<std::optional<std::string>> optional_string(const nlohmann::json& object, const char* name,
                                                   std::string_view command) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected(invalid(name, command, "expected a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> optional_bool(const nlohmann::json& object, const char* name, std::string_view command,
                           bool fallback) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        return std::unexpected(invalid(name, command, "expected a boolean"));
    return it->get<bool>();
}

Result<FileRequest> parse_file(const nlohmann::json& args, std::string_view command, bool open) {
    auto options_it = args.find("options");
    // Static, so that the reference below binds to an object that outlives the expression, and the
    // caller's options are not copied.
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& options =
        options_it == args.end() || options_it->is_null() ? empty : *options_it;
    if (!options.is_object())
        return std::unexpected(invalid("options", command, "expected an object"));
    FileRequest out;
    out.title = VELTO_TRY(optional_string(options, "title", command));
    out.default_path = VELTO_TRY(optional_string(options, "defaultPath", command));
    out.can_create_directories =
        VELTO_TRY(optional_bool(options, "canCreateDirectories", command, true));
    // For save these two keys are not read at all: they keep FileRequest's defaults, and even a
    // wrong type there is no error.
    if (open) {
        out.multiple = VELTO_TRY(optional_bool(options, "multiple", command, false));
        out.directory = VELTO_TRY(optional_bool(options, "directory", command, false));
    }
    if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
        if (!filters->is_array())
            return std::unexpected(invalid("filters", command, "expected an array"));
        for (const auto& item : *filters) {
            // One message serves every defect, and a single bad filter refuses the request instead
            // of being skipped.
            const auto bad = [&] {
                return std::unexpected(invalid(
                    "filters", command,
                    "each filter is {name: string, extensions: [string]} with extensions like "
                    "\"png\" (no `/`, no empty ones)"));
            };
            // The order matters: operator[] on a const object requires the key to exist, so
            // contains comes before each lookup. An empty name or an empty extension list passes.
            if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
                !item.contains("extensions") || !item["extensions"].is_array())
                return bad();
            Filter filter{item["name"].get<std::string>(), {}};
            for (const auto& extension : item["extensions"]) {
                if (!extension.is_string())
                    return bad();
                auto text = extension.get<std::string>();
                if (text.empty() || text.find('/') != std::string::npos ||
                    text.find('\0') != std::string::npos)
                    return bad();
                filter.extensions.push_back(std::move(text));
            }
            out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

} // namespace

Result<MessageRequest> parse_message(const nlohmann::json& args) {
    constexpr std::string_view command = "message";
    MessageRequest out;
    auto message = args.find("message");
    // A null message is reported as missing, a number as "expected a string". An empty string is
    // accepted.
    if (message == args.end() || !message->is_string())
        return std::unexpected(invalid("message", command,
                                       message == args.end() || message->is_null()
                                           ? "missing required key message"
                                           : "expected a string"));
    out.message = message->get<std::string>();
    out.title = VELTO_TRY(optional_string(args, "title", command));

    const auto kind = VELTO_TRY(optional_string(args, "kind", command));
    // The match is exact, case included: "Warning" is refused rather than treated as info.
    if (!kind || *kind == "info")
        out.kind = MessageKind::Info;
    else if (*kind == "warning")
        out.kind = MessageKind::Warning;
    else if (*kind == "error")
        out.kind = MessageKind::Error;
    else
        return std::unexpected(
            invalid("kind", command, "expected \"info\", \"warning\" or \"error\""));

    const auto buttons = VELTO_TRY(optional_string(args, "buttons", command));
    // Unlike the kinds, these names are capitalised; "ok" is refused.
    if (!buttons || *buttons == "Ok")
        out.buttons = Buttons::Ok;
    else if (*buttons == "OkCancel")
        out.buttons = Buttons::OkCancel;
    else if (*buttons == "YesNo")
        out.buttons = Buttons::YesNo;
    else
        return std::unexpected(
            invalid("buttons", command, "expected \"Ok\", \"OkCancel\" or \"YesNo\""));

    const auto ok = VELTO_TRY(optional_string(args, "okLabel", command));
    const auto cancel = VELTO_TRY(optional_string(args, "cancelLabel", command));
    const bool yes_no = out.buttons == Buttons::YesNo;
    // Each label falls back on its own: YesNo with only okLabel "Delete" gives "Delete" and "No".
    // The cancel label is filled in for a lone Ok button too, and message_box leaves it out.
    out.ok_label = ok.value_or(yes_no ? "Yes" : "OK");
    out.cancel_label = cancel.value_or(yes_no ? "No" : "Cancel");
    return out;
}

Result<FileRequest> parse_open(const nlohmann::json& args) {
    return parse_file(args, "open", true);
}
// With `open` false, "multiple" and "directory" are ignored; title, path, folder creation and
// filters are handled as for open.
Result<FileRequest> parse_save(const nlohmann::json& args) {
    return parse_file(args, "save", false);
}

} // namespace velto::kiln::dialog
