// Answers to permission requests: who may be asked at all, and the file they are kept in.

#include "program_settings.h"
#include "kiln/permission_store.h"

#include "config/config.h"

#include <gtest/gtest.h>

namespace velto::kiln::permissions {
namespace {

// Checks who may be asked for a permission and how the answers are kept, looked up and read back
// from text. Asking is decided by the program's policy from the origin alone, while the store
// records an answer for a pair of origin and kind. Both accept only exact origins, without a path
// or trailing slash. The store can be written out and parsed again, and it limits how many origins
// it holds. Text it cannot use yields no answer instead of an error, so the question is open
// again.
TEST(Permissions, OnlyOriginsOfTheAccessScopeAreAsked) {
    // The expected origins come from the build's own configuration, so the table holds for builds
    // with different web or staging addresses.
    const auto& config = config::Config::get();
    // Local development servers only in a build that includes them.
    const bool development = config.development_origins == config::DevelopmentOrigins::Included;
    struct Row {
        std::string origin;
        bool asked;
    };
    const Row rows[] = {
        {config.web_app_origin, true},
        {config.staging_origin, true},
        {"http://localhost:1420", development},
        {"http://127.0.0.1:8080", development},
        {"https://example.com", false},
        {"https://app.velto.io.example.com", false},
        {"http://example.com", false},
        // Only exact origin serialisations: no path, no trailing slash, no opaque origin.
        {config.web_app_origin + "/", false},
        {config.web_app_origin + "/page", false},
        {"null", false},
        {"", false},
        {"file:///etc/passwd", false},
        {"kiln://localhost", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.origin);
        EXPECT_EQ(may_ask(program_policy(), row.origin), row.asked);
    }
}

// A pair of origin and kind has one answer at a time. Remembering reports whether the answer was
// taken, and a string that is not an exact origin is refused.
TEST(Permissions, StoreKeepsOneAnswerPerOriginAndKind) {
    Store store;
    const std::string a = "https://a.example", b = "https://b.example:8443";
    EXPECT_TRUE(store.remember(a, Kind::Geolocation, Answer::Allow));
    EXPECT_TRUE(store.remember(a, Kind::Notifications, Answer::Deny));
    EXPECT_TRUE(store.remember(b, Kind::Notifications, Answer::Allow));
    EXPECT_TRUE(store.remember(a, Kind::Geolocation, Answer::Deny)); // a later answer replaces
    EXPECT_FALSE(store.remember("https://a.example/path", Kind::Camera, Answer::Allow));
    EXPECT_FALSE(store.remember("null", Kind::Camera, Answer::Allow));

    EXPECT_EQ(store.find(a, Kind::Geolocation), Answer::Deny);
    EXPECT_EQ(store.find(a, Kind::Camera), std::nullopt);
    EXPECT_EQ(store.find("https://c.example", Kind::Geolocation), std::nullopt);
    // The reverse lookup lists the origins that gave this answer for this kind. The Deny for
    // Geolocation on the first origin does not mix with the Notifications lists.
    EXPECT_EQ(store.origins(Kind::Notifications, Answer::Allow), std::vector<std::string>{b});
    EXPECT_EQ(store.origins(Kind::Notifications, Answer::Deny), std::vector<std::string>{a});

    // The copy is compared with the original, including pairs without an answer, so writing and
    // reading must neither lose an answer nor add one.
    Store again = Store::parse(store.serialize());
    for (Kind kind : {Kind::Geolocation, Kind::Notifications, Kind::Camera}) {
        SCOPED_TRACE(std::string(kind_name(kind)));
        EXPECT_EQ(again.find(a, kind), store.find(a, kind));
        EXPECT_EQ(again.find(b, kind), store.find(b, kind));
    }
    again.forget_all();
    EXPECT_TRUE(again.empty());
}

TEST(Permissions, StoreIsBoundedAndIgnoresWhatItDoesNotKnow) {
    Store store;
    // Fills the store to its limit. A refusal here ends the test at once, since the checks after
    // the loop mean something only for a full store.
    for (std::size_t i = 0; i < max_origins; ++i)
        ASSERT_TRUE(store.remember("https://h" + std::to_string(i) + ".example", Kind::Geolocation,
                                   Answer::Allow));
    EXPECT_FALSE(store.remember("https://one-too-many.example", Kind::Geolocation, Answer::Allow));
    // An origin already known still takes new answers.
    EXPECT_TRUE(store.remember("https://h0.example", Kind::Camera, Answer::Deny));

    struct Row {
        const char* text;
        std::optional<Answer> geolocation; // of https://a.example
    };
    // Only the exact words "allow" and "deny" under a known kind and an exact origin give an
    // answer; true is not taken for "allow". The wrong shapes, the text that lacks its last brace
    // and the deeply nested arrays must all still produce a store that can be searched, just
    // without this answer.
    const Row rows[] = {
        {R"({"origins": {"https://a.example": {"geolocation": "allow"}}})", Answer::Allow},
        {R"({"origins": {"https://a.example": {"geolocation": "deny"}}})", Answer::Deny},
        {R"({"origins": {"https://a.example": {"geolocation": true}}})", std::nullopt},
        {R"({"origins": {"https://a.example": {"geolocation": "maybe"}}})", std::nullopt},
        {R"({"origins": {"https://a.example": {"teleport": "allow"}}})", std::nullopt},
        {R"({"origins": {"https://a.example/": {"geolocation": "allow"}}})", std::nullopt},
        {R"({"origins": {"https://a.example": ["geolocation"]}})", std::nullopt},
        {R"({"origins": []})", std::nullopt},
        {R"({"origins": {"https://a.example": {"geolocation": "allow"}})", std::nullopt},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Store::parse(row.text).find("https://a.example", Kind::Geolocation),
                  row.geolocation);
    }
    // The two name functions must be each other's inverse, or an answer written under a kind's
    // name could not be matched to that kind when read back.
    for (Kind kind : {Kind::Geolocation, Kind::CameraAndMicrophone, Kind::DeviceInfo}) {
        SCOPED_TRACE(std::string(kind_name(kind)));
        EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
    }
}

} // namespace
} // namespace velto::kiln::permissions
