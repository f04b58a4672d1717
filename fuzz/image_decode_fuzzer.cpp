// Image bytes come from pages (`image|from_bytes`) and from files they name. Properties checked on
// every input:
// - decoding never crashes, never throws and never trips a sanitizer;
// - a decoded image has pixels, is within the pixel limit, and holds exactly width x height RGBA;
// - the same input read as base64 text (how typed arrays arrive) decodes to exactly three bytes
//   per four symbols, less one per padding symbol, or is refused whole.

#include "kiln/plugins/image/image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = velto::kiln::image::decode_base64(text)) {
        const std::size_t padding =
            size == 0 ? 0 : (text.back() == '=') + (size > 1 && text[size - 2] == '=');
        if (size % 4 != 0 || bytes->size() != size / 4 * 3 - padding) {
            std::fprintf(stderr, "base64 of %zu symbols gave %zu bytes\n", size, bytes->size());
            std::abort();
        }
    }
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
