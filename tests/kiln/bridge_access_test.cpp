// The access check and the validation of the relay's messages: who may call what, and what a
// message must look like before anything reads it.

#include "program_settings.h"
#include "config/config.h"
#include "kiln/bridge_access.h"
#include "kiln/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::kiln::bridge {
namespace {

const std::string& web_app() {
    return config::Config::get().web_app_origin;
}
// The second remote origin that is granted access. It is kept apart from web_app() so that a row
// can show both are admitted independently.
const std::string& staging() {
    return config::Config::get().staging_origin;
}

// The web application's host on a port that is neither its own nor the staging origin's.
std::string web_app_other_port() {
    auto host = std::string(config::Config::get().web_app_host());
    host = host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
    return "https://" + host + ":47449";
}

// Origin the relay would report for a URL: scheme://host[:port] of the URL.
std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return "null";
    auto path = url.find('/', scheme_end + 3);
    return url.substr(0, path);
}

// Rows are filled in member order. An `origin` written as `{}` is absent and gets derived from
// frame_url, while the string "null" is a real value: the origin a browser reports for an opaque
// frame. The two must not be swapped, because the sandboxed-frame rows depend on an address that
// looks right and an origin that does not.
struct AccessRow {
    std::string what;
    std::string command;
    std::string window;
    std::string frame_url;
    std::optional<std::string> origin; // default: the URL's own origin
    std::string refusal;               // empty: allowed
};

// Rows compare the complete refusal text, so this wording is part of what the tests fix. It
// differs from "Command ... not found", which check_access gives for a name that lacks the plugin
// form, such as "dialog|message" or the empty name.
std::string not_allowed(const std::string& command) {
    return "Command " + command + " not allowed by ACL";
}

// One table drives check_access with the program's real policy, so a change of the granted
// commands, origins or windows shows up here as a changed row. A row passes only when the decision
// and, for a refusal, the exact text agree.
TEST(BridgeAccess, DecidesEveryCallerAsTheScopeSays) {
    // A command that the policy grants. Rows that vary only the window, address or origin use it,
    // so their refusal can come from nothing but the caller.
    const std::string message = "plugin:dialog|message";
    // A local development server is admitted only by a build that includes them.
    const std::string development_server =
        config::Config::get().development_origins == config::DevelopmentOrigins::Included
            ? ""
            : not_allowed(message);
    // A caller is admitted when window, address and origin fit together. Rows with the web
    // application's address and a foreign or "null" origin are refused, and so are rows with its
    // origin and a foreign address, which shows that neither half is enough alone. Window labels
    // are compared whole: "main2" is refused although it starts with "main". The channel fetch row
    // is allowed from a foreign site and another window because that command needs no grant.
    std::vector<AccessRow> rows = {
        {"web app root", message, "main", web_app() + "/", {}, ""},
        {"web app deep path with query and fragment",
         message,
         "main",
         web_app() + "/a/b/c?x=1&y=%20#top",
         {},
         ""},
        {"staging", message, "main", staging() + "/settings", {}, ""},
        {"another https host", message, "main", "https://evil.example/", {}, not_allowed(message)},
        {"web app host on another port",
         message,
         "main",
         web_app_other_port() + "/",
         {},
         not_allowed(message)},
        {"localhost http, any port",
         message,
         "main",
         "http://localhost:5173/app",
         {},
         development_server},
        {"localhost http, default port",
         message,
         "main",
         "http://localhost/",
         {},
         development_server},
        {"localhost over https is not pattern 3",
         message,
         "main",
         "https://localhost:5173/",
         {},
         not_allowed(message)},
        {"127.0.0.1 http, any port",
         message,
         "main",
         "http://127.0.0.1:9/x",
         {},
         development_server},
        {"another loopback address",
         message,
         "main",
         "http://127.0.0.2:8080/",
         {},
         not_allowed(message)},
        {"local content", message, "main", "kiln://localhost/index.html", "kiln://localhost", ""},
        {"local content in an opaque frame", message, "main", "kiln://localhost/index.html", "null",
         not_allowed(message)},
        {"another host on the content scheme", message, "main", "kiln://evil/index.html",
         "kiln://evil", not_allowed(message)},
        {"sandboxed frame on the web app", message, "main", web_app() + "/frame", "null",
         not_allowed(message)},
        {"srcdoc frame inheriting the web app origin", message, "main", "about:srcdoc", web_app(),
         not_allowed(message)},
        {"address of the web app, origin of another site", message, "main", web_app() + "/",
         "https://evil.example", not_allowed(message)},
        {"address of another site, origin of the web app", message, "main", "https://evil.example/",
         web_app(), not_allowed(message)},
        {"data URL", message, "main", "data:text/html,hi", "null", not_allowed(message)},
        {"second window", message, "second", web_app() + "/", {}, not_allowed(message)},
        {"window label that only starts like main",
         message,
         "main2",
         web_app() + "/",
         {},
         not_allowed(message)},
        {"deep-link get_current", "plugin:deep-link|get_current", "main", web_app() + "/", {}, ""},
        {"deep-link register",
         "plugin:deep-link|register",
         "main",
         web_app() + "/",
         {},
         not_allowed("plugin:deep-link|register")},
        {"the confirm command is not granted",
         "plugin:dialog|confirm",
         "main",
         web_app() + "/",
         {},
         not_allowed("plugin:dialog|confirm")},
        {"service names are case-sensitive",
         "plugin:DIALOG|message",
         "main",
         web_app() + "/",
         {},
         not_allowed("plugin:DIALOG|message")},
        {"no plugin prefix",
         "dialog|message",
         "main",
         web_app() + "/",
         {},
         "Command dialog|message not found"},
        {"empty name", "", "main", web_app() + "/", {}, "Command  not found"},
        {"channel fetch needs no grant",
         "plugin:__CHANNEL__|fetch",
         "other",
         "https://evil.example/",
         {},
         ""},
    };
    // Commands outside the granted sets are refused from every origin, local content included.
    for (std::string command : {"plugin:window|set_size", "plugin:webview|create_webview_window"}) {
        // The five addresses cover the remote, development and local callers that other rows
        // admit, giving ten extra rows for the two commands. The literals are wrapped in
        // std::string because a braced list in a range-for needs one common element type, and the
        // concatenations are already std::string.
        for (const std::string& url :
             {web_app() + "/", staging() + "/", std::string("http://localhost:1/"),
              std::string("http://127.0.0.1:1/"), std::string("kiln://localhost/index.html")}) {
            // The row's name carries both command and address, so a failure identifies the pair.
            // For local content the origin is stated outright; the other addresses leave it absent
            // and get it from origin_of. Both branches of the conditional have to become an
            // optional string, hence the explicit empty optional.
            rows.emplace_back(AccessRow{command + " from " + url, command, "main", url,
                                        url.starts_with("kiln:") ? "kiln://localhost"
                                                                 : std::optional<std::string>(),
                                        not_allowed(command)});
        }
    }
    // The table is complete at this point. Rows are checked in order, and the ASSERT checks in the
    // loop leave the whole test on the first failure, so later rows are not reported in that run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // An origin given by the row wins, including the text "null"; only an absent one is
        // derived from the address.
        const auto origin = row.origin.value_or(origin_of(row.frame_url));
        // The row's window label fills the first two fields of Caller, so no row in this table
        // tells those two apart.
        auto result =
            check_access(program_policy(), row.command, Caller{row.window, row.window, row.frame_url, origin});
        if (row.refusal.empty()) {
            // GoogleTest evaluates the streamed text only when the assertion fails, which is the
            // case in which the result holds an error to read.
            ASSERT_TRUE(result.has_value()) << result.error().message();
        } else {
            // This has to come before the next line: the error may be read only once it is known
            // that the result holds no value.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), row.refusal);
        }
    }
}

// check_access returns the grants that let the call through, not merely a yes. The same command is
// granted to remote pages and to local content, so calling it once from each side shows that the
// other side's grant is filtered out of the list.
TEST(BridgeAccess, AllowedCallKeepsOnlyTheMatchingGrants) {
    auto web =
        check_access(program_policy(), "plugin:app|version", Caller{"main", "main", web_app() + "/", web_app()});
    ASSERT_TRUE(web.has_value());
    // Stops the test when the list is empty, since the checks below index its first element.
    ASSERT_EQ(web->size(), 1u);
    EXPECT_EQ((*web)[0]->context, GrantContext::Remote);
    // The surviving grant is the one for the web application, not the one for staging, although
    // both are remote.
    EXPECT_EQ((*web)[0]->url_pattern, web_app() + "/*");

    // Only address and origin differ from the call above; command and window stay the same. The
    // change of context in the result therefore comes from where the frame was loaded.
    auto local = check_access(program_policy(), "plugin:app|version",
                              Caller{"main", "main", "kiln://localhost/", "kiln://localhost"});
    ASSERT_TRUE(local.has_value());
    ASSERT_EQ(local->size(), 1u);
    EXPECT_EQ((*local)[0]->context, GrantContext::Local);
}

// ---- message validation ----------------------------------------------------------------------

std::string envelope(const std::string& call) {
    // The call is JSON text stored as a string inside the outer object, so it is encoded twice and
    // dump() escapes its quotes. `envelope("[]")` gives a member `"call":"[]"`, a string and not
    // an array. The outer fields are valid, so a refusal of a message built here points at the
    // call, even when that call is not JSON at all.
    return nlohmann::json{{"origin", "https://a.test"},
                          {"url", "https://a.test/"},
                          {"document", "d1"},
                          {"call", call}}
        .dump();
}

// Some rows are wrong in more than one way, which fixes the order of the checks. The oversized
// envelope is only spaces, yet it is reported as too large and not as bad JSON, so size is tested
// before parsing. The last row has no `document`, yet it is reported for its number, so the range
// check precedes the check of the fields.
TEST(BridgeMessage, RejectsEveryMalformedShapeWithAClearText) {
    struct Row {
        std::string what;
        std::string message;
        std::string error_contains;
    };
    // Limits are crossed from just outside where that matters: a document id of 65 characters is
    // refused, and the oversized call has a filler of kMaxCallBytes that the surrounding text
    // pushes over the limit. 200 brackets exceed the 128 levels. 1e999 is valid JSON syntax but
    // does not fit a double, so it needs a check of its own both in the envelope and in the call.
    const std::vector<Row> rows = {
        {"not JSON", "{", "the envelope is not valid JSON"},
        {"not an object", "[1]", "the envelope is not a JSON object"},
        {"empty", "", "the envelope is not valid JSON"},
        {"origin missing", R"({"url":"u","document":"d","call":"{}"})", "has no string `origin`"},
        {"url not a string", R"({"origin":"o","url":1,"document":"d","call":"{}"})",
         "has no string `url`"},
        {"document missing", R"({"origin":"o","url":"u","call":"{}"})", "has no string `document`"},
        {"document empty", R"({"origin":"o","url":"u","document":"","call":"{}"})",
         "`document` is not a document id"},
        {"document too long",
         R"({"origin":"o","url":"u","document":")" + std::string(65, 'a') + R"(","call":"{}"})",
         "`document` is not a document id"},
        {"call missing", R"({"origin":"o","url":"u","document":"d"})", "has no string `call`"},
        {"call not a string", R"({"origin":"o","url":"u","document":"d","call":{"cmd":"x"}})",
         "has no string `call`"},
        {"unknown signal", R"({"origin":"o","url":"u","document":"d","signal":"start"})",
         "`signal` is unknown"},
        {"call not JSON", envelope("plugin:app|version"), "the call is not valid JSON"},
        {"call an array", envelope("[]"), "the call is not a JSON object"},
        {"cmd missing", envelope(R"({"args":{}})"), "the call has no string `cmd`"},
        {"cmd a number", envelope(R"({"cmd":5})"), "the call has no string `cmd`"},
        {"args an array", envelope(R"({"cmd":"c","args":[1]})"), "`args` is not a JSON object"},
        {"args a string", envelope(R"({"cmd":"c","args":"x"})"), "`args` is not a JSON object"},
        {"nesting",
         envelope(R"({"cmd":"c","args":{"a":)" + std::string(200, '[') + std::string(200, ']') +
                  "}}"),
         "nested deeper than 128 levels"},
        {"oversized call",
         envelope(R"({"cmd":"c","args":{"a":")" + std::string(kMaxCallBytes, 'x') + "\"}}"),
         "Command message too large"},
        {"oversized envelope", std::string(4 * kMaxCallBytes, ' '), "Command message too large"},
        {"number overflow in the call", envelope(R"({"cmd":"c","args":{"n":[1e999]}})"),
         "the call holds a number out of range"},
        {"number overflow in the envelope", R"({"origin":"o","url":"u","call":"{}","n":-1e999})",
         "the envelope holds a number out of range"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto parsed = parse_call_message(row.message);
        ASSERT_FALSE(parsed.has_value());
        // Only a part of the text is required, so a common prefix may stand before it. On failure
        // the whole message is printed.
        EXPECT_NE(parsed.error().message().find(row.error_contains), std::string::npos)
            << parsed.error().message();
    }
}

// The accepting side of the limits above. The first half builds the largest legal call out of
// characters that would break a careless nesting counter, and the second checks the defaults and
// the two signals.
TEST(BridgeMessage, AcceptsCallsUpToTheLimitAndBracketsInsideStrings) {
    // Brackets inside strings do not count as nesting; a call of exactly 1 MiB is accepted.
    const std::string head = R"({"cmd":"plugin:a|b","args":{"s":")";
    const std::string tail = "\"}}";
    // The filler is sized so that head, filler and tail add up to exactly kMaxCallBytes; one more
    // byte would make the call too large. The envelope around it is longer still, because the
    // quotes in the call are escaped, so the limit for a call applies to its decoded text.
    std::string filler(kMaxCallBytes - head.size() - tail.size(), '[');
    // These two bytes form an escaped quote at the start of the string value. A counter that took
    // it for the end of the string would count the brackets that follow as nesting and refuse the
    // call.
    filler[0] = '\\';
    filler[1] = '"';
    auto parsed = parse_call_message(envelope(head + filler + tail));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->command, "plugin:a|b");
    // Backslash and quote are two bytes in the JSON text but one character once decoded, so the
    // value is one shorter than the filler.
    EXPECT_EQ(parsed->args["s"].get<std::string>().size(), filler.size() - 1);

    auto no_args = parse_call_message(envelope(R"({"cmd":"plugin:app|version"})"));
    ASSERT_TRUE(no_args.has_value());
    // A call without `args` gets an empty object and not null, so code that reads the arguments
    // can look up keys in the same way in both cases.
    EXPECT_EQ(no_args->args, nlohmann::json::object());
    EXPECT_EQ(no_args->origin, "https://a.test");
    EXPECT_EQ(no_args->frame_url, "https://a.test/");

    EXPECT_EQ(no_args->document, "d1");
    EXPECT_EQ(no_args->kind, CallMessage::Kind::Call);

    // A message with `signal` in place of `call` is complete without a command. The document id is
    // what matters in it, because the dispatcher uses it to find the document that waits or has
    // gone.
    for (const auto& [signal, kind] :
         {std::pair{"wait", CallMessage::Kind::Wait}, std::pair{"gone", CallMessage::Kind::Gone}}) {
        SCOPED_TRACE(signal);
        auto parsed = parse_call_message(
            nlohmann::json{{"origin", "o"}, {"url", "u"}, {"document", "d2"}, {"signal", signal}}
                .dump());
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->kind, kind);
        EXPECT_EQ(parsed->document, "d2");
        EXPECT_EQ(parsed->origin, "o");
    }
}

// By default nlohmann::json throws when it serialises bytes that are not UTF-8. to_json_text puts
// U+FFFD, the bytes EF BF BD, in place of the bad byte, so an answer can still be sent. The
// literals are split because `\xff` followed directly by `b` would be read as one longer hex
// escape.
TEST(BridgeMessage, AnswerTextSurvivesInvalidUtf8) {
    EXPECT_EQ(to_json_text(nlohmann::json("a\xff"
                                          "b")),
              "\"a\xef\xbf\xbd"
              "b\"");
    using namespace std::literals;
    EXPECT_EQ(to_json_text(nlohmann::json("q\"</script>\u2028\0z"s)),
              std::string("\"q\\\"</script>\u2028\\u0000z\""));
}

} // namespace
} // namespace velto::kiln::bridge
