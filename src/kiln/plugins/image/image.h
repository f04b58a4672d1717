#pragma once
// The image service, a window-shell plugin named "image": pages make images (from RGBA bytes, from
// encoded PNG, JPEG, GIF, BMP or ICO bytes, or from such a file) that menus and tray icons then
// show. Every image is a resource of the document that made it (`resources|close` frees it).
//
// What a page can make the program hold is bounded: encoded input is read up to
// max_encoded_bytes; an image over max_pixels (whose RGBA bytes would pass 64 MiB) is refused
// from its header, before its pixels are allocated; and the images one document holds take at
// most max_document_bytes of pixels together, counted until the last holder (a menu, a tray
// icon) lets go of them.
//
// Menus draw an image at menu size: find_menu_icon scales it down once per image, so building a
// menu never touches the full-size pixels again.

#include "base/error.h"
#include "kiln/menu.h"
#include "kiln/plugin.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln::image {

inline constexpr std::uint64_t max_pixels = 16ull * 1024 * 1024; // 4096x4096
inline constexpr std::uint64_t max_document_bytes = 64ull * 1024 * 1024;
inline constexpr std::size_t max_encoded_bytes = 32 * 1024 * 1024;
// `rgba` answers pages with at most this many bytes (a 2048x2048 image).
inline constexpr std::size_t max_rgba_answer_bytes = 16 * 1024 * 1024;
// The longest side of an image a menu draws: menus show icons at 16 logical pixels, and this
// covers a display scale of 4.
inline constexpr std::uint32_t menu_icon_side = 64;
// No room limit beyond max_pixels.
inline constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes per pixel, no padding: the
// shape menus and tray icons take.
using Image = RgbaImage;

// `room` is how many RGBA bytes the image may take (what the calling document has left); an image
// that needs more is refused with a text saying so, before its pixels are allocated.

// Checks the dimensions and that `rgba` holds exactly width * height * 4 bytes.
[[nodiscard]] Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, std::uint64_t room = unlimited);
// Decodes PNG, JPEG, GIF (first frame), BMP or ICO (its largest entry) with gdk-pixbuf's loaders.
[[nodiscard]] Result<Image> decode(std::span<const std::uint8_t> bytes,
                                   std::uint64_t room = unlimited);
// Reads a regular file (no device, pipe or folder; at most max_encoded_bytes) and decodes it.
[[nodiscard]] Result<Image> decode_file(const std::string& path, std::uint64_t room = unlimited);
// Strict base64 (RFC 4648, standard alphabet, padded, no blanks), as a page's btoa writes it: the
// bytes, or nothing when any of the text is not of that form.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
// The refusal of an image of that size when its page has only `room` bytes left.
[[nodiscard]] std::string too_large_for_page(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t room);
// PNG bytes of the image, for sinks that want an encoded icon.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(const Image& image);
// The image scaled down to fit `max_side` x `max_side`, keeping its shape, each pixel the
// alpha-weighted average of the pixels it covers; an image that fits comes back as it is.
[[nodiscard]] Image scaled_to_fit(const Image& image, std::uint32_t max_side);

// The plugin. Images belong to the calling document; other services read them with
// `find(app, rid, document)`.
[[nodiscard]] Plugin plugin();
[[nodiscard]] std::shared_ptr<const Image> find(const AppHandle& app, std::uint32_t rid,
                                                const std::string& document);
// The same image scaled to fit menu_icon_side, made on the first call for that image and shared
// by every later one (the image itself when it fits already).
[[nodiscard]] std::shared_ptr<const Image> find_menu_icon(const AppHandle& app, std::uint32_t rid,
                                                          const std::string& document);

} // namespace velto::kiln::image
