// Why a decode fails, and the limits a picture must pass before its bitmap is made: files that
// are not there or not files, pixel and input limits, and size claims that only padding backs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/decode.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;

namespace {

using namespace test_files;

// A 1-bit grey PNG of width x height: its rows deflated whole, or (idat_limit) only the first
// idat_limit bytes of them; padding bytes of text before the pixels.
Bytes grey1_png(std::uint32_t width, std::uint32_t height, std::size_t padding,
                std::size_t idat_limit = 0) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    if (padding) {
        Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
        text.resize(padding, 'x');
        png_chunk(out, "tEXt", text);
    }
    Bytes packed = deflate(Bytes(std::size_t((width + 7) / 8 + 1) * height, 0));
    if (idat_limit) packed.resize(std::min(idat_limit, packed.size()));
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

Bytes small_jpeg(int width, int height) {
    return encode_jpeg(width, height, Bytes(std::size_t(width * height) * 3, 128), {});
}

// The JPEG with a comment of `padding` bytes after SOI and its frame claiming width x height.
Bytes padded_jpeg(const Bytes& jpeg, std::uint16_t width, std::uint16_t height,
                  std::size_t padding) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (std::size_t left = padding; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 65533);
        out.insert(out.end(), {0xFF, 0xFE, std::uint8_t((n + 2) >> 8), std::uint8_t(n + 2)});
        out.insert(out.end(), n, 'x');
        left -= n;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    for (std::size_t i = 0; i + 9 < out.size(); ++i)
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            out[i + 5] = std::uint8_t(height >> 8);
            out[i + 6] = std::uint8_t(height);
            out[i + 7] = std::uint8_t(width >> 8);
            out[i + 8] = std::uint8_t(width);
            break;
        }
    return out;
}

// A GIF screen of width x height whose one frame is a single pixel, with a comment of
// `padding` bytes before it.
Bytes padded_gif(std::uint16_t width, std::uint16_t height, std::size_t padding) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(out, width);
    put16le(out, height);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two global colours
    out.insert(out.end(), {0x21, 0xFE});
    for (std::size_t left = padding; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 255);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), n, 'x');
        left -= n;
    }
    out.push_back(0);
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
    out.insert(out.end(), {2, 2, 0x4C, 0x01, 0, 0x3B});  // LZW: clear, 0, end
    return out;
}

void riff_chunk(Bytes& out, const char* type, const Bytes& body) {
    out.insert(out.end(), type, type + 4);
    put32le(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
}

// An extended WebP of width x height whose lossless bitstream is a header and a few bytes,
// with an EXIF chunk of `padding` bytes.
Bytes padded_webp(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    Bytes vp8x = {0x08, 0, 0, 0};  // EXIF
    for (std::uint32_t v : {width - 1, height - 1})
        for (int i = 0; i < 3; ++i) vp8x.push_back(std::uint8_t(v >> (8 * i)));
    Bytes vp8l = {0x2F};
    const std::uint32_t bits = (width - 1) | (height - 1) << 14;
    put32le(vp8l, bits);
    vp8l.resize(40, 0);
    Bytes body = {'W', 'E', 'B', 'P'};
    riff_chunk(body, "VP8X", vp8x);
    riff_chunk(body, "VP8L", vp8l);
    riff_chunk(body, "EXIF", Bytes(padding, 0));
    Bytes out = {'R', 'I', 'F', 'F'};
    put32le(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

tavrine::ScaledPicture decode(const Bytes& b, const tavrine::DecodeOptions& options = {}) {
    return tavrine::decode_picture(b.data(), b.size(), options);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct TempDir {
    fs::path path = fs::path(testing::TempDir()) / ("tavrine-limits-" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name, const Bytes& content) const {
        const fs::path p = path / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        return p.string();
    }
};

}  // namespace

TEST(DecodeCauses, FilesThatCannotBeRead) {
    TempDir dir;
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = (dir.path / "sparse").string();
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(4) << 30), 0);  // 4 GiB, no disk used
        ::close(fd);
    }
    struct Case {
        std::string path, cause;
    };
    const Case cases[] = {
        {(dir.path / "missing.png").string(), "no such file"},
        {dir.path.string(), "not a regular file (a directory)"},
        {fifo, "not a regular file (a FIFO)"},  // at once: no writer is waited for
        {"/dev/zero", "not a regular file (a character device)"},
        {sparse, "the file is 4294967296 bytes (4096 MiB), over the input limit of 268435456"},
        {dir.file("empty.jpg", {}), "no data (0 bytes)"},
        {dir.file("text.png", Bytes(100, 'x')), "unknown format"},
    };
    for (const Case& c : cases) {
        const auto got = tavrine::load_picture(c.path, {});
        EXPECT_EQ(got.picture, nullptr) << c.path;
        EXPECT_TRUE(has(got.cause, c.cause)) << c.path << ": " << got.cause;
        const auto info = tavrine::probe_picture_file(c.path);
        EXPECT_FALSE(info.ok);
        EXPECT_TRUE(has(info.cause, c.cause)) << c.path << ": " << info.cause;
    }
    if (::geteuid() != 0) {
        const std::string locked = dir.file("locked.png", grey1_png(8, 8, 0));
        ::chmod(locked.c_str(), 0);
        EXPECT_TRUE(has(tavrine::load_picture(locked, {}).cause, "not readable"));
    }
}

TEST(DecodeCauses, BytesThatAreNoWholePicture) {
    const Bytes png = grey1_png(40, 40, 0);
    const Bytes jpeg = small_jpeg(16, 16);
    Bytes bad_jpeg = jpeg;
    bad_jpeg[3] = 0xC9;  // APP0 becomes an arithmetic frame with no tables before it
    struct Case {
        const char* name;
        Bytes data;
        const char* cause;
    };
    const Case cases[] = {
        {"png cut short", Bytes(png.begin(), png.end() - 20), "truncated"},
        {"jpeg cut short", Bytes(jpeg.begin(), jpeg.end() - 40), "truncated"},
        {"gif cut short", [] { Bytes g = padded_gif(4, 4, 0); g.resize(g.size() - 4); return g; }(),
         "truncated"},
        {"jpeg with a broken frame", bad_jpeg, "libjpeg: "},
        {"bmp signature only", {'B', 'M', 0, 0}, "truncated"},
    };
    for (const Case& c : cases) {
        const auto got = decode(c.data);
        EXPECT_EQ(got.picture, nullptr) << c.name;
        EXPECT_TRUE(has(got.cause, c.cause)) << c.name << ": " << got.cause;
    }
}

TEST(DecodeLimits, PixelAndInputLimitsSayWhichAndTheFigures) {
    const Bytes png = grey1_png(100, 100, 0);
    tavrine::DecodeOptions options;
    options.limits.max_pixels = 10000;
    EXPECT_NE(decode(png, options).picture, nullptr);
    options.limits.max_pixels = 9999;
    const auto refused = decode(png, options);
    EXPECT_EQ(refused.picture, nullptr);
    EXPECT_EQ(refused.cause,
              "the picture is 100 x 100 = 10000 pixels, over the pixel limit of 9999");
    EXPECT_FALSE(tavrine::probe_picture(png.data(), png.size(), options).ok);

    options = {};
    options.limits.max_input_bytes = png.size() - 1;
    EXPECT_TRUE(has(decode(png, options).cause, "over the input limit of " +
                                                     std::to_string(png.size() - 1) + " bytes"));
    TempDir dir;
    const std::string path = dir.file("p.png", png);
    std::vector<std::uint8_t> bytes;
    int error = 0;
    std::string cause;
    EXPECT_FALSE(tavrine::read_picture_file(path, bytes, &error, &cause, options.limits));
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(has(cause, "input limit")) << cause;
    options.limits.max_input_bytes = png.size();
    EXPECT_NE(tavrine::load_picture(path, options).picture, nullptr);
}

// Each size claim backed only by padding (a text chunk, a comment, EXIF) is refused before
// anything is allocated for it, whatever the padding; the same size with its real coded data
// passes the check.
TEST(DecodeLimits, PaddingBacksNoSizeClaim) {
    struct Case {
        const char* name;
        Bytes data;
        const char* what;
    };
    const Case cases[] = {
        {"png", grey1_png(2100, 2100, 200000, 300), "PNG IDAT"},
        {"jpeg", padded_jpeg(small_jpeg(16, 16), 8000, 8000, 200000), "JPEG scan data"},
        {"gif", padded_gif(3000, 3000, 200000), "GIF LZW"},
        {"webp", padded_webp(4000, 4000, 200000), "WebP VP8/VP8L"},
    };
    for (const Case& c : cases) {
        const auto got = decode(c.data);
        EXPECT_EQ(got.picture, nullptr) << c.name;
        EXPECT_TRUE(has(got.cause, "claimed size")) << c.name << ": " << got.cause;
        EXPECT_TRUE(has(got.cause, c.what)) << c.name << ": " << got.cause;
        const auto info = tavrine::probe_picture(c.data.data(), c.data.size());
        EXPECT_FALSE(info.ok) << c.name;
    }
    // A whole 2100 x 2100 PNG deflates to about 2 KB of IDAT: backed, decoded.
    const Bytes whole = grey1_png(2100, 2100, 0);
    const auto got = decode(whole);
    ASSERT_NE(got.picture, nullptr) << got.cause;
    EXPECT_EQ(got.full_width, 2100);
}
