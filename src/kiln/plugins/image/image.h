#pragma once
// The image service, a window-shell plugin named "image": pages make images (from RGBA bytes, from
// encoded PNG, JPEG, GIF, BMP or ICO bytes, or from such a file) that menus and tray icons then
// show. Every image is a resource of the document that made it (`resources|close` frees it).
//
// What a page can make the program hold is bounded: encoded input is read up to
// max_encoded_bytes, and an image over max_pixels (whose RGBA bytes would pass 256 MiB) is
// refused before its pixels are allocated.

#include "base/error.h"
#include "kiln/menu.h"
#include "kiln/plugin.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velto::kiln::image {

inline constexpr std::uint64_t max_pixels = 64ull * 1024 * 1024;
inline constexpr std::size_t max_encoded_bytes = 32 * 1024 * 1024;
// `rgba` answers pages with at most this many bytes (a 2048x2048 image).
inline constexpr std::size_t max_rgba_answer_bytes = 16 * 1024 * 1024;

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes per pixel, no padding: the
// shape menus and tray icons take.
using Image = RgbaImage;

// Checks the dimensions and that `rgba` holds exactly width * height * 4 bytes.
[[nodiscard]] Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height);
// Decodes PNG, JPEG, GIF (first frame), BMP or ICO (its largest entry) with gdk-pixbuf's loaders.
[[nodiscard]] Result<Image> decode(std::span<const std::uint8_t> bytes);
// Reads a regular file (no device, pipe or folder; at most max_encoded_bytes) and decodes it.
[[nodiscard]] Result<Image> decode_file(const std::string& path);
// PNG bytes of the image, for sinks that want an encoded icon.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(const Image& image);

// The plugin. Images belong to the calling document; other services read them with
// `find(app, rid, document)`.
[[nodiscard]] Plugin plugin();
[[nodiscard]] std::shared_ptr<const Image> find(const AppHandle& app, std::uint32_t rid,
                                                const std::string& document);

} // namespace velto::kiln::image
