// Decoding with gdk-pixbuf's loaders. The format is chosen from the first bytes, so only the few
// formats a menu or tray icon needs are ever parsed (no SVG, TIFF, XPM, ...). The size an image
// claims in its header is checked before any loader runs, and the size the loader finds before it
// allocates the pixels; an image over the limit, or over what its page may still hold, is stopped
// at the first of them.

#include "kiln/plugins/image/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

namespace velto::kiln::image {

namespace {

const char* sniff(std::span<const std::uint8_t> bytes) {
    auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
        return "png";
    if (starts({0xff, 0xd8, 0xff}))
        return "jpeg";
    if (starts({'G', 'I', 'F', '8'}))
        return "gif";
    if (starts({'B', 'M'}))
        return "bmp";
    if (starts({0, 0, 1, 0}))
        return "ico";
    return nullptr;
}

struct LoaderDeleter {
    void operator()(GdkPixbufLoader* loader) const {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
};

struct Dimensions {
    std::uint64_t width = 0, height = 0;
};

std::uint32_t big_endian(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | b[at + i];
    return v;
}
std::uint32_t little_endian(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | b[at + i];
    return v;
}

// What the image says its size is, read from its header (nullopt when the header does not say
// within the bytes given, as for ICO, whose entries may hold PNGs of any size: the loader's check
// below covers those). A 1-bit PNG of a few kilobytes can claim a size whose pixels take
// gigabytes; this is where it stops.
std::optional<Dimensions> header_dimensions(std::string_view format,
                                            std::span<const std::uint8_t> b) {
    if (format == "png") {
        // The signature, then the IHDR chunk: length, type, width, height (PNG 11.2.2).
        if (b.size() < 24 || big_endian(b, 12, 4) != 0x49484452u)
            return std::nullopt;
        return Dimensions{big_endian(b, 16, 4), big_endian(b, 20, 4)};
    }
    if (format == "jpeg") {
        // Marker segments up to the first start-of-frame (ITU T.81 B.1.1.2, B.2.2).
        std::size_t at = 2;
        while (at + 4 <= b.size()) {
            if (b[at] != 0xff)
                return std::nullopt;
            const std::uint8_t marker = b[at + 1];
            if (marker == 0xff) { // fill byte
                ++at;
                continue;
            }
            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { // no length
                at += 2;
                continue;
            }
            if (marker == 0xda || marker == 0xd9) // scan data or the end, and no frame yet
                return std::nullopt;
            const std::size_t length = big_endian(b, at + 2, 2);
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 &&
                               marker != 0xc8 && marker != 0xcc;
            if (frame) {
                if (at + 9 > b.size())
                    return std::nullopt;
                return Dimensions{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
            }
            if (length < 2)
                return std::nullopt;
            at += 2 + length;
        }
        return std::nullopt;
    }
    if (format == "gif") {
        // The logical screen, which every frame is drawn into.
        if (b.size() < 10)
            return std::nullopt;
        return Dimensions{little_endian(b, 6, 2), little_endian(b, 8, 2)};
    }
    if (format == "bmp") {
        if (b.size() < 26)
            return std::nullopt;
        if (little_endian(b, 14, 4) == 12) // the OS/2 header: 16-bit sizes
            return Dimensions{little_endian(b, 18, 2), little_endian(b, 20, 2)};
        // Signed; a negative height means rows top to bottom.
        const auto width = static_cast<std::int32_t>(little_endian(b, 18, 4));
        const auto height = static_cast<std::int32_t>(little_endian(b, 22, 4));
        auto magnitude = [](std::int32_t v) {
            return v < 0 ? std::uint64_t(-std::int64_t(v)) : std::uint64_t(v);
        };
        return Dimensions{magnitude(width), magnitude(height)};
    }
    return std::nullopt;
}

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
    return "image is too large: " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels (limit " + std::to_string(max_pixels) + ")";
}

// Why an image of this size may not be made, or nothing. A side is checked on its own first, so
// that the products cannot wrap whatever a header claims.
std::optional<std::string> refusal(std::uint64_t width, std::uint64_t height, std::uint64_t room) {
    if (width > max_pixels || height > max_pixels || width * height > max_pixels)
        return too_large_text(width, height);
    if (width * height * 4 > room)
        return too_large_for_page(width, height, room);
    return std::nullopt;
}

struct SizeCheck {
    std::uint64_t room = unlimited;
    std::optional<std::string> refused;
    bool empty = false;
};

// "size-prepared": the loader asks for the size to allocate. An over-large or empty image gets a
// zero size, which every loader of the list treats as a failure before allocating.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    if (width <= 0 || height <= 0)
        check->empty = true;
    else
        check->refused = refusal(std::uint64_t(width), std::uint64_t(height), check->room);
    if (check->empty || check->refused)
        gdk_pixbuf_loader_set_size(loader, 0, 0);
}

} // namespace

std::string too_large_for_page(std::uint64_t width, std::uint64_t height, std::uint64_t room) {
    return "image is too large for the images this page holds: " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels need " + std::to_string(width * height * 4) +
           " bytes, " + std::to_string(room) + " of the page's " +
           std::to_string(max_document_bytes) + " are left";
}

Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        std::uint64_t room) {
    if (width == 0 || height == 0)
        return make_error(ErrorKind::Parse, "image has no pixels: " + std::to_string(width) + "x" +
                                                std::to_string(height));
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (auto why = refusal(width, height, room))
        return make_error(ErrorKind::Parse, std::move(*why));
    if (rgba.size() != pixels * 4)
        return make_error(ErrorKind::Parse, "image data is " + std::to_string(rgba.size()) +
                                                " bytes, but " + std::to_string(width) + "x" +
                                                std::to_string(height) + " RGBA needs " +
                                                std::to_string(pixels * 4));
    return Image{std::move(rgba), width, height};
}

Result<Image> decode(std::span<const std::uint8_t> bytes, std::uint64_t room) {
    if (bytes.empty())
        return make_error(ErrorKind::Parse, "image data is empty");
    if (bytes.size() > max_encoded_bytes)
        return make_error(ErrorKind::Parse,
                          "image data is too large: " + std::to_string(bytes.size()) +
                              " bytes (limit " + std::to_string(max_encoded_bytes) + ")");
    const char* format = sniff(bytes);
    if (!format)
        return make_error(ErrorKind::Parse, "image data is not a PNG, JPEG, GIF, BMP or ICO image");
    if (auto claimed = header_dimensions(format, bytes))
        if (auto why = refusal(claimed->width, claimed->height, room))
            return make_error(ErrorKind::Parse, std::move(*why));
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(format, &error));
    if (!loader) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        return make_error(std::string("no ") + format + " decoder is installed: " + why);
    }
    SizeCheck check;
    check.room = room;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    // In pieces, so that an image refused from its header is not read any further.
    constexpr std::size_t piece = 64 * 1024;
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size() && !check.refused && !check.empty;
         at += piece) {
        const auto n = std::min(piece, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error);
    }
    if (ok && !check.refused && !check.empty)
        ok = gdk_pixbuf_loader_close(loader.get(), &error);
    std::string why = error ? error->message : "";
    g_clear_error(&error);
    if (check.refused)
        return make_error(ErrorKind::Parse, std::move(*check.refused));
    if (check.empty)
        return make_error(ErrorKind::Parse, "image has no pixels");
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf)
        return make_error(ErrorKind::Parse, std::string("image data could not be decoded as ") +
                                                format + (why.empty() ? "" : ": " + why));
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (width <= 0 || height <= 0 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4))
        return make_error(ErrorKind::Parse, std::string("image data could not be decoded as ") +
                                                format + ": unsupported pixel layout");
    if (auto refused = refusal(std::uint64_t(width), std::uint64_t(height), room))
        return make_error(ErrorKind::Parse, std::move(*refused));
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(std::size_t(width) * height * 4);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + std::size_t(x) * channels;
            *out++ = p[0];
            *out++ = p[1];
            *out++ = p[2];
            *out++ = channels == 4 ? p[3] : 0xff;
        }
    }
    return image;
}

Result<Image> decode_file(const std::string& path, std::uint64_t room) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(Error::from_errno("failed to open image " + path));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(Error::from_errno("failed to read image " + path));
    if (!S_ISREG(st.st_mode))
        return make_error(ErrorKind::Denied, "image path is not a regular file: " + path);
    if (static_cast<std::uint64_t>(st.st_size) > max_encoded_bytes)
        return make_error(ErrorKind::Parse, "image file is too large: " + path + " (" +
                                                std::to_string(st.st_size) + " bytes, limit " +
                                                std::to_string(max_encoded_bytes) + ")");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("failed to read image " + path));
        }
        if (n == 0)
            break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > max_encoded_bytes)
            return make_error(ErrorKind::Parse, "image file is too large: " + path);
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    auto image = decode(bytes, room);
    if (!image)
        return make_error(image.error().kind(), image.error().message() + " (" + path + ")");
    return image;
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
    // gdk_pixbuf_new_from_data does not copy; the pixbuf lives only inside this call.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    if (!pixbuf)
        return make_error("failed to encode the image as PNG");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        return make_error("failed to encode the image as PNG: " + why);
    }
    std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer),
                                  reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return out;
}

Image scaled_to_fit(const Image& image, std::uint32_t max_side) {
    const std::uint64_t w = image.width, h = image.height;
    if (max_side == 0 || (w <= max_side && h <= max_side) || image.rgba.size() != w * h * 4)
        return image;
    const std::uint64_t out_w = std::max<std::uint64_t>(1, w >= h ? max_side : w * max_side / h);
    const std::uint64_t out_h = std::max<std::uint64_t>(1, h >= w ? max_side : h * max_side / w);
    Image out;
    out.width = static_cast<std::uint32_t>(out_w);
    out.height = static_cast<std::uint32_t>(out_h);
    out.rgba.resize(out_w * out_h * 4);
    // Each output pixel covers a block of source pixels; colours are weighted by their alpha so
    // that transparent pixels do not darken the edges. One pass over the source, row by row.
    std::vector<std::uint64_t> sums(out_w * 5); // alpha-weighted r, g, b, alpha, count
    const std::uint8_t* src = image.rgba.data();
    std::uint64_t out_y = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = src + y * w * 4;
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * 4;
            std::uint64_t* s = &sums[(x * out_w / w) * 5];
            s[0] += std::uint64_t(p[0]) * p[3];
            s[1] += std::uint64_t(p[1]) * p[3];
            s[2] += std::uint64_t(p[2]) * p[3];
            s[3] += p[3];
            s[4] += 1;
        }
        const bool last_of_band = y + 1 == h || (y + 1) * out_h / h != out_y;
        if (!last_of_band)
            continue;
        std::uint8_t* dst = out.rgba.data() + out_y * out_w * 4;
        for (std::uint64_t x = 0; x < out_w; ++x) {
            std::uint64_t* s = &sums[x * 5];
            const std::uint64_t alpha = s[3];
            for (int c = 0; c < 3; ++c)
                dst[x * 4 + c] = alpha ? std::uint8_t((s[c] + alpha / 2) / alpha) : 0;
            dst[x * 4 + 3] = s[4] ? std::uint8_t((alpha + s[4] / 2) / s[4]) : 0;
            std::fill(s, s + 5, 0);
        }
        ++out_y;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=')
            return std::nullopt;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = k >= 4 - pad ? 0 : value_of(text[i + k]);
            if (v < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

} // namespace velto::kiln::image
