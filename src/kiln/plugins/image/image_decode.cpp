// Decoding with gdk-pixbuf's loaders. The format is chosen from the first bytes, so only the few
// formats a menu or tray icon needs are ever parsed (no SVG, TIFF, XPM, ...). The loader tells the
// image's size before it allocates the pixels; an image over the limit is stopped there.

#include "kiln/plugins/image/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <memory>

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

struct SizeCheck {
    bool too_large = false;
    bool empty = false;
    std::uint64_t width = 0, height = 0;
};

// "size-prepared": the loader asks for the size to allocate. An over-large or empty image gets a
// zero size, which every loader of the list treats as a failure before allocating.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    check->height = height > 0 ? static_cast<std::uint64_t>(height) : 0;
    if (width <= 0 || height <= 0)
        check->empty = true;
    else if (check->width * check->height > max_pixels)
        check->too_large = true;
    if (check->empty || check->too_large)
        gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
    return "image is too large: " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels (limit " + std::to_string(max_pixels) + ")";
}

} // namespace

Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return make_error(ErrorKind::Parse, "image has no pixels: " + std::to_string(width) + "x" +
                                                std::to_string(height));
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels > max_pixels)
        return make_error(ErrorKind::Parse, too_large_text(width, height));
    if (rgba.size() != pixels * 4)
        return make_error(ErrorKind::Parse, "image data is " + std::to_string(rgba.size()) +
                                                " bytes, but " + std::to_string(width) + "x" +
                                                std::to_string(height) + " RGBA needs " +
                                                std::to_string(pixels * 4));
    return Image{std::move(rgba), width, height};
}

Result<Image> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return make_error(ErrorKind::Parse, "image data is empty");
    if (bytes.size() > max_encoded_bytes)
        return make_error(ErrorKind::Parse,
                          "image data is too large: " + std::to_string(bytes.size()) +
                              " bytes (limit " + std::to_string(max_encoded_bytes) + ")");
    const char* format = sniff(bytes);
    if (!format)
        return make_error(ErrorKind::Parse, "image data is not a PNG, JPEG, GIF, BMP or ICO image");
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(format, &error));
    if (!loader) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        return make_error(std::string("no ") + format + " decoder is installed: " + why);
    }
    SizeCheck check;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    // In pieces, so that an image refused from its header is not read any further.
    constexpr std::size_t piece = 64 * 1024;
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size() && !check.too_large && !check.empty;
         at += piece) {
        const auto n = std::min(piece, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error);
    }
    if (ok && !check.too_large && !check.empty)
        ok = gdk_pixbuf_loader_close(loader.get(), &error);
    std::string why = error ? error->message : "";
    g_clear_error(&error);
    if (check.too_large)
        return make_error(ErrorKind::Parse, too_large_text(check.width, check.height));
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
    if (std::uint64_t(width) * std::uint64_t(height) > max_pixels)
        return make_error(ErrorKind::Parse, too_large_text(width, height));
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

Result<Image> decode_file(const std::string& path) {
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
    auto image = decode(bytes);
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

} // namespace velto::kiln::image
