#pragma once
// Who a page's alert, confirm or prompt speaks for. The web view tells the window the dialog's
// text but not which frame raised it, so a frame of another site inside the application could
// ask with the application's own words ("Velto") and receive what the user types. Every frame
// therefore claims its dialogs just before raising them: the page world's alert, confirm and
// prompt first announce the dialog, and the frame's isolated world, which page script cannot
// reach, adds the frame's origin as it reads it there and posts the claim. A dialog keeps the
// application's wording only when the claim just before it names the same dialog and an origin
// of the application; any other dialog names the origin that claimed it, or says that an
// embedded page asks when nothing claimed it. Pure; one thread owns a DialogClaims.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::kiln {

enum class ScriptDialogKind { Alert, Confirm, Prompt };

// A frame's claim of the dialog it raises next.
struct DialogClaim {
    ScriptDialogKind kind = ScriptDialogKind::Alert;
    std::string message;
    std::string origin; // "https://host[:port]", or "null" for an opaque one
};

// Largest claim text the isolated world may post, in bytes.
inline constexpr std::size_t max_dialog_claim_bytes = 256 * 1024;

// A claim as posted (JSON text: kind, message, origin); nullopt for anything malformed,
// oversized or of an unknown kind.
[[nodiscard]] std::optional<DialogClaim> parse_dialog_claim(std::string_view text);

// The last claim of a web view's frames, until its dialog comes. The claim is posted just before
// the dialog in the same web process, so it arrives first; one older than `fresh` belonged to a
// dialog the web view never showed.
class DialogClaims {
public:
    using Clock = std::chrono::steady_clock;
    explicit DialogClaims(Clock::duration fresh = std::chrono::seconds(2)) : m_fresh(fresh) {}

    void claim(DialogClaim claim, Clock::time_point now);
    // The origin that claimed this dialog, when the last claim names exactly this dialog and is
    // fresh. The claim is used up either way: it speaks for one dialog only.
    [[nodiscard]] std::optional<std::string> take(ScriptDialogKind kind, std::string_view message,
                                                  Clock::time_point now);

private:
    Clock::duration m_fresh;
    std::optional<DialogClaim> m_last;
    Clock::time_point m_at{};
};

// What the dialog window shows: its title, the heading, and the text under the heading (empty
// for none).
struct DialogWording {
    std::string title;
    std::string heading;
    std::string detail;
};

// `origin` is who claimed the dialog (nullopt: nobody); `is_application` says whether it is one
// of the application's origins. The application's own dialog is titled `app_name` with the
// page's message as its heading; any other says whose it is, in its title and heading, with the
// page's message under it.
[[nodiscard]] DialogWording dialog_wording(std::string_view message,
                                           const std::optional<std::string>& origin,
                                           bool is_application, std::string_view app_name);

} // namespace velto::kiln
