#include "kiln/gtk/web_processes.h"

#include "kiln/gtk/rendering.h"

#include <cstring>

namespace velto::kiln::gtk {

namespace {

// WebKit names its switchable features by identifier only; an identifier this WebKit does not
// know is left alone.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
            break;
        }
    }
    webkit_feature_list_unref(features);
}

} // namespace

void apply_web_view_policy(WebKitSettings* settings) {
    // Without a GPU, accelerated compositing draws every layer through GL on the CPU and keeps a
    // second copy of the page; drawing straight into the view's backing store is cheaper in
    // time, memory and CPU. With a GPU, WebKit's own default (compositing on demand) stays.
    if (chosen_renderer() == Renderer::Cairo)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The back-forward cache keeps every page left behind alive in memory, and a page left for
    // another site together with its whole suspended web process (WebKit swaps processes
    // across sites). Without it nothing stays behind the page shown. The cost: Back and Forward
    // between documents load the page again (from the HTTP cache where it allows) instead of
    // restoring it from memory. The web application moves between its views inside one
    // document, where this cache plays no part; Back to the splash makes it anew, and the
    // splash checks the connection again as it would on a restore.
    set_feature(settings, "UsesBackForwardCache", false);

    // The storage manager (navigator.storage: estimate(), persist()) is stable in this WebKit but
    // off by default; web applications that keep data offline ask it how much room they have
    // and whether their data may be kept.
    set_feature(settings, "StorageAPI", true);
    set_feature(settings, "StorageAPIEstimate", true);
}

} // namespace velto::kiln::gtk
