#pragma once
// What a page may ask of the dialog service, read from a command's JSON arguments. Every field is
// checked here, so the toolkit side only ever sees well-formed requests. Pure; any thread.

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velto::kiln::dialog {

enum class MessageKind { Info, Warning, Error };
enum class Buttons { Ok, OkCancel, YesNo };

// `message`: a message box (also ask and confirm). Answers true when the affirmative button
// (OK or Yes) was pressed, false for the other button or a dismissed dialog.
struct MessageRequest {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    Buttons buttons = Buttons::Ok;
    std::string ok_label;     // "OK", or "Yes" for YesNo, unless the page names its own
    std::string cancel_label; // "Cancel", or "No" for YesNo; unused for Ok
};

struct Filter {
    std::string name;
    std::vector<std::string> extensions; // without the dot: "png", "tar.gz"
};

// `open` and `save`: arguments {options: {...}}.
struct FileRequest {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<Filter> filters;
    bool multiple = false;  // open only
    bool directory = false; // open only
    bool can_create_directories = true;
};

[[nodiscard]] Result<MessageRequest> parse_message(const nlohmann::json& args);
[[nodiscard]] Result<FileRequest> parse_open(const nlohmann::json& args);
[[nodiscard]] Result<FileRequest> parse_save(const nlohmann::json& args);

} // namespace velto::kiln::dialog
