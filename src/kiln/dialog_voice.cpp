/*
 * Parses the claim a frame posts, keeps the latest one until a dialog asks for it, and words the
 * dialog. A parsed claim goes into DialogClaims, take hands its origin back for a matching dialog,
 * and dialog_wording uses that origin to say who is speaking.
 */
#include "kiln/dialog_voice.h"

#include "base/json.h"

#include <utility>

namespace velto::kiln {

namespace {

// An origin is scheme, host and port: anything longer is not one a frame can have.
constexpr std::size_t max_origin_bytes = 300;

// Only visible ASCII passes, so spaces, control characters and raw UTF-8 bytes cannot reach the
// dialog's title; such an origin is worded as an embedded page.
bool printable_origin(std::string_view origin) {
    if (origin.empty() || origin.size() > max_origin_bytes || origin == "null")
        return false;
    for (char c : origin) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return origin.find("://") != std::string_view::npos;
}

} // namespace

std::optional<DialogClaim> parse_dialog_claim(std::string_view text) {
    auto json = read_json(text, JsonBounds{max_dialog_claim_bytes, 1}, "a dialog claim");
    if (!json || !json->is_object())
        return std::nullopt;
    const auto kind = json->find("kind");
    const auto message = json->find("message");
    const auto origin = json->find("origin");
    if (kind == json->end() || message == json->end() || origin == json->end() ||
        !kind->is_string() || !message->is_string() || !origin->is_string())
        return std::nullopt;
    DialogClaim claim;
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "alert")
        claim.kind = ScriptDialogKind::Alert;
    else if (name == "confirm")
        claim.kind = ScriptDialogKind::Confirm;
    else if (name == "prompt")
        claim.kind = ScriptDialogKind::Prompt;
    else
        return std::nullopt;
    claim.message = message->get<std::string>();
    claim.origin = origin->get<std::string>();
    return claim;
}

void DialogClaims::claim(DialogClaim claim, Clock::time_point now) {
    m_last = std::move(claim);
    m_at = now;
}

std::optional<std::string> DialogClaims::take(ScriptDialogKind kind, std::string_view message,
                                              Clock::time_point now) {
    // Emptied before any check, so a mismatch also uses up the claim and it cannot match a later
    // dialog. A claim exactly m_fresh old still counts; one stamped later than now does not.
    auto last = std::exchange(m_last, std::nullopt);
    if (!last || last->kind != kind || last->message != message || now < m_at ||
        now - m_at > m_fresh)
        return std::nullopt;
    return std::move(last->origin);
}

DialogWording dialog_wording(std::string_view message, const std::optional<std::string>& origin,
                             bool is_application, std::string_view app_name) {
    // Both are needed: is_application without a claimed origin still gets the embedded page
    // wording.
    if (origin && is_application)
        return {std::string(app_name), std::string(message), ""};
    // As browsers say it. An opaque origin ("null", a sandboxed or data: frame) or none at all
    // cannot be named; the dialog still must not pass for the application's.
    const std::string who = origin && printable_origin(*origin) ? *origin : "An embedded page";
    return {who + " says", who + " says", std::string(message)};
}

} // namespace velto::kiln
