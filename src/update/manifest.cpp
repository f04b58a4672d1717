/*
 * Turns the body of an update response into a Manifest and picks the package entry to download
 * from it. The body is first parsed whole into a DOM, which proves it valid; the same text is then
 * walked a second time, because the errors need byte offsets and repeated keys must be noticed.
 * The walk trusts the text to be valid JSON, so parse_json_body has to succeed before
 * read_manifest is called with the same body. Each member's slice is parsed again on its own, and
 * the DOM serves for the outer type check and as the kept raw copy. Choosing a package works on
 * the finished Manifest alone.
 */
#include "update/manifest.h"

#include "base/json.h"
#include "url/url.h"

#include "update/format.h"
#include <algorithm>

namespace velto::update {

namespace {

using nlohmann::json;

// Walks JSON text that is already known to be valid, to find where each member's key and value
// lie. nlohmann's DOM keeps no positions and folds repeated keys, and both matter here.
class Walker {
public:
    // Keeps a view of the text, so the body must outlive the walker. All positions below are byte
    // offsets into it.
    explicit Walker(std::string_view text) : m_text(text) {}

    // For `{"a": 1}` key_end is 4 (just after the closing quote), value_begin 6 and value_end 7.
    // The key is stored decoded, the value only as a range.
    struct Member {
        std::string key;
        size_t key_end = 0;
        size_t value_begin = 0;
        size_t value_end = 0;
    };

    size_t skip_ws(size_t p) const {
        while (p < m_text.size() &&
               (m_text[p] == ' ' || m_text[p] == '\t' || m_text[p] == '\n' || m_text[p] == '\r'))
            ++p;
        return p;
    }

    size_t skip_string(size_t p) const {
        ++p; // opening quote
        while (p < m_text.size() && m_text[p] != '"')
            p += m_text[p] == '\\' ? 2 : 1;
        return p + 1;
    }

    // Returns the position just after the value, which may be preceded by whitespace. Counting
    // depth in a loop instead of recursing keeps stack use constant however deep the nesting.
    size_t skip_value(size_t p) const {
        p = skip_ws(p);
        if (p >= m_text.size())
            return p;
        char c = m_text[p];
        if (c == '"')
            return skip_string(p);
        if (c == '{' || c == '[') {
            int depth = 0;
            while (p < m_text.size()) {
                char d = m_text[p];
                // Strings are jumped over whole, so a bracket inside one is not counted:
                // `[{"a":"]"}]` goes through depths 1, 2, 1, 0.
                if (d == '"') {
                    p = skip_string(p);
                    continue;
                }
                if (d == '{' || d == '[')
                    ++depth;
                else if (d == '}' || d == ']') {
                    // One counter serves both kinds of bracket; that suffices because valid JSON
                    // never closes a bracket with the wrong kind.
                    if (--depth == 0)
                        return p + 1;
                }
                ++p;
            }
            return p;
        }
        // A number, true, false or null has no end mark of its own; it runs up to the next comma,
        // closing bracket or whitespace.
        while (p < m_text.size() && m_text[p] != ',' && m_text[p] != '}' && m_text[p] != ']' &&
               m_text[p] != ' ' && m_text[p] != '\t' && m_text[p] != '\n' && m_text[p] != '\r')
            ++p;
        return p;
    }

    // `p` is at '{'. Returns the members and sets `end` to the position after '}'.
    std::vector<Member> members(size_t p, size_t& end) const {
        std::vector<Member> out;
        p = skip_ws(p + 1);
        // Repeated keys each get their own entry, in document order; the callers decide what a
        // repeat means. An empty object skips the loop and gives no members.
        while (p < m_text.size() && m_text[p] != '}') {
            Member m;
            size_t key_begin = p;
            m.key_end = skip_string(p);
            m.key = json::parse(m_text.substr(key_begin, m.key_end - key_begin)).get<std::string>();
            p = skip_ws(m.key_end);
            p = skip_ws(p + 1); // ':'
            m.value_begin = p;
            m.value_end = skip_value(p);
            out.push_back(std::move(m));
            p = skip_ws(m.value_end);
            if (p < m_text.size() && m_text[p] == ',')
                p = skip_ws(p + 1);
        }
        end = p + 1;
        return out;
    }

    // The null character stands for "past the end", so callers can test a position without
    // checking the length first.
    char at(size_t p) const { return p < m_text.size() ? m_text[p] : '\0'; }

    // Where a streaming reader stands after noticing something about the value at `begin`..`end`:
    // scalars are consumed before their type is judged, objects and arrays are not.
    size_t type_error_position(size_t begin, size_t end) const {
        // In `{"version": 5}` the number lies at 12..13 and the error is placed at 13; had the
        // value been an object, it would be placed at 12.
        return at(begin) == '{' || at(begin) == '[' ? begin : end;
    }

    std::string position_text(size_t offset) const {
        size_t line = 1, line_start = 0;
        for (size_t i = 0; i < offset && i < m_text.size(); ++i)
            if (m_text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        return format(" at line {} column {}", line, offset - line_start);
    }

    std::string_view slice(size_t b, size_t e) const { return m_text.substr(b, e - b); }

private:
    std::string_view m_text;
};

// Quotes text for an error message and escapes control characters, so a value from the manifest
// cannot break the message into several lines.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // The bytes are taken as unsigned: as negative chars, those from 0x80 up would pass the `c <
    // 0x20` test and UTF-8 text would be escaped instead of copied through.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += "\\u{" + hex_byte(c, HexCase::Lower) + "}";
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// serde's words for a value of the wrong type.
std::string unexpected(const json& v, std::string_view raw) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    // Numbers are quoted from the source text, not printed from the DOM, so `1.50e1` appears in
    // the message exactly as it was sent.
    case json::value_t::number_unsigned:
        return format("integer `{}`", raw);
    case json::value_t::number_float:
        return format("floating point `{}`", raw);
    case json::value_t::string:
        return "string " + debug_quoted(v.get<std::string>());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// Reads one manifest. The walker supplies the ranges, and each defect found here leaves through
// fail(), which turns an offset into the position text.
class ManifestReader {
public:
    ManifestReader(std::string_view text) : m_walk(text) {}

    // Stops at the first defect. Unknown members are ignored here but remain in `raw`.
    UpdateResult<Manifest> read(json raw) {
        Manifest m;
        size_t start = m_walk.skip_ws(0);
        size_t value_end = m_walk.skip_value(start);
        if (!raw.is_object())
            return fail(format("invalid type: {}, expected an update manifest object",
                               unexpected(raw, m_walk.slice(start, value_end))),
                        m_walk.type_error_position(start, value_end));
        // Becomes the position after the object's closing brace, where defects that concern the
        // object as a whole are reported.
        size_t end = 0;
        auto members = m_walk.members(start, end);
        bool have_version = false;
        // The date is kept as text until all members are read, so a malformed one is reported at
        // the end of the object, and a defect in a later member is reported before it.
        std::optional<std::string> pub_date_text;
        bool seen_notes = false, seen_date = false, seen_platforms = false, seen_url = false,
             seen_signature = false;
        for (const auto& member : members) {
            // Tells whether the field was already seen and marks it as seen. It runs before the
            // value is examined, so a null counts as an occurrence and `"notes": null` followed by
            // another `notes` is a duplicate.
            auto duplicate = [&](bool& seen, std::string_view field) -> bool {
                if (seen)
                    return true;
                seen = true;
                (void)field;
                return false;
            };
            json value = json::parse(m_walk.slice(member.value_begin, member.value_end));
            // Both names share one flag: a manifest holding `name` and `version` together fails as
            // a duplicate, even when the values agree.
            if (member.key == "version" || member.key == "name") {
                if (duplicate(have_version, "version"))
                    return fail("duplicate field `version`", member.key_end);
                // Unlike the optional members, a null here is a type error and does not count as
                // absent.
                const std::string text = VELTO_TRY(string_value(member, value));
                std::string_view v = text;
                // `v` is a view into `text`, which stays alive until parsing is done. "vv1.2.3" is
                // parsed as "1.2.3".
                while (v.starts_with('v'))
                    v.remove_prefix(1);
                auto version = SemVer::parse(v);
                if (!version)
                    return fail(version.error().message(), member.value_end);
                m.version = std::move(*version);
            } else if (member.key == "notes") {
                if (duplicate(seen_notes, "notes"))
                    return fail("duplicate field `notes`", member.key_end);
                if (!value.is_null())
                    m.notes = VELTO_TRY(string_value(member, value));
            } else if (member.key == "pub_date") {
                if (duplicate(seen_date, "pub_date"))
                    return fail("duplicate field `pub_date`", member.key_end);
                if (!value.is_null())
                    pub_date_text = VELTO_TRY(string_value(member, value));
            } else if (member.key == "platforms") {
                if (duplicate(seen_platforms, "platforms"))
                    return fail("duplicate field `platforms`", member.key_end);
                // A null leaves the optional empty, which selects the flat form. An empty object
                // does set it, so the flat fields are then not required and the lack of a package
                // shows up in choose_package.
                if (!value.is_null())
                    m.platforms = VELTO_TRY(read_platforms(member, value));
            } else if (member.key == "url") {
                if (duplicate(seen_url, "url"))
                    return fail("duplicate field `url`", member.key_end);
                if (!value.is_null())
                    m.url = VELTO_TRY(url_value(member, value));
            } else if (member.key == "signature") {
                if (duplicate(seen_signature, "signature"))
                    return fail("duplicate field `signature`", member.key_end);
                if (!value.is_null())
                    m.signature = VELTO_TRY(string_value(member, value));
            }
        }
        if (!have_version)
            return fail("missing field `version`", end);
        if (pub_date_text) {
            auto date = DateTime::parse(*pub_date_text);
            if (!date)
                return fail("invalid value for `pub_date`: " + date.error().message(), end);
            m.pub_date = *date;
        }
        // From here on a manifest without platforms is certain to have both flat fields, which
        // choose_package relies on.
        if (!m.platforms) {
            if (!m.url)
                return fail("the `url` field was not set on the updater response", end);
            if (!m.signature)
                return fail("the `signature` field was not set on the updater response", end);
        }
        // Moved last, since the type check at the top still reads it.
        m.raw = std::move(raw);
        return m;
    }

private:
    // The offset counts from the start of the whole body, also for defects inside a platform
    // entry, because nested objects are walked in place and not in a copied slice.
    std::unexpected<UpdateError> fail(std::string message, size_t offset) const {
        return update_error(UpdateErrc::BadManifest, message + m_walk.position_text(offset));
    }

    UpdateResult<std::string> string_value(const Walker::Member& member, const json& value) const {
        if (!value.is_string())
            return fail(
                format("invalid type: {}, expected a string",
                       unexpected(value, m_walk.slice(member.value_begin, member.value_end))),
                m_walk.type_error_position(member.value_begin, member.value_end));
        return value.get<std::string>();
    }

    // Checks that the text parses as a URL but returns it as written, not normalised.
    UpdateResult<std::string> url_value(const Walker::Member& member, const json& value) const {
        auto text = string_value(member, value);
        if (!text)
            return text;
        if (!url::URL::parse(*text)) {
            // Chooses the wording once parsing has failed: with a well-formed scheme before the
            // first colon the URL itself is called invalid, otherwise it is called relative.
            // "/app.tar.gz" has no colon and ":x" has nothing before it, so both count as
            // relative.
            bool has_scheme = false;
            if (auto colon = text->find(':'); colon != std::string::npos && colon > 0) {
                has_scheme = true;
                for (size_t i = 0; i < colon; ++i) {
                    char c = (*text)[i];
                    // A scheme starts with a letter; digits, '+', '-' and '.' are accepted from
                    // the second character on. One bad character anywhere before the colon settles
                    // the answer as false.
                    bool ok =
                        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
                    has_scheme = has_scheme && ok;
                }
            }
            return fail(format("invalid value: string {}, expected {}", debug_quoted(*text),
                               has_scheme ? "a valid URL" : "relative URL without a base"),
                        member.value_end);
        }
        return text;
    }

    // Every entry is checked in full, including those for other machines, so one malformed entry
    // rejects the whole manifest.
    UpdateResult<std::vector<std::pair<std::string, PlatformEntry>>>
    read_platforms(const Walker::Member& member, const json& value) const {
        if (!value.is_object())
            return fail(
                format("invalid type: {}, expected a map",
                       unexpected(value, m_walk.slice(member.value_begin, member.value_end))),
                m_walk.type_error_position(member.value_begin, member.value_end));
        std::vector<std::pair<std::string, PlatformEntry>> out;
        size_t end = 0;
        for (const auto& platform : m_walk.members(member.value_begin, end)) {
            json entry = json::parse(m_walk.slice(platform.value_begin, platform.value_end));
            if (!entry.is_object())
                return fail(format("invalid type: {}, expected a platform entry object",
                                   unexpected(entry, m_walk.slice(platform.value_begin,
                                                                  platform.value_end))),
                            m_walk.type_error_position(platform.value_begin, platform.value_end));
            PlatformEntry pe;
            // Both fields are required and a null is a type error here, in contrast to the flat
            // fields of the same names.
            bool have_url = false, have_signature = false;
            size_t entry_end = 0;
            for (const auto& field : m_walk.members(platform.value_begin, entry_end)) {
                json fv = json::parse(m_walk.slice(field.value_begin, field.value_end));
                if (field.key == "url") {
                    if (have_url)
                        return fail("duplicate field `url`", field.key_end);
                    pe.url = VELTO_TRY(url_value(field, fv));
                    have_url = true;
                } else if (field.key == "signature") {
                    if (have_signature)
                        return fail("duplicate field `signature`", field.key_end);
                    pe.signature = VELTO_TRY(string_value(field, fv));
                    have_signature = true;
                }
            }
            // When both are absent the missing `url` is the one reported. The position is the end
            // of this entry, not of the whole map.
            if (!have_url)
                return fail("missing field `url`", entry_end);
            if (!have_signature)
                return fail("missing field `signature`", entry_end);
            auto same_key = [&](const auto& p) { return p.first == platform.key; };
            // A repeated platform key is no error. The later entry overwrites the earlier in its
            // place, so a, b, a yields a (second value), then b.
            if (auto it = std::find_if(out.begin(), out.end(), same_key); it != out.end())
                it->second = std::move(pe);
            else
                out.emplace_back(platform.key, std::move(pe));
        }
        return out;
    }

    Walker m_walk;
};

} // namespace

// Null both for a flat manifest and for an unknown key. The pointer refers into `platforms` and is
// valid only while that vector is left unchanged.
const PlatformEntry* Manifest::platform(std::string_view key) const {
    if (!platforms)
        return nullptr;
    for (const auto& [k, entry] : *platforms)
        if (k == key)
            return &entry;
    return nullptr;
}

// Success here is what allows Walker to skip all syntax checks on the same text.
UpdateResult<nlohmann::json> parse_json_body(std::string_view body) {
    auto parsed = read_json(
        body, JsonBounds{max_manifest_bytes, static_cast<int>(max_manifest_depth)}, "the manifest");
    if (!parsed)
        return update_error(UpdateErrc::HttpFailure,
                            "error decoding response body: " + parsed.error().message());
    return std::move(*parsed);
}

// `body` needs to live only for this call: the strings put into the Manifest are copies.
UpdateResult<Manifest> read_manifest(std::string_view body, nlohmann::json json_value) {
    try {
        return ManifestReader(body).read(std::move(json_value));
    } catch (const json::exception& e) {
        // Only reachable when `body` and `json_value` disagree.
        return update_error(UpdateErrc::BadManifest, e.what());
    }
}

UpdateResult<PlatformEntry> choose_package(const Manifest& manifest,
                                           const std::optional<std::string>& target_override,
                                           const std::vector<std::string>& platform_keys) {
    // The flat form names no platform, so neither the override nor the keys are consulted. The
    // empty defaults matter only for a Manifest that did not come from read_manifest.
    if (!manifest.platforms)
        return PlatformEntry{manifest.url.value_or(""), manifest.signature.value_or("")};
    // An override is final: when its entry is absent the call fails without trying
    // `platform_keys`.
    if (target_override) {
        if (const auto* entry = manifest.platform(*target_override))
            return *entry;
        return update_error(UpdateErrc::PlatformMissing,
                            format("the platform `{}` was not found in the response "
                                   "`platforms` object",
                                   *target_override));
    }
    // The order of `platform_keys` decides, not that of the manifest: with keys x, y and a
    // manifest listing y before x, the entry for x is returned.
    for (const auto& key : platform_keys)
        if (const auto* entry = manifest.platform(key))
            return *entry;
    // Builds the tried keys as `["x", "y"]` for the message; with no keys it reads `[]`.
    std::string list = "[";
    for (size_t i = 0; i < platform_keys.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += '"' + platform_keys[i] + '"';
    }
    list += ']';
    return update_error(UpdateErrc::PlatformsMissing,
                        format("None of the fallback platforms `{}` were found in the "
                               "response `platforms` object",
                               list));
}

} // namespace velto::update
