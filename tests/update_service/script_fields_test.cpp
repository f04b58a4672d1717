// What a page's check receives of an offer: the camelCase fields, the raw manifest as served.

#include "update_service/script_fields.h"

#include "update/manifest.h"

#include <gtest/gtest.h>

#include <optional>

namespace velto::update_service {
namespace {

using update::UpdateOffer;

// The offer a check makes of the manifest `body` (nullopt, and the test failed, when it is none).
std::optional<UpdateOffer> offer_from(const std::string& body) {
    auto json = update::parse_json_body(body);
    if (!json) {
        ADD_FAILURE() << json.error().message();
        return std::nullopt;
    }
    auto manifest = update::read_manifest(body, std::move(*json));
    if (!manifest) {
        ADD_FAILURE() << manifest.error().message();
        return std::nullopt;
    }
    UpdateOffer offer;
    offer.current_version = "0.1.1";
    offer.version = manifest->version;
    offer.date = manifest->pub_date;
    offer.notes = manifest->notes;
    offer.raw_json = manifest->raw;
    return offer;
}

TEST(ScriptFields, OfferInThePagesNames) {
    auto offer = offer_from(
        R"({"version":"v1.4.0","notes":"Line one\n","pub_date":"2024-05-01T10:00:00+02:00",)"
        R"("url":"https://h/p","signature":"s","extra":1})");
    ASSERT_TRUE(offer);
    auto fields = script_fields(*offer);
    ASSERT_TRUE(fields);
    EXPECT_EQ((*fields)["version"], "1.4.0");
    EXPECT_EQ((*fields)["currentVersion"], "0.1.1");
    EXPECT_EQ((*fields)["date"], "2024-05-01T10:00:00+02:00");
    EXPECT_EQ((*fields)["body"], "Line one\n");
    EXPECT_EQ((*fields)["rawJson"]["extra"], 1);
    EXPECT_EQ((*fields)["rawJson"]["version"], "v1.4.0");

    offer->date->year = 10000;
    auto unwritable = script_fields(*offer);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(), "Failed to format date");
}

TEST(ScriptFields, AbsentDateAndNotesAreLeftOut) {
    auto offer = offer_from(R"({"version":"1.0.0","url":"https://h/p","signature":"s"})");
    ASSERT_TRUE(offer);
    auto fields = script_fields(*offer);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (nlohmann::json{
                           {"currentVersion", "0.1.1"},
                           {"version", "1.0.0"},
                           {"rawJson",
                            {{"version", "1.0.0"}, {"url", "https://h/p"}, {"signature", "s"}}}}));
}

// The deepest manifest the reader lets through is copied into the answer and written for the
// page without trouble.
TEST(ScriptFields, DeepestAllowedManifestReachesThePage) {
    const size_t depth = update::max_manifest_depth - 1;
    auto offer = offer_from(R"({"version":"1.0.0","url":"https://h/p","signature":"s","extra":)" +
                            std::string(depth, '[') + std::string(depth, ']') + "}");
    ASSERT_TRUE(offer);
    auto fields = script_fields(*offer);
    ASSERT_TRUE(fields);
    EXPECT_EQ((*fields)["rawJson"]["version"], "1.0.0");
    EXPECT_FALSE(fields->dump().empty());
}

} // namespace
} // namespace velto::update_service
