// Image bytes come from pages (`image|from_bytes`) and from files they name. Properties checked on
// every input:
// - decoding never crashes, never throws and never trips a sanitizer;
// - a decoded image has pixels, is within the pixel limit, and holds exactly width x height RGBA.

#include "kiln/plugins/image/image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = velto::kiln::image::decode({data, size});
    if (!image)
        return 0;
    const std::uint64_t pixels = std::uint64_t(image->width) * image->height;
    if (pixels == 0 || pixels > velto::kiln::image::max_pixels ||
        image->rgba.size() != pixels * 4) {
        std::fprintf(stderr, "decoded %ux%u with %zu bytes\n", image->width, image->height,
                     image->rgba.size());
        std::abort();
    }
    return 0;
}
