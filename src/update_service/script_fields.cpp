/*
 * Builds the JSON object from an offer, copying each value so the offer can be moved away
 * afterwards.
 */
#include "update_service/script_fields.h"

namespace velto::update_service {

update::UpdateResult<nlohmann::json> script_fields(const update::UpdateOffer& offer) {
    nlohmann::json j = {
        {"currentVersion", offer.current_version},
        {"version", offer.version.to_string()},
        {"rawJson", offer.raw_json},
    };
    if (offer.date) {
        auto text = offer.date->format();
        if (!text)
            return update::update_error(update::UpdateErrc::DateNotWritable,
                                        "Failed to format date");
        j["date"] = *text;
    }
    // Without notes the key is left out rather than set to null, as with the date.
    if (offer.notes)
        j["body"] = *offer.notes;
    return j;
}

} // namespace velto::update_service
