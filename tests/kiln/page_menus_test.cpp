// The image and menu services through the bridge, on the headless backend: what pages make,
// how long it lives, what the backend is asked to draw, and where activations go.

#include "base/log.h"
#include "config/config.h"
#include "kiln/bridge.h"
#include "kiln/builder.h"
#include "kiln/commands/commands.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/plugins/image/image.h"
#include "kiln/plugins/menu/menu_plugin.h"
#include "kiln/resource_table.h"
#include "program_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

namespace velto::kiln {
namespace {

using nlohmann::json;

// The path comes from the source directory set at build time, so the tests do not depend on the
// directory they run in. It ends in a slash because file names are appended directly.
const std::string fixtures = VELTO_SOURCE_DIR "/tests/kiln/fixtures/images/";

// A file that cannot be opened gives an empty vector, not an error, so a missing fixture shows up
// as a failed decode in the test that uses it.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
    std::ifstream in(fixtures + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A black one-bit greyscale PNG of any size: a few kilobytes of input whose pixels, decoded, can
// take gigabytes.
std::vector<std::uint8_t> one_bit_png(std::uint32_t width, std::uint32_t height) {
    // The fixed signature that starts each PNG; decoders recognise the format by it.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // PNG stores its numbers with the highest byte first: 4097, or 0x1001, is appended as 00 00 10
    // 01.
    auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8)
            v.push_back(static_cast<std::uint8_t>(x >> shift));
    };
    // A chunk is its length, its type, its data and a checksum. The length counts the data alone,
    // but the checksum covers type and data together, so both are joined in one body first.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), body.size())));
    };
    std::vector<std::uint8_t> header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(),
                  {1, 0, 0, 0, 0}); // 1 bit, greyscale, deflate, no filter, no interlace
    chunk("IHDR", header);
    // Every row: filter type 0 and zero bits, compressed as one stream.
    const std::size_t row = 1 + (width + 7) / 8;
    // One block of 256 empty rows is fed to zlib again and again, which avoids building the whole
    // picture in memory. Since all bytes are zero, it does not matter where a block is cut. At a
    // width of 8192 a row is 1 + 1024 bytes and the block 262400.
    const std::vector<std::uint8_t> zeros(row * 256, 0);
    // Zeroed, because deflateInit reads the allocator fields and takes null as a request for its
    // own allocators.
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<std::uint8_t> compressed;
    std::uint8_t buffer[16384];
    // `left` counts the bytes not yet handed to zlib and avail_in those it has not yet read; both
    // must reach zero. For 8192x8192 that is 1025 * 8192 = 8396800 bytes, or 32 full blocks. A
    // height of 0 would skip the loop and leave the stream empty.
    for (std::uint64_t left = std::uint64_t(row) * height; left > 0 || z.avail_in > 0;) {
        if (z.avail_in == 0) {
            const auto n = std::min<std::uint64_t>(left, zeros.size());
            // zlib's input pointer may be declared without const; deflate only reads through it.
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(n);
            left -= n;
        }
        // A completely filled buffer can mean that more output is waiting, so deflate is called
        // again until it leaves some room.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            // Z_FINISH must come with the last block, once `left` is 0. Without it the stream
            // would lack its end and the PNG would not decode.
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    // Frees zlib's internal state; the compressed bytes have already been copied out.
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return out;
}

// ---- decoding -------------------------------------------------------------------------------

TEST(ImageDecode, ReadsTheFormatsMenusAndTraysUse) {
    // This fixture checks exact pixels, including partly and fully transparent ones, so a decoder
    // that multiplied colour by alpha or dropped the alpha would be noticed.
    auto png = image::decode(read_fixture("tiny.png"));
    ASSERT_TRUE(png) << png.error().message();
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    // Straight alpha, as written: red, green, blue / half-transparent white, black, clear.
    const std::vector<std::uint8_t> expected = {255, 0,   0,   255, 0, 255, 0, 255, 0, 0, 255, 255,
                                                255, 255, 255, 128, 0, 0,   0, 255, 0, 0, 0,   0};
    EXPECT_EQ(png->rgba, expected);

    struct Row {
        std::string file;
        std::uint32_t side;
        int tolerance; // JPEG is lossy
    };
    // Both pictures are squares of a single colour, so a side length and a tolerance describe them
    // fully.
    for (const auto& row : std::vector<Row>{{"tiny.ico", 16, 0}, {"tiny.jpg", 8, 4}}) {
        SCOPED_TRACE(row.file);
        auto image = image::decode(read_fixture(row.file));
        ASSERT_TRUE(image) << image.error().message();
        EXPECT_EQ(image->width, row.side);
        EXPECT_EQ(image->height, row.side);
        // Checked before the loop, so that an empty pixel buffer cannot pass by having nothing to
        // compare.
        ASSERT_EQ(image->rgba.size(), std::size_t(row.side) * row.side * 4);
        const std::uint8_t colour[4] = {0x20, 0x80, 0xc0, 0xff};
        // The bytes run red, green, blue, alpha, so i % 4 picks the channel: byte 5 is the green
        // of the second pixel and is compared with 0x80.
        for (std::size_t i = 0; i < image->rgba.size(); ++i)
            ASSERT_LE(std::abs(int(image->rgba[i]) - int(colour[i % 4])), row.tolerance) << i;
    }
}

// The oversized rows are small inputs that only claim a large picture. They expect the text about
// size, not a decoding error, so the limit has to be applied to the header's numbers.
TEST(ImageDecode, RefusesWhatIsNotASmallValidImage) {
    struct Row {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string error; // the start of the text
    };
    const std::string hello = "hello";
    // The limit of 16777216 pixels is 4096 x 4096. The row of 4097x4096 is a single column over
    // it, which pins the edge from above.
    const std::vector<Row> rows = {
        {"empty", {}, "image data is empty"},
        {"text",
         {hello.begin(), hello.end()},
         "image data is not a PNG, JPEG, GIF, BMP or ICO image"},
        {"corrupt png", read_fixture("corrupt.png"), "image data could not be decoded as png"},
        // Refused from the header, before the pixels would be allocated.
        {"huge png", read_fixture("huge.png"),
         "image is too large: 100000x100000 pixels (limit 16777216)"},
        {"huge jpeg", read_fixture("huge.jpg"),
         "image is too large: 65000x65000 pixels (limit 16777216)"},
        // 8 KB that would decode to 256 MiB.
        {"one-bit png of 8192x8192", one_bit_png(8192, 8192),
         "image is too large: 8192x8192 pixels (limit 16777216)"},
        {"one-bit png of 4097x4096", one_bit_png(4097, 4096),
         "image is too large: 4097x4096 pixels (limit 16777216)"},
        {"png claiming 2^32-1 a side",
         [] {
             auto bytes = one_bit_png(1, 1);
             // Width and height stand at bytes 16 to 23, after 8 bytes of signature, 4 of length
             // and 4 of type. The chunk's checksum is left as it was, so the row also expects the
             // size to be refused before a wrong checksum is complained of.
             std::fill(bytes.begin() + 16, bytes.begin() + 24, 0xff);
             return bytes;
         }(),
         "image is too large: 4294967295x4294967295 pixels (limit 16777216)"},
        {"gif claiming 65535x65535",
         {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0},
         "image is too large: 65535x65535 pixels (limit 16777216)"},
        {"bmp claiming 8192x-8192",
         [] {
             // 14 bytes of file header and 40 of picture header, with no pixels after them. BMP
             // stores its numbers lowest byte first, so 0x20 in byte 19 makes the width 0x2000,
             // which is 8192.
             std::vector<std::uint8_t> bmp(54, 0);
             bmp[0] = 'B';
             bmp[1] = 'M';
             bmp[14] = 40;                   // the usual header
             bmp[19] = 0x20;                 // width 8192
             bmp[22] = 0x00, bmp[23] = 0xe0; // height -8192: top to bottom
             // These complete the height to 0xffffe000, which is -8192 as a signed number. The
             // error must name 8192, so the sign has to be dropped before the size is judged.
             bmp[24] = bmp[25] = 0xff;
             return bmp;
         }(),
         "image is too large: 8192x8192 pixels (limit 16777216)"},
        {"zero-size png", read_fixture("zero.png"), "image data could not be decoded as png"},
        {"truncated png",
         [] {
             auto bytes = read_fixture("tiny.png");
             // Half of a good file still has its signature, so it is recognised as a PNG and must
             // fail in the decoding itself.
             bytes.resize(bytes.size() / 2);
             return bytes;
         }(),
         "image data could not be decoded as png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = image::decode(row.bytes);
        ASSERT_FALSE(image);
        // Only the start is compared, since the decoder may add its own details after it.
        EXPECT_TRUE(image.error().message().starts_with(row.error)) << image.error().message();
    }
}

TEST(ImageDecode, RawPixelsMustMatchTheirSize) {
    struct Row {
        std::size_t bytes;
        std::uint32_t width, height;
        std::string error; // empty: accepted
    };
    // The order of the checks shows in the rows: a side of 0 is reported first, then a picture
    // over the limit, and only then a wrong number of bytes. In the 65536 row the wrapped product
    // would be 0 and agree with the 0 bytes given, so a check in 32 bits would accept it.
    const std::vector<Row> rows = {
        {16, 2, 2, ""},
        {0, 0, 5, "image has no pixels: 0x5"},
        {15, 2, 2, "image data is 15 bytes, but 2x2 RGBA needs 16"},
        {0, 70000, 70000, "image is too large: 70000x70000 pixels (limit 16777216)"},
        {0, 8192, 8192, "image is too large: 8192x8192 pixels (limit 16777216)"},
        // The product wraps in 32 bits; the check must not.
        {0, 65536, 65536, "image is too large: 65536x65536 pixels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        auto image = image::from_rgba(std::vector<std::uint8_t>(row.bytes), row.width, row.height);
        if (row.error.empty()) {
            EXPECT_TRUE(image);
            continue;
        }
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().message().starts_with(row.error)) << image.error().message();
    }
}

TEST(ImageDecode, AnImageMustFitWhatItsPageHasLeft) {
    // 4096 * 4096 pixels of 4 bytes are 67108864 bytes, exactly the 64 << 20 passed below, so this
    // picture just fits.
    const auto png = one_bit_png(4096, 4096); // 64 MiB decoded: the most one image may take
    auto fits = image::decode(png, 64ull << 20);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(fits->width, 4096u);
    EXPECT_EQ(fits->rgba.size(), std::size_t(64) << 20);
    const std::string refused = "image is too large for the images this page holds: 4096x4096 "
                                "pixels need 67108864 bytes, 67108863 of the page's 67108864 "
                                "are left";
    // One byte less must be refused. The text names what was left from the argument, but the
    // page's total stays at 67108864 whatever is passed.
    auto short_by_one = image::decode(png, (64ull << 20) - 1);
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error().message(), refused);
    // Raw pixels obey the same budget as decoded files: 2x2 needs 16 bytes and 15 are left.
    auto raw = image::from_rgba(std::vector<std::uint8_t>(16), 2, 2, 15);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), "image is too large for the images this page holds: 2x2 "
                                     "pixels need 16 bytes, 15 of the page's 67108864 are left");
}

TEST(ImageScale, FitsTheSideKeepingShapeAndWeighingByAlpha) {
    auto solid = [](std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixel) {
        // The pixels start empty and are appended below; width and height are set straight away,
        // so the buffer matches them only after the loop.
        image::Image out{{}, w, h};
        for (std::uint64_t i = 0; i < std::uint64_t(w) * h; ++i)
            out.rgba.insert(out.rgba.end(), pixel.begin(), pixel.end());
        return out;
    };
    struct Row {
        std::string name;
        image::Image in;
        std::uint32_t side;
        std::uint32_t width, height;
        std::vector<std::uint8_t> first_pixel;
    };
    // Eight pixels in two rows of four; i % 4 is the column, so columns 2 and 3 become red.
    image::Image halves = solid(4, 2, {0, 0, 0, 0});
    // The right half opaque red, the left half clear: a clear pixel adds no colour.
    for (std::size_t i = 0; i < 8; ++i)
        if (i % 4 >= 2)
            halves.rgba[i * 4 + 0] = 255, halves.rgba[i * 4 + 3] = 255;
    image::Image mixed = solid(2, 2, {0, 0, 0, 255});
    // Scaled to one pixel, the alpha is 3 * 255 / 4 = 191 after rounding down. The hidden red of
    // 200 would give 50 in a plain average, but weighed by its alpha of 0 it adds nothing.
    mixed.rgba[0] = 200, mixed.rgba[3] = 0; // a clear pixel whose colour must not count
    // The longer side shrinks to `side` and the other follows in proportion: 100x400 becomes
    // 16x64. For 8192x16 the short side would be 0.125, so it is held at 1 and the picture keeps
    // at least one row. A picture that already fits is not enlarged.
    const std::vector<Row> rows = {
        {"fits already", solid(3, 2, {1, 2, 3, 4}), 4, 3, 2, {1, 2, 3, 4}},
        {"square", solid(256, 256, {10, 20, 30, 255}), 64, 64, 64, {10, 20, 30, 255}},
        {"wide", solid(8192, 16, {9, 9, 9, 9}), 64, 64, 1, {9, 9, 9, 9}},
        {"tall", solid(100, 400, {0, 0, 0, 255}), 64, 16, 64, {0, 0, 0, 255}},
        {"half clear", halves, 2, 2, 1, {0, 0, 0, 0}},
        {"clear colour ignored", mixed, 1, 1, 1, {0, 0, 0, 191}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto out = image::scaled_to_fit(row.in, row.side);
        EXPECT_EQ(out.width, row.width);
        EXPECT_EQ(out.height, row.height);
        // Must hold before the first four bytes are read below.
        ASSERT_EQ(out.rgba.size(), std::size_t(row.width) * row.height * 4);
        EXPECT_EQ(std::vector<std::uint8_t>(out.rgba.begin(), out.rgba.begin() + 4),
                  row.first_pixel);
    }
    // Each output pixel here covers a 2x2 block. The table checked the clear left one; the right
    // one must stay fully red, with nothing mixed in from the clear half.
    const auto halved = image::scaled_to_fit(halves, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(halved.rgba.begin() + 4, halved.rgba.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(ImageDecode, ReadsOnlyRegularFiles) {
    // The process id in the name keeps test processes that run side by side out of each other's
    // directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velto-image-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is decoded.
    std::ofstream(dir / "notes.txt") << "not an image";
    struct Row {
        std::string path;
        std::string error;
    };
    // A directory and a pipe exist but are refused for their kind, a missing file fails at
    // opening, and a text file is opened and then refused for its content. Each has its own text,
    // so a page can tell these cases apart.
    const std::vector<Row> rows = {
        {dir.string(), "image path is not a regular file: " + dir.string()},
        // Opening must not wait for a writer.
        {fifo, "image path is not a regular file: " + fifo},
        {(dir / "missing.png").string(), "failed to open image " + (dir / "missing.png").string()},
        {(dir / "notes.txt").string(), "image data is not a PNG, JPEG, GIF, BMP or ICO image"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto image = image::decode_file(row.path);
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().message().starts_with(row.error)) << image.error().message();
    }
    // The other side of the rule: an ordinary file with a valid picture is read through the same
    // function.
    auto good = image::decode_file(fixtures + "tiny.ico");
    ASSERT_TRUE(good) << good.error().message();
    EXPECT_EQ(good->width, 16u);
    std::filesystem::remove_all(dir);
}

// ---- the services through the bridge -------------------------------------------------------

struct Outcome {
    // False until a value arrives, so a default Outcome counts as a refusal.
    bool ok = false;
    // The answer's JSON text when ok is set, otherwise the message of the rejection.
    std::string text;
    // A refused call gives null and does not throw on text that is no JSON. Null is also a genuine
    // answer of some commands, so check ok where the difference matters.
    [[nodiscard]] json value() const { return ok ? json::parse(text) : json(); }
};

// Drives the services the way a page does: a command goes in as a JSON message and its answer
// comes back through a sink. post() sends one message, call() wraps a command in it and reads the
// answer, and make() reduces that to a resource id. All of them need the backend that run() sets
// up, so tests do their work inside the body they pass to run().
class PageServices : public ::testing::Test {
protected:
    // Pages of this origin pass the access check; the last test uses another origin to see the
    // refusal.
    const std::string web_app = config::Config::get().web_app_origin;

    struct Doc {
        // Tells documents apart. Two of them can share window, url and origin and still own
        // separate resources.
        std::string id;
        std::string url;
        std::string origin;
    };
    Doc doc(std::string id) { return {std::move(id), web_app + "/page", web_app}; }

    // The body runs in the setup callback, when the plugins and the bridge have been added. The
    // application is local to this function, so handles and m_backend must not be used after run()
    // returns.
    void run(std::function<void(AppHandle)> body) {
        auto backend = std::make_unique<headless::HeadlessBackend>(m_recorder);
        // Taken before the pointer is moved into the builder, which owns the backend from then on.
        m_backend = backend.get();
        Builder builder(std::move(backend));
        builder.plugin(image::plugin());
        builder.plugin(menu::plugin());
        builder.bridge(bridge::make_installer()).setup([&](AppHandle app) -> Result<void> {
            body(app);
            return {};
        });
        auto app = builder.build(program_settings(), app::access_policy());
        // An assertion in a helper leaves only the helper, so after a failed build the test's own
        // function continues with its body never run.
        ASSERT_TRUE(app.has_value()) << app.error().message();
        ASSERT_TRUE(app->run().has_value());
    }

    // The three fields that identify the document are written last and replace any of the same
    // name in the body. The body is taken by value, so the caller's copy stays as it was.
    void post(const Doc& d, json body, Responder::Sink sink) {
        body["origin"] = d.origin;
        body["url"] = d.url;
        body["document"] = d.id;
        EXPECT_TRUE(m_backend->post_script_message("velto", "main", body.dump(), std::move(sink)));
    }
    // The sink and the caller share the slot, because an answer can come long after the call that
    // asked for it, as with wait(). An empty optional means no answer yet, which differs from a
    // refusal.
    static Responder::Sink into(std::shared_ptr<std::optional<Outcome>> out) {
        return [out](Responder::Answer a) {
            Outcome o;
            if (auto* value = std::get_if<json>(&a)) {
                o.ok = true;
                // The answer is a JSON string that itself holds JSON text, so it is unpacked once
                // here and parsed again in Outcome::value().
                o.text = value->get<std::string>();
            } else {
                o.text = std::get<Responder::Rejection>(a).message;
            }
            *out = o;
        };
    }
    // For commands that answer before post() returns. One that answers from a worker thread would
    // fail the check below, so the test of from_path waits with a promise.
    Outcome call(const Doc& d, const std::string& command, json args = json::object()) {
        auto out = std::make_shared<std::optional<Outcome>>();
        // The command is turned into text first and placed in the message as a string, so the
        // receiver has JSON inside JSON to parse.
        post(d, {{"call", json{{"cmd", command}, {"args", args}}.dump()}}, into(out));
        EXPECT_TRUE(out->has_value()) << command;
        // Without an answer this gives a refused Outcome with no text, so the test goes on and
        // fails at its own comparison.
        return out->value_or(Outcome{});
    }
    // A rid the page gets back, or 0 (and a failure) when the call was refused.
    std::uint32_t make(const Doc& d, const std::string& command, json args) {
        auto out = call(d, command, args);
        EXPECT_TRUE(out.ok) << command << ": " << out.text;
        if (!out.ok)
            return 0;
        auto value = out.value();
        // A new menu item answers with a pair of resource id and page id, a new image with the
        // bare number; both reduce to the number.
        return value.is_array() ? value[0].get<std::uint32_t>() : value.get<std::uint32_t>();
    }
    // The answer to a signal is collected but not looked at; tests check what the signal did.
    void signal(const Doc& d, const std::string& which) {
        auto out = std::make_shared<std::optional<Outcome>>();
        post(d, {{"signal", which}}, into(out));
    }
    // Leaves a request open until there is something to deliver. The slot stays empty until then,
    // which is how a test sees that a document received nothing.
    std::shared_ptr<std::optional<Outcome>> wait(const Doc& d) {
        auto out = std::make_shared<std::optional<Outcome>>();
        post(d, {{"signal", "wait"}}, into(out));
        return out;
    }
    // What arrived on the document's channel.
    json fetch(const Doc& d, std::uint64_t channel) {
        return call(d, "plugin:__CHANNEL__|fetch", {{"channelId", channel}}).value();
    }
    // The native id the backend got for the item with this text, in the last popup.
    static std::string native_id(const MenuItem& menu, const std::string& text) {
        // Searches depth first and takes the first match, so the texts in a test's menu should be
        // unique. A submenu is searched but never matched itself, and an empty string means that
        // the text was not found.
        for (const auto& item : menu.children) {
            if (item.text == text && item.kind == MenuItem::Kind::Item)
                return item.id;
            if (auto inner = native_id(item, text); !inner.empty())
                return inner;
        }
        return {};
    }

    // Shared with the backend, which writes the operations that the tests read.
    std::shared_ptr<headless::Recorder> m_recorder = std::make_shared<headless::Recorder>();
    // Not owned; valid only while run() is active.
    headless::HeadlessBackend* m_backend = nullptr;
};

TEST_F(PageServices, ImagesAreResourcesOfTheDocumentThatMadeThem) {
    run([&](AppHandle app) {
        const auto a = doc("document-a");
        const auto b = doc("document-b");
        const json pixels = {1, 2, 3, 4, 5, 6, 7, 8};
        const auto rid =
            make(a, "plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
        EXPECT_EQ(call(a, "plugin:image|size", {{"rid", rid}}).value(),
                  (json{{"width", 2}, {"height", 1}}));
        EXPECT_EQ(call(a, "plugin:image|rgba", {{"rid", rid}}).value(), pixels);

        const auto png = read_fixture("tiny.png");
        const auto decoded = make(a, "plugin:image|from_bytes", {{"bytes", png}});
        EXPECT_EQ(call(a, "plugin:image|size", {{"rid", decoded}}).value(),
                  (json{{"width", 3}, {"height", 2}}));

        // Another document, even of the same origin and window, cannot read or close it.
        const auto invalid = "resource id " + std::to_string(rid) + " is invalid";
        EXPECT_EQ(call(b, "plugin:image|size", {{"rid", rid}}).text, invalid);
        EXPECT_EQ(call(b, "plugin:resources|close", {{"rid", rid}}).text, invalid);
        // A rid of another kind is not an image.
        const auto menu = make(a, "plugin:menu|new", {{"kind", "Menu"}});
        EXPECT_EQ(call(a, "plugin:image|size", {{"rid", menu}}).text,
                  "resource id " + std::to_string(menu) + " is invalid");

        // Closed once; the second close and any later use are refused.
        EXPECT_TRUE(call(a, "plugin:resources|close", {{"rid", rid}}).ok);
        EXPECT_EQ(call(a, "plugin:resources|close", {{"rid", rid}}).text, invalid);
        EXPECT_EQ(call(a, "plugin:image|rgba", {{"rid", rid}}).text, invalid);

        // A document that goes takes its images with it; so do the documents a new top
        // document of the window replaces.
        const auto table = app.state<kiln::ResourceTable>();
        const auto kept =
            make(b, "plugin:image|new", {{"rgba", pixels}, {"width", 1}, {"height", 2}});
        // The first image was closed above, so document-a is left with the decoded picture and the
        // menu.
        EXPECT_EQ(table->count("document-a"), 2u);
        signal(a, "gone");
        EXPECT_EQ(table->count("document-a"), 0u);
        EXPECT_FALSE(call(a, "plugin:image|size", {{"rid", decoded}}).ok);
        const auto c = doc("document-c");
        make(c, "plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
        // A new document alone removes nothing. Only the signal below says that document-c is now
        // the window's top document, and then document-b loses its image while document-c keeps
        // its own.
        EXPECT_TRUE(call(b, "plugin:image|size", {{"rid", kept}}).ok);
        signal(c, "top");
        EXPECT_EQ(table->count("document-b"), 0u);
        EXPECT_EQ(table->count("document-c"), 1u);

        // A page of the program's own says nothing as it takes the window; the window says it.
        EXPECT_TRUE(call(c, "plugin:event|listen", {{"event", "e"}, {"handler", 1}}).ok);
        const auto hub = app.state<bridge::Hub>();
        EXPECT_EQ(hub->listener_count("document-c"), 1u);
        m_backend->show_own_page("main");
        EXPECT_EQ(table->count("document-c"), 0u);
        EXPECT_EQ(hub->listener_count("document-c"), 0u);
    });
}

TEST_F(PageServices, ImageArgumentErrorsNameTheArgument) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        struct Row {
            std::string command;
            json args;
            std::string error;
        };
        // "AQID" is valid base64 for the bytes 1, 2, 3, so those rows pass the text check and fail
        // later, on size or format. The bad texts break the encoding in three ways: too little
        // padding, padding in the middle, and a sign outside the alphabet. An object with a second
        // key is not the base64 form at all and gets the error for arrays.
        const std::vector<Row> rows = {
            {"new",
             {{"width", 1}, {"height", 1}},
             "invalid args `rgba` for command `new`: missing required key rgba"},
            {"new",
             {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
             "invalid args `rgba` for command `new`: expected an array of bytes"},
            {"new",
             {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
             "invalid args `rgba` for command `new`: expected an array of bytes"},
            {"new",
             {{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", 1}},
             "invalid args `width` for command `new`: expected a non-negative integer"},
            {"new",
             {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
             "image data is 3 bytes, but 1x1 RGBA needs 4"},
            {"from_bytes",
             {{"bytes", {1, 2, 3}}},
             "image data is not a PNG, JPEG, GIF, BMP or ICO image"},
            // Bytes as base64 text: decoded before anything else looks at them.
            {"new",
             {{"rgba", {{"base64", "AQID"}}}, {"width", 1}, {"height", 1}},
             "image data is 3 bytes, but 1x1 RGBA needs 4"},
            {"from_bytes",
             {{"bytes", {{"base64", "AQID"}}}},
             "image data is not a PNG, JPEG, GIF, BMP or ICO image"},
            {"new",
             {{"rgba", {{"base64", "AQIDBA="}}}, {"width", 1}, {"height", 1}},
             "invalid args `rgba` for command `new`: expected base64 text"},
            {"new",
             {{"rgba", {{"base64", "AQ=D"}}}, {"width", 1}, {"height", 1}},
             "invalid args `rgba` for command `new`: expected base64 text"},
            {"new",
             {{"rgba", {{"base64", "AQID!A=="}}}, {"width", 1}, {"height", 1}},
             "invalid args `rgba` for command `new`: expected base64 text"},
            {"from_bytes",
             {{"bytes", {{"base64", 7}}}},
             "invalid args `bytes` for command `from_bytes`: expected base64 text"},
            {"from_bytes",
             {{"bytes", {{"base64", "AAAA"}, {"extra", 1}}}},
             "invalid args `bytes` for command `from_bytes`: expected an array of bytes"},
            {"from_path",
             {{"path", "relative/icon.png"}},
             "invalid args `path` for command `from_path`: expected an absolute path"},
            {"size", {}, "invalid args `rid` for command `size`: missing required key rid"},
            {"rgba", {{"rid", 4000}}, "resource id 4000 is invalid"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.command + " " + row.args.dump());
            // Errors about arguments name the command without its plugin prefix, so the row's own
            // command name appears in the expected text.
            EXPECT_EQ(call(a, "plugin:image|" + row.command, row.args).text, row.error);
        }
    });
}

// Typed arrays reach the service as base64 text; the image is the same as from the array.
TEST_F(PageServices, BytesAsBase64MakeTheSameImageAsAnArray) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        struct Row {
            std::string base64;
            json rgba;
        };
        // Lengths of 4, 8 and 12 bytes leave different remainders when divided by 3, so the texts
        // end in two, one and no padding signs. The values 0 and 255 catch bytes that get changed
        // on the way.
        const std::vector<Row> rows = {
            {"3CgA/w==", json::array({220, 40, 0, 255})},
            {"AQIDBAUGBwg=", json::array({1, 2, 3, 4, 5, 6, 7, 8})},
            {"/wD/AP8A/wD/AP8A", json::array({255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0})},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.base64);
            // Four bytes make one pixel and the height is 1, so 12 bytes give a width of 3.
            const int width = static_cast<int>(row.rgba.size() / 4);
            const auto rid =
                make(a, "plugin:image|new",
                     {{"rgba", {{"base64", row.base64}}}, {"width", width}, {"height", 1}});
            const auto back = call(a, "plugin:image|rgba", {{"rid", rid}});
            ASSERT_TRUE(back.ok) << back.text;
            // Reading back gives a plain array of numbers whichever form the pixels came in.
            EXPECT_EQ(json::parse(back.text), row.rgba);
        }
    });
}

TEST_F(PageServices, ADocumentsImagesShareOneBudget) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        const auto b = doc("document-b");
        // 2048 * 2048 * 4 = 16777216 bytes each, and four of them make exactly 67108864. The file
        // itself is small, so the test shows that decoded size is what counts.
        const json quarter = one_bit_png(2048, 2048); // 16 MiB decoded: four fill a page's budget
        std::vector<std::uint32_t> rids;
        for (int i = 0; i < 4; ++i)
            rids.push_back(make(a, "plugin:image|from_bytes", {{"bytes", quarter}}));
        const std::string full = "image is too large for the images this page holds: 2048x2048 "
                                 "pixels need 16777216 bytes, 0 of the page's 67108864 are left";
        EXPECT_EQ(call(a, "plugin:image|from_bytes", {{"bytes", quarter}}).text, full);
        // With nothing left, even a single raw pixel of 4 bytes is refused, so both ways of making
        // an image draw on one budget.
        EXPECT_EQ(
            call(a, "plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}).text,
            "image is too large for the images this page holds: 1x1 pixels need 4 bytes, 0 "
            "of the page's 67108864 are left");
        // Another document has a budget of its own.
        EXPECT_TRUE(call(b, "plugin:image|from_bytes", {{"bytes", quarter}}).ok);

        // A closed image gives its bytes back, but not while a menu still shows it.
        const json small = one_bit_png(32, 32);
        ASSERT_TRUE(call(a, "plugin:resources|close", {{"rid", rids[0]}}).ok);
        const auto icon = make(a, "plugin:image|from_bytes", {{"bytes", small}});
        const auto item = make(a, "plugin:menu|new",
                               {{"kind", "Icon"}, {"options", {{"text", "x"}, {"icon", icon}}}});
        // Closing the image takes away the page's id for it, but the menu item still holds the
        // pixels. So 16777216 - 4096 = 16773120 bytes are left, as the refusal below must say.
        ASSERT_TRUE(call(a, "plugin:resources|close", {{"rid", icon}}).ok);
        EXPECT_EQ(call(a, "plugin:image|from_bytes", {{"bytes", quarter}}).text,
                  "image is too large for the images this page holds: 2048x2048 pixels need "
                  "16777216 bytes, 16773120 of the page's 67108864 are left");
        // The item was the last holder of the icon, so its 4096 bytes return and the large picture
        // fits exactly.
        ASSERT_TRUE(call(a, "plugin:resources|close", {{"rid", item}}).ok);
        EXPECT_TRUE(call(a, "plugin:image|from_bytes", {{"bytes", quarter}}).ok);

        // A document that goes gives back everything.
        signal(a, "gone");
        const auto again = doc("document-a2");
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(call(again, "plugin:image|from_bytes", {{"bytes", quarter}}).ok);
    });
}

TEST_F(PageServices, MenusDrawIconsAtMenuSizeScaledOncePerImage) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        // An image as wide as a page may make, shared by 24 items.
        const auto big = make(a, "plugin:image|from_bytes", {{"bytes", one_bit_png(4096, 2048)}});
        const auto small =
            make(a, "plugin:image|new", {{"rgba", {9, 9, 9, 255}}, {"width", 1}, {"height", 1}});
        json items = json::array();
        for (int i = 0; i < 24; ++i)
            items.push_back({{"id", "item-" + std::to_string(i)},
                             {"text", "Item " + std::to_string(i)},
                             {"icon", big}});
        items.push_back({{"id", "small"}, {"text", "Small"}, {"icon", small}});
        auto created =
            call(a, "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", items}}}});
        ASSERT_TRUE(created.ok) << created.text;
        const auto menu = created.value()[0];
        // An item given the same image later gets the same small copy.
        const auto later =
            make(a, "plugin:menu|new", {{"kind", "Icon"}, {"options", {{"text", "Later"}}}});
        ASSERT_TRUE(call(a, "plugin:menu|set_icon", {{"rid", later}, {"icon", big}}).ok);
        ASSERT_TRUE(call(a, "plugin:menu|append",
                         {{"rid", menu}, {"items", json::array({json::array({later, "Icon"})})}})
                        .ok);

        // The second popup shows that drawing the menu again still gives all items one common
        // copy.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(call(a, "plugin:menu|popup", {{"rid", menu}}).ok);
            const MenuItem& drawn = *m_backend->popup();
            // The 24 items with the large image, the small one and the one added later.
            ASSERT_EQ(drawn.children.size(), 26u);
            // Comparing addresses, not pixels, is what proves that the items share one copy.
            const RgbaImage* shared = drawn.children[0].icon.get();
            ASSERT_TRUE(shared);
            // The source is twice as wide as high, so the width becomes the full menu size and the
            // height half of it.
            EXPECT_EQ(shared->width, image::menu_icon_side);
            EXPECT_EQ(shared->height, image::menu_icon_side / 2);
            EXPECT_EQ(std::vector<std::uint8_t>(shared->rgba.begin(), shared->rgba.begin() + 4),
                      (std::vector<std::uint8_t>{0, 0, 0, 255}));
            for (std::size_t i = 0; i < drawn.children.size(); ++i) {
                SCOPED_TRACE(drawn.children[i].text);
                ASSERT_TRUE(drawn.children[i].icon);
                if (drawn.children[i].text == "Small")
                    EXPECT_EQ(drawn.children[i].icon->width, 1u); // small enough as it is
                else
                    EXPECT_EQ(drawn.children[i].icon.get(), shared);
            }
        }
    });
}

TEST_F(PageServices, ImageFromPathAnswersFromAWorker) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        auto answer = [&](const std::string& path) {
            // The sink holds the promise as well, so it lives for as long as an answer can still
            // come.
            auto promise = std::make_shared<std::promise<Outcome>>();
            auto future = promise->get_future();
            post(a,
                 {{"call",
                   json{{"cmd", "plugin:image|from_path"}, {"args", {{"path", path}}}}.dump()}},
                 [promise](Responder::Answer answer) {
                     Outcome o;
                     if (auto* value = std::get_if<json>(&answer)) {
                         o.ok = true;
                         o.text = value->get<std::string>();
                     } else {
                         o.text = std::get<Responder::Rejection>(answer).message;
                     }
                     promise->set_value(o);
                 });
            // The answer may arrive on another thread after post() has returned. The limit makes a
            // missing answer show up as a failure here.
            EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            return future.get();
        };
        auto good = answer(fixtures + "tiny.jpg");
        ASSERT_TRUE(good.ok) << good.text;
        EXPECT_EQ(call(a, "plugin:image|size", {{"rid", good.value()}}).value(),
                  (json{{"width", 8}, {"height", 8}}));
        // A directory that is present on any Linux system, so no setup is needed for the refusal.
        EXPECT_EQ(answer("/proc").text, "image path is not a regular file: /proc");
    });
}

TEST_F(PageServices, MenuTreesKeepTheirOrder) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        // Inline items show their kind by their keys: "item" names a predefined one, "checked"
        // makes a check item, and a bare text makes an ordinary one. The answer pairs the new
        // resource id with the page's own id.
        auto created = call(a, "plugin:menu|new",
                            {{"kind", "Menu"},
                             {"options",
                              {{"id", "root"},
                               {"items",
                                {{{"id", "open"}, {"text", "Open"}},
                                 {{"item", "Separator"}},
                                 {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}}}}});
        ASSERT_TRUE(created.ok) << created.text;
        const auto root = created.value()[0].get<std::uint32_t>();
        EXPECT_EQ(created.value()[1], "root");

        // Despite its name it returns the texts, with "-" for an item whose text is empty. Each
        // reference in the answer is a pair of resource id and kind.
        auto ids = [&](std::uint32_t menu) {
            std::vector<std::string> out;
            auto items = call(a, "plugin:menu|items", {{"rid", menu}});
            EXPECT_TRUE(items.ok) << items.text;
            for (const auto& ref : items.value()) {
                // A separator has no text.
                auto text =
                    call(a, "plugin:menu|text", {{"rid", ref[0]}}).value().get<std::string>();
                out.push_back(text.empty() ? "-" : text);
            }
            return out;
        };
        EXPECT_EQ(ids(root), (std::vector<std::string>{"Open", "-", "Wrap"}));

        const auto save =
            make(a, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Save"}}}});
        const auto quit =
            make(a, "plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}});
        const auto recent =
            make(a, "plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Recent"}}}});
        // Positions count from 0 in the menu as it stands: at 1, Save goes between Open and the
        // separator.
        EXPECT_TRUE(call(a, "plugin:menu|insert",
                         {{"rid", root},
                          {"items", json::array({json::array({save, "MenuItem"})})},
                          {"position", 1}})
                        .ok);
        // Here `items` is one bare reference, not a list of references as for insert and append;
        // the service takes both forms.
        EXPECT_TRUE(call(a, "plugin:menu|prepend",
                         {{"rid", root}, {"items", json::array({recent, "Submenu"})}})
                        .ok);
        EXPECT_TRUE(
            call(a, "plugin:menu|append",
                 {{"rid", root}, {"items", json::array({json::array({quit, "Predefined"})})}})
                .ok);
        EXPECT_EQ(ids(root),
                  (std::vector<std::string>{"Recent", "Open", "Save", "-", "Wrap",
                                            "Quit " + config::Config::get().product_name}));
        EXPECT_EQ(call(a, "plugin:menu|text", {{"rid", quit}}).value(),
                  "Quit " + config::Config::get().product_name);

        // remove_at answers what it took out; remove takes an item by reference.
        auto removed = call(a, "plugin:menu|remove_at", {{"rid", root}, {"position", 2}});
        EXPECT_EQ(removed.value(), json::array({save, "MenuItem"}));
        EXPECT_EQ(call(a, "plugin:menu|remove_at", {{"rid", root}, {"position", 40}}).value(),
                  nullptr);
        EXPECT_TRUE(call(a, "plugin:menu|remove",
                         {{"rid", root}, {"item", json::array({recent, "Submenu"})}})
                        .ok);
        EXPECT_EQ(ids(root),
                  (std::vector<std::string>{"Open", "-", "Wrap",
                                            "Quit " + config::Config::get().product_name}));

        // get finds a direct child by the page's id; an item closed by the page but still in a
        // menu is reachable again through the menu.
        auto wrap = call(a, "plugin:menu|get", {{"rid", root}, {"id", "wrap"}}).value();
        ASSERT_TRUE(wrap.is_array());
        EXPECT_EQ(wrap[1], "Check");
        EXPECT_EQ(call(a, "plugin:menu|is_checked", {{"rid", wrap[0]}}).value(), true);
        EXPECT_EQ(call(a, "plugin:menu|get", {{"rid", root}, {"id", "nope"}}).value(), nullptr);
        // This closes the page's reference, not the item. The menu still holds it, so the next
        // get() hands out a usable reference again.
        EXPECT_TRUE(call(a, "plugin:resources|close", {{"rid", wrap[0]}}).ok);
        auto again = call(a, "plugin:menu|get", {{"rid", root}, {"id", "wrap"}}).value();
        ASSERT_TRUE(again.is_array());
        EXPECT_TRUE(call(a, "plugin:menu|set_checked", {{"rid", again[0]}, {"checked", false}}).ok);
        EXPECT_EQ(call(a, "plugin:menu|is_checked", {{"rid", again[0]}}).value(), false);

        struct Row {
            std::string command;
            json args;
            std::string error;
        };
        // Appended to root as its fifth item, after Open, the separator, Wrap and Quit. The rows
        // below rely on that count.
        const auto sub =
            make(a, "plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Inner"}}}});
        EXPECT_TRUE(call(a, "plugin:menu|append",
                         {{"rid", root}, {"items", json::array({json::array({sub, "Submenu"})})}})
                        .ok);
        // Save was taken out of root above, but its id is still good, so removing it again fails
        // on membership and not on an invalid id. A rejected command is expected to name the exact
        // argument and reason, hence the comparison of whole texts.
        const std::vector<Row> rows = {
            {"insert",
             {{"rid", root}, {"items", json::array()}, {"position", 9}},
             "position 9 is out of range: the menu has 5 items"},
            {"append",
             {{"rid", sub}, {"items", json::array({json::array({sub, "Submenu"})})}},
             "a menu cannot contain itself"},
            {"append",
             {{"rid", sub}, {"items", json::array({json::array({root, "Menu"})})}},
             "a Menu cannot be an item of another menu; use a Submenu"},
            {"append", {{"rid", save}, {"items", json::array()}}, "a MenuItem has no items"},
            {"remove",
             {{"rid", root}, {"item", json::array({save, "MenuItem"})}},
             "the item is not in this menu"},
            {"is_checked",
             {{"rid", save}},
             "invalid args `rid` for command `is_checked`: expected a Check item"},
            {"set_text",
             {{"rid", save}},
             "invalid args `text` for command `set_text`: missing required key text"},
            {"set_enabled",
             {{"rid", save}, {"enabled", "no"}},
             "invalid args `enabled` for command `set_enabled`: expected a boolean"},
            {"new",
             {{"kind", "Button"}},
             "invalid args `kind` for command `new`: unknown menu item kind"},
            {"new",
             {{"kind", "MenuItem"}, {"options", {{"id", "x"}}}},
             "invalid args `text` for command `new`: missing required key text"},
            {"new",
             {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}},
             "invalid args `item` for command `new`: unknown predefined menu item"},
            {"new",
             {{"kind", "Icon"}, {"options", {{"text", "Pic"}, {"icon", 9999}}}},
             "resource id 9999 is invalid"},
            {"new",
             {{"kind", "Menu"}, {"handler", "not a channel"}},
             "invalid args `handler` for command `new`: invalid channel: expected a Channel "
             "object"},
            {"popup",
             {{"rid", save}},
             "invalid args `rid` for command `popup`: expected a Menu or a Submenu"},
            {"popup",
             {{"rid", root}, {"at", {{"x", "1"}}}},
             "invalid args `at` for command `popup`: expected a position {x, y}"},
            {"popup",
             {{"rid", root}, {"at", {{"x", 1e9}, {"y", 0}}}},
             "invalid args `at` for command `popup`: expected a position {x, y}"},
            {"popup", {{"rid", root}, {"window", "other"}}, "window not found: other"},
            {"set_as_app_menu",
             {{"rid", sub}},
             "invalid args `rid` for command `set_as_app_menu`: expected a Menu"},
            {"set_as_help_menu_for_nsapp",
             {{"rid", sub}},
             "`set_as_help_menu_for_nsapp` is not supported on this platform"},
            {"set_as_windows_menu_for_nsapp",
             {{"rid", sub}},
             "`set_as_windows_menu_for_nsapp` is not supported on this platform"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.command + " " + row.args.dump());
            EXPECT_EQ(call(a, "plugin:menu|" + row.command, row.args).text, row.error);
        }

        // Inline items nest only so deep.
        json deep = {{"text", "leaf"}};
        // Each pass wraps the item so far in one more level. Twelve wraps are well past the limit
        // of 8, so the tree must be refused while its items are read.
        for (int i = 0; i < 12; ++i)
            deep = {{"text", "level"}, {"items", json::array({deep})}};
        EXPECT_EQ(
            call(a, "plugin:menu|new",
                 {{"kind", "Menu"}, {"options", {{"items", json::array({deep})}}}})
                .text,
            "invalid args `items` for command `new`: menu items nest more than 8 levels deep");
    });
}

TEST_F(PageServices, AcceleratorsFollowTheShellSyntax) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        // The item is made on its own and put into the menu by reference, so a later change to it
        // must show in the next popup of that menu.
        const auto item =
            make(a, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Find"}}}});
        const auto menu =
            make(a, "plugin:menu|new",
                 {{"kind", "Menu"},
                  {"options", {{"items", json::array({json::array({item, "MenuItem"})})}}}});
        struct Row {
            json text;
            std::optional<Accelerator> expected;
            std::string error;
        };
        // All rows change the same item, so their order matters: null comes after "Ctrl++" and
        // shows that it takes an existing accelerator away. A text that does not parse is an error
        // here, while make_menu_item quietly leaves the item without an accelerator.
        const std::vector<Row> rows = {
            {"CmdOrCtrl+Shift+F", Accelerator{.primary = true, .shift = true, .key = "f"}, ""},
            {"alt+F5", Accelerator{.alt = true, .key = "F5"}, ""},
            {"Ctrl++", Accelerator{.control = true, .key = "+"}, ""},
            {nullptr, std::nullopt, ""},
            {"Ctrl+Hyper+F", std::nullopt,
             "invalid args `accelerator` for command `set_accelerator`: `Ctrl+Hyper+F` is not a "
             "valid accelerator"},
            {"Ctrl+", std::nullopt,
             "invalid args `accelerator` for command `set_accelerator`: `Ctrl+` is not a valid "
             "accelerator"},
            {7, std::nullopt,
             "invalid args `accelerator` for command `set_accelerator`: expected a string"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.text.dump());
            auto out =
                call(a, "plugin:menu|set_accelerator", {{"rid", item}, {"accelerator", row.text}});
            if (!row.error.empty()) {
                EXPECT_EQ(out.text, row.error);
                continue;
            }
            ASSERT_TRUE(out.ok) << out.text;
            // The accelerator is checked on the menu the backend was asked to draw, not on the
            // item's stored state.
            ASSERT_TRUE(
                call(a, "plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 1}, {"y", 1}}}}).ok);
            ASSERT_NE(m_backend->popup(), nullptr);
            ASSERT_EQ(m_backend->popup()->children.size(), 1u);
            EXPECT_EQ(m_backend->popup()->children[0].accelerator, row.expected);
        }
    });
}

TEST_F(PageServices, ContextMenuActivationReachesOnlyTheBuildingDocument) {
    run([&](AppHandle) {
        const auto a = doc("document-a");
        const auto b = doc("document-b");
        const auto icon =
            make(a, "plugin:image|new", {{"rgba", {9, 9, 9, 255}}, {"width", 1}, {"height", 1}});
        // The handler names channel 7 of this document, where the page ids of activated items are
        // to arrive. The items cover the ordinary, check, icon, predefined and nested kinds in one
        // menu.
        auto created =
            call(a, "plugin:menu|new",
                 {{"kind", "Menu"},
                  {"handler", "__CHANNEL__:7"},
                  {"options",
                   {{"items",
                     {{{"id", "reply"}, {"text", "Reply"}, {"accelerator", "CmdOrCtrl+R"}},
                      {{"id", "pin"}, {"text", "Pin"}, {"checked", false}},
                      {{"id", "pic"}, {"text", "With picture"}, {"icon", icon}},
                      {{"item", "Copy"}},
                      {{"text", "More"},
                       {"items", {{{"id", "deep"}, {"text", "Deep"}, {"enabled", false}}}}}}}}}});
        ASSERT_TRUE(created.ok) << created.text;
        const auto menu = created.value()[0];
        // b listens for something, so that a delivery meant for a could reach it if misrouted.
        call(b, "plugin:event|listen", {{"event", "x"}, {"handler", 1}});

        ASSERT_TRUE(
            call(a, "plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 10}, {"y", 20}}}}).ok);
        ASSERT_TRUE(call(a, "plugin:menu|popup", {{"rid", menu}}).ok);
        // The position is recorded when the page gave one; without `at` the menu opens at the
        // pointer. The count covers the top level only, so the nested item is not in the 5.
        auto popups = m_recorder->operations("popup_menu");
        ASSERT_EQ(popups.size(), 2u);
        EXPECT_EQ(popups[0], (headless::Operation{"popup_menu", "main", "10,20 5 items"}));
        EXPECT_EQ(popups[1].arg, "pointer 5 items");

        const MenuItem& drawn = *m_backend->popup();
        // A check item that is off holds false, not an empty value.
        EXPECT_EQ(drawn.children[1].checked, std::optional<bool>(false));
        ASSERT_TRUE(drawn.children[2].icon);
        EXPECT_EQ(drawn.children[2].icon->rgba, (std::vector<std::uint8_t>{9, 9, 9, 255}));
        EXPECT_EQ(drawn.children[3].role, MenuRole::Copy);
        EXPECT_FALSE(drawn.children[4].children[0].enabled);

        // Both documents start waiting before the clicks, so each click has an open request it
        // could answer.
        const auto pending_a = wait(a);
        const auto pending_b = wait(b);
        m_backend->click_menu(native_id(drawn, "Reply"));
        m_backend->click_menu(native_id(drawn, "Pin"));
        ASSERT_TRUE(pending_a->has_value());
        // The waiting request is told only which channel has something. The ids themselves stay in
        // the channel, so the two clicks cause a single notice and one fetch returns both.
        EXPECT_EQ((*pending_a)->value(), json::array({{{"kind", "channel"}, {"id", 7}}}));
        EXPECT_EQ(fetch(a, 7), json::array({"reply", "pin"}));
        EXPECT_FALSE(pending_b->has_value());
        EXPECT_EQ(fetch(b, 7), json::array());
        // The check item follows its activation.
        auto pin = call(a, "plugin:menu|get", {{"rid", menu}, {"id", "pin"}}).value();
        // Pin was created unchecked, and its one click has turned it on without the page setting
        // it.
        EXPECT_EQ(call(a, "plugin:menu|is_checked", {{"rid", pin[0]}}).value(), true);

        // An id the program's own menu uses means nothing here, and ids of a document that went
        // away deliver nothing.
        const auto reply = native_id(drawn, "Reply");
        EXPECT_TRUE(reply.starts_with("velto-page-menu-"));
        signal(a, "gone");
        m_backend->click_menu(reply);
        EXPECT_EQ(fetch(a, 7), json::array());
    });
}

TEST_F(PageServices, APageMenuReplacesTheMenuBarUntilItIsClosed) {
    run([&](AppHandle app) {
        const auto a = doc("document-a");
        auto program = default_menu("Velto");
        ASSERT_TRUE(program);
        ASSERT_TRUE(app.set_menu(*program));
        // Reads the latest menu bar from the recorder: each submenu's text with its number of
        // children, as in "Mail[1]". At least one menu must have been set before it is called.
        const auto summary = [&] { return m_recorder->operations("set_menu").back().arg; };
        const auto program_summary = summary();

        auto created = call(a, "plugin:menu|new", json::parse(R"({
            "kind": "Menu", "handler": "__CHANNEL__:3", "options": {"items": [
                {"text": "Mail", "items": [{"id": "compose", "text": "Compose"}]},
                {"id": "loose", "text": "Not in a submenu"}]}})"));
        ASSERT_TRUE(created.ok) << created.text;
        const auto menu = created.value()[0];
        // Null, because no page menu was in place before this one.
        EXPECT_EQ(call(a, "plugin:menu|set_as_app_menu", {{"rid", menu}}).value(), nullptr);
        // A menu bar holds submenus only.
        EXPECT_EQ(summary(), "Mail[1]");

        // The program's own menu changing meanwhile is kept for later, not shown.
        auto changed = *program;
        // One submenu less makes the changed menu differ from the first, so the test can tell
        // later which of the two is restored.
        changed.submenus.pop_back();
        ASSERT_TRUE(app.set_menu(changed));
        EXPECT_EQ(summary(), "Mail[1]");

        // Changes to the page's menu show at once.
        auto mail = call(a, "plugin:menu|items", {{"rid", menu}}).value()[0];
        EXPECT_TRUE(call(a, "plugin:menu|set_text", {{"rid", mail[0]}, {"text", "Post"}}).ok);
        EXPECT_EQ(summary(), "Post[1]");
        ASSERT_NE(m_backend->menu(), nullptr);
        const auto compose = native_id(m_backend->menu()->submenus[0], "Compose");
        m_backend->click_menu(compose);
        EXPECT_EQ(fetch(a, 3), json::array({"compose"}));

        // Replaced by another page menu: the answer is the earlier one.
        const auto second = make(a, "plugin:menu|new", {{"kind", "Menu"}});
        // The whole application and the main window share one page menu here, so setting it for
        // the window answers with the menu that was set for the application.
        EXPECT_EQ(call(a, "plugin:menu|set_as_window_menu", {{"rid", second}, {"window", "main"}})
                      .value(),
                  json::array({menu.get<std::uint32_t>(), "Menu"}));
        EXPECT_EQ(summary(), "");
        // Closing the earlier one changes nothing now; closing the shown one brings the
        // program's (latest) menu back.
        EXPECT_TRUE(call(a, "plugin:resources|close", {{"rid", menu}}).ok);
        EXPECT_EQ(summary(), "");
        EXPECT_TRUE(call(a, "plugin:resources|close", {{"rid", second}}).ok);
        const auto restored = summary();
        // It differs from the first menu and has the size of the changed one, so what comes back
        // is the program's latest menu, not the one that was replaced at the start.
        EXPECT_NE(restored, program_summary);
        EXPECT_EQ(m_backend->menu()->submenus.size(), changed.submenus.size());

        // A document that goes away takes its menu bar with it.
        const auto third =
            make(a, "plugin:menu|new",
                 {{"kind", "Menu"},
                  {"options", {{"items", {{{"text", "Gone"}, {"items", json::array()}}}}}}});
        ASSERT_TRUE(call(a, "plugin:menu|set_as_app_menu", {{"rid", third}}).ok);
        EXPECT_EQ(summary(), "Gone[0]");
        // The menu is never closed by the page; the end of the document alone must bring the
        // program's menu back.
        signal(a, "gone");
        EXPECT_EQ(summary(), restored);
        // The item ids of the page are gone with it.
        m_backend->click_menu(compose);
    });
}

// A page's menu bar that the desktop will not take has nobody to tell: the change that the page
// made, and the program's menu coming back after it, are warned of.
TEST_F(PageServices, MenuBarFailuresWithoutAnAnswerAreWarnedOf) {
    // With warnings off there would be nothing to capture and the comparison below would fail for
    // the wrong reason.
    if (!log::warn_enabled())
        GTEST_SKIP() << "VELTO_LOG=quiet turns warnings off";
    run([&](AppHandle) {
        const auto a = doc("document-a");
        const auto menu =
            make(a, "plugin:menu|new",
                 {{"kind", "Menu"},
                  {"options", {{"items", {{{"text", "Mail"}, {"items", json::array()}}}}}}});
        // Set while the backend still accepts menus. A failure at this point would have an answer
        // to travel in, which is not the case under test.
        ASSERT_TRUE(call(a, "plugin:menu|set_as_app_menu", {{"rid", menu}}).ok);
        const auto mail = call(a, "plugin:menu|items", {{"rid", menu}}).value()[0];

        m_backend->fail_menus("the menu bar is gone");
        // Capturing starts only now, so output from the setup cannot get into the compared text.
        testing::internal::CaptureStderr();
        // The page's change itself succeeds although the bar could not follow, so the call answers
        // ok and the failure goes to the log. The same holds for the close below.
        EXPECT_TRUE(call(a, "plugin:menu|set_text", {{"rid", mail[0]}, {"text", "Post"}}).ok);
        EXPECT_TRUE(call(a, "plugin:resources|close", {{"rid", menu}}).ok);
        std::fflush(stderr);
        // The whole output is compared, which fixes the order of the two warnings and rules out a
        // third.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[velto] warning: menu: the page's menu bar could not be updated: the menu bar "
                  "is gone\n"
                  "[velto] warning: menu: the program's menu bar could not be put back: the menu "
                  "bar is gone\n");
        // The failure is lifted so that whatever the application still does with its menu after
        // this body works as usual.
        m_backend->fail_menus(std::nullopt);
    });
}

TEST_F(PageServices, AForeignOriginIsRefusedByTheAccessCheck) {
    run([&](AppHandle) {
        const Doc foreign{"foreign", "https://evil.example/page", "https://evil.example"};
        // The arguments do not suit each command, and run() itself adds no tray plugin, yet the
        // refusal is the same for all three: the origin is judged first.
        for (const char* command : {"plugin:image|new", "plugin:menu|new", "plugin:tray|new"}) {
            SCOPED_TRACE(command);
            // Unlike the errors about arguments, this text gives the command with its full plugin
            // prefix.
            EXPECT_EQ(call(foreign, command, {{"kind", "Menu"}}).text,
                      std::string("Command ") + command + " not allowed by ACL");
        }
    });
}

} // namespace
} // namespace velto::kiln
