// HEIF, AVIF and TIFF: files made here with libheif's encoders and libtiff, read back with their
// geometry, alpha, profile and orientation handling, under the same limits and causes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <libheif/heif.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "decode/decode.hpp"
#include "platform/gdi.hpp"
#include "test_files.hpp"

namespace gdi = tavrine::gdi;
namespace fs = std::filesystem;
using namespace test_files;

namespace {

// Flat 8 x 8 blocks of distinct colours (lossy coders keep them within a few levels), with
// alpha falling from left to right when channels is 4.
Bytes blocks(int w, int h, int channels) {
    Bytes s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Sixteen block numbers are kept for each row of blocks, so numbers stay distinct for
            // pictures up to 128 pixels wide. The pixel (8, 8) lies in block 17 and gets red 40 +
            // 629 % 180 = 129, green 30 + 1207 % 200 = 37 and blue 20 + 901 % 210 = 81. The moduli
            // keep each sum below 256.
            const int b = (y / 8) * 16 + x / 8;
            s.insert(s.end(), {std::uint8_t(40 + b * 37 % 180), std::uint8_t(30 + b * 71 % 200),
                               std::uint8_t(20 + b * 53 % 210)});
            // Alpha drops by 30 a block, so a row of 64 pixels ends at 255 - 7 * 30 = 45. It stays
            // in range up to a width of 72; beyond that the cast to a byte wraps and alpha no
            // longer falls steadily.
            if (channels == 4) s.push_back(std::uint8_t(255 - (x / 8) * 30));
        }
    return s;
}

// What encode_heif() is to make. The tests copy a plain one and change the fields they need, and
// their expected pixels are built for the default 64 x 32, so a new default size means new numbers
// there too.
struct HeifFile {
    heif_compression_format format = heif_compression_HEVC;
    int w = 64, h = 32;
    bool alpha = false;
    int bits = 8;  // 10: samples of 10 bits, little-endian in 16
    heif_orientation orientation = heif_orientation_normal;
    Bytes icc = {};
    Bytes exif = {};
};

// libheif's write callback: the last argument is the pointer given to heif_context_write(), here
// the Bytes of the caller. It appends, so the result is right even if the file arrives in several
// pieces.
heif_error collect(heif_context*, const void* data, size_t size, void* out) {
    auto* bytes = static_cast<Bytes*>(out);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data),
                  static_cast<const std::uint8_t*>(data) + size);
    // The message is a string literal because libheif gets only a pointer to it, which must stay
    // valid after the return.
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Fills an interleaved image with blocks(), encodes it into a context and writes that context to
// memory. The order matters: the profile belongs to the image and must be set before encoding,
// while EXIF hangs on the handle that encoding returns and must be added before writing. Callers
// check first that libheif has an encoder for the format.
Bytes encode_heif(const HeifFile& f) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, f.format, &encoder);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    const heif_chroma chroma = f.bits > 8 ? (f.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                          : (f.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image_create(f.w, f.h, heif_colorspace_RGB, chroma, &image);
    heif_image_add_plane(image, heif_channel_interleaved, f.w, f.h, f.bits);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = f.alpha ? 4 : 3;
    const Bytes pixels = blocks(f.w, f.h, channels);
    for (int y = 0; y < f.h; ++y) {
        const auto row = pixels.begin() + std::ptrdiff_t(y) * f.w * channels;
        // Rows are placed by libheif's stride, which may be larger than the width times the
        // channels; writing the pixels as one run would slant the picture wherever rows are
        // padded.
        std::uint8_t* out = plane + std::ptrdiff_t(y) * stride;
        for (int i = 0; i < f.w * channels; ++i) {
            if (f.bits == 8) {
                out[i] = row[i];
            } else {
                // The sample is scaled up by shifting and stored low byte first. With 10 bits, 200
                // becomes 800, written as 0x20, 0x03; dropping the two low bits gives 200 again,
                // so the deep file can be compared with the same 8-bit blocks().
                const unsigned v = unsigned(row[i]) << (f.bits - 8);
                out[2 * i] = std::uint8_t(v);
                out[2 * i + 1] = std::uint8_t(v >> 8);
            }
        }
    }
    if (!f.icc.empty()) heif_image_set_raw_color_profile(image, "prof", f.icc.data(), f.icc.size());
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The turn is recorded in the file for readers to apply; the pixels are coded as they lie in
    // the image. That is why the rotation test works out its expected pixels from the unturned
    // blocks().
    options->image_orientation = f.orientation;
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(ctx, image, encoder, options, &handle);
    if (!f.exif.empty()) heif_context_add_exif_metadata(ctx, handle, f.exif.data(), int(f.exif.size()));
    Bytes out;
    heif_writer writer{1, collect};
    heif_context_write(ctx, &writer, &out);
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

// The largest difference in any channel of any pixel between the picture and what want(x, y)
// points to; 0 means an exact match. A maximum, not an average, so that a single wrong pixel
// shows. The bitmap must have 24 bits a pixel, and want must give red, green, blue, and alpha as a
// fourth byte when channels is 4.
int worst(const tavrine::Picture& p, const std::function<const std::uint8_t*(int, int)>& want,
          int channels = 3) {
    const auto b = gdi::bitmap_of(p.Handle());
    int worst = 0;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x) {
            // The pointer is used only until the next call, so want may hand out the same buffer
            // for each pixel.
            const std::uint8_t* w = want(x, y);
            const std::uint8_t* got = b->row(y) + 3 * x;
            // Bitmap rows hold blue, green, red, the expected pixels red, green, blue: hence index
            // 2 - c on one side and c on the other.
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[2 - c]) - int(w[c])));
            if (channels == 4) {
                // A bitmap without an alpha plane counts as opaque. A decoder that lost the alpha
                // would therefore differ by 210 where blocks() expects 45.
                const int a = b->alpha.empty() ? 255 : b->alpha[std::size_t(y * b->width + x)];
                worst = std::max(worst, std::abs(a - int(w[3])));
            }
        }
    return worst;
}

// Keeps the whole result, not just the picture, because the tests also look at the cause when a
// file is refused.
tavrine::ScaledPicture decode(const Bytes& file, const tavrine::DecodeOptions& options = {}) {
    return tavrine::decode_picture(file.data(), file.size(), options);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What write_tiff() is to make. One or two samples mean grey, three or four mean RGB, and an even
// count ends with alpha. The bits must be a multiple of 8, since samples are written as whole
// bytes.
struct Tiff {
    int w = 24, h = 16;
    int samples = 3;
    int bits = 8;
    int compression = COMPRESSION_NONE;
    int orientation = 1;
    bool tiled = false;
    bool alpha_associated = false;
    Bytes icc = {};
    int pages = 1;
};

// The file's bytes; the pixels are blocks() (grey: its first channel; 16 bits: each value
// times 257).
Bytes write_tiff(const Tiff& t) {
    // The process id keeps test programs that run at the same time apart. Calls within one process
    // share the name, so they must not overlap; each call removes its file after reading it back.
    const std::string path = testing::TempDir() + "tavrine-tiff-" + std::to_string(::getpid()) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    const Bytes rgba = blocks(t.w, t.h, 4);
    for (int page = 0; page < t.pages; ++page) {
        // The tags are set inside the page loop because TIFFWriteDirectory() ends a page and
        // starts an empty directory: a second page would otherwise have no size or layout.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, t.orientation);
        if (t.samples == 4 || t.samples == 2) {
            // Without this tag a reader could not tell that the extra sample is alpha, nor whether
            // the colours have already been multiplied by it.
            const std::uint16_t kind = t.alpha_associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        // TIFFSetField() takes variable arguments and converts nothing, so the count must be
        // passed in the exact 32-bit type that libtiff reads for this tag.
        if (!t.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(t.icc.size()), t.icc.data());
        const int bytes = t.bits / 8;
        Bytes rows;
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                const std::uint8_t* px = &rgba[std::size_t(y * t.w + x) * 4];
                for (int c = 0; c < t.samples; ++c) {
                    const int from = t.samples <= 2 && c == 1 ? 3 : c;  // grey + alpha
                    std::uint8_t v = px[from];
                    // Associated alpha stores colours multiplied by alpha, rounded to the nearest
                    // level: 200 at alpha 195 becomes (39000 + 127) / 255 = 153. The alpha sample
                    // itself, from == 3, stays as it is.
                    if (t.alpha_associated && from < 3) v = std::uint8_t((v * px[3] + 127) / 255);
                    // Both bytes of a 16-bit sample are equal, so the value reads the same in
                    // either byte order: 200 becomes 0xC8C8, which is 51400.
                    for (int k = 0; k < bytes; ++k) rows.push_back(v);  // 16 bits: v * 257
                }
            }
        const std::size_t row_bytes = std::size_t(t.w * t.samples * bytes);
        if (t.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            // libtiff takes whole tiles even at the right and bottom edges. A picture of 40 x 20
            // needs 3 x 2 tiles; the last column holds 8 pixels of picture in its 16 and the
            // bottom row 4 lines.
            Bytes tile(16 * 16 * std::size_t(t.samples * bytes));
            for (int ty = 0; ty < t.h; ty += 16)
                for (int tx = 0; tx < t.w; tx += 16) {
                    // Clears what the previous tile left, so that the part of an edge tile outside
                    // the picture is zero and not old pixels.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = 0; y < 16 && ty + y < t.h; ++y)
                        for (int x = 0; x < 16 && tx + x < t.w; ++x)
                            std::copy_n(&rows[std::size_t(ty + y) * row_bytes + std::size_t((tx + x) * t.samples * bytes)],
                                        t.samples * bytes, &tile[std::size_t((y * 16 + x) * t.samples * bytes)]);
                    TIFFWriteTile(tif, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0);
                }
        } else {
            // Five rows to a strip do not divide the default height of 16: the strips hold 5, 5, 5
            // and 1 rows, so the reader meets several strips and a short last one.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
            for (int y = 0; y < t.h; ++y) TIFFWriteScanline(tif, &rows[std::size_t(y) * row_bytes], std::uint32_t(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    // Closing writes out what libtiff still holds, so it must come before the file is read back.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(path);
    return data;
}

}  // namespace

TEST(Heif, HeicAndAvifDecodeUprightWithAlphaAndProfile) {
    struct Codec {
        heif_compression_format format;
        const char* name;
    };
    for (const Codec& codec : {Codec{heif_compression_HEVC, "heif"}, Codec{heif_compression_AV1, "avif"}}) {
        // A missing codec counts as a failure, not a skip, so a build without it cannot pass
        // unnoticed. The loop still goes on to test the other codec.
        if (!heif_have_encoder_for_format(codec.format) || !heif_have_decoder_for_format(codec.format)) {
            ADD_FAILURE() << "libheif has no " << codec.name << " encoder or decoder here";
            continue;
        }
        HeifFile plain;
        plain.format = codec.format;
        const Bytes file = encode_heif(plain);
        EXPECT_EQ(tavrine::sniff_picture(file.data(), file.size()),
                  codec.format == heif_compression_AV1 ? tavrine::PictureFormat::Avif : tavrine::PictureFormat::Heif);
        const auto d = decode(file);
        ASSERT_NE(d.picture, nullptr) << codec.name << ": " << d.cause;
        EXPECT_EQ(d.picture->Format(), codec.name);
        EXPECT_EQ(d.picture->Width(), 64);
        EXPECT_FALSE(d.picture->HasAlpha());
        const Bytes want = blocks(64, 32, 3);
        EXPECT_LE(worst(*d.picture, [&](int x, int y) { return &want[std::size_t(y * 64 + x) * 3]; }), 12)
            << codec.name;
        const auto info = tavrine::probe_picture(file.data(), file.size());
        EXPECT_TRUE(info.ok);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.bit_depth, 8);

        // Rotation in the file (irot), an EXIF tag saying the same: the picture comes out
        // turned once, by libheif, and says orientation 1. Whole coding blocks, so that no crop
        // comes with the turn: libheif 1.19 shifts 4:2:0 chroma by a sample when it does both.
        HeifFile turned = plain;
        turned.w = 128;
        turned.h = 64;
        turned.orientation = heif_orientation_rotate_90_cw;
        turned.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
        const Bytes turned_file = encode_heif(turned);
        const auto t = decode(turned_file);
        ASSERT_NE(t.picture, nullptr) << t.cause;
        // The width shows how often the picture was turned: stored 128 wide, it is 64 wide after
        // one quarter turn and would be 128 again if the EXIF tag were applied on top.
        EXPECT_EQ(t.picture->Width(), 64);
        EXPECT_EQ(t.picture->Height(), 128);
        EXPECT_EQ(t.picture->Orientation(), 1);
        // Shown turned clockwise: shown (x, y) is stored (y, h - 1 - x).
        const Bytes stored = blocks(128, 64, 3);
        // For example, the shown corner (0, 0) is stored pixel (0, 63), the bottom left one, as a
        // clockwise turn brings it to the top left.
        EXPECT_LE(worst(*t.picture, [&](int x, int y) { return &stored[std::size_t((63 - x) * 128 + y) * 3]; }), 12)
            << codec.name;

        HeifFile with_alpha = plain;
        with_alpha.alpha = true;
        const auto a = decode(encode_heif(with_alpha));
        ASSERT_NE(a.picture, nullptr) << a.cause;
        EXPECT_TRUE(a.picture->HasAlpha());
        const Bytes want4 = blocks(64, 32, 4);
        // The last argument of worst() adds alpha to the comparison, so the expected pixels here
        // are four bytes apart.
        EXPECT_LE(worst(*a.picture, [&](int x, int y) { return &want4[std::size_t(y * 64 + x) * 4]; }, 4), 12);

        HeifFile wide = plain;
        wide.icc = wide_profile();
        const Bytes wide_file = encode_heif(wide);
        tavrine::DecodeOptions keep;
        // Lossy coding has already changed the samples, so the reference conversion must start
        // from what the decoder read, not from blocks(). Both conversions then have the same
        // input, and the comparison below can ask for an exact match.
        keep.convert_colours = false;
        const auto raw = decode(wide_file, keep), converted = decode(wide_file);
        ASSERT_NE(raw.picture, nullptr);
        ASSERT_NE(converted.picture, nullptr);
        Bytes raw_rgb(64 * 32 * 3);
        for (int y = 0; y < 32; ++y) raw.picture->ReadRowRGB(y, &raw_rgb[std::size_t(y) * 64 * 3]);
        const Bytes lcms = lcms_srgb(wide.icc, TYPE_RGB_8, raw_rgb, 64 * 32);
        EXPECT_EQ(worst(*converted.picture, [&](int x, int y) { return &lcms[std::size_t(y * 64 + x) * 3]; }), 0);

        // Ten bits a sample come down to eight. (This libaom stops on an assertion when it
        // encodes ten-bit AV1 from libheif, so HEVC only.)
        if (codec.format == heif_compression_HEVC) {
            HeifFile deep = plain;
            deep.bits = 10;
            const Bytes deep_file = encode_heif(deep);
            // The probe reports the depth in the file, 10, although the decoded bitmap has 8 bits
            // a channel.
            EXPECT_EQ(tavrine::probe_picture(deep_file.data(), deep_file.size()).bit_depth, 10);
            const auto ten = decode(deep_file);
            ASSERT_NE(ten.picture, nullptr) << ten.cause;
            EXPECT_LE(worst(*ten.picture, [&](int x, int y) { return &want[std::size_t(y * 64 + x) * 3]; }), 12);
        }

        tavrine::DecodeOptions small;
        // One pixel less than the picture has, 2047 against 2048, so the check also fails if the
        // limit is off by one.
        small.limits.max_pixels = 64 * 32 - 1;
        EXPECT_TRUE(has(decode(file, small).cause, "over the pixel limit")) << codec.name;
        // The same file claiming 8000 x 8000 in its image spatial extents, with a free box of
        // padding: refused before decoding, by the admitted size or, where a crop says the
        // picture is small, by the area libheif is then held to.
        Bytes claim = file;
        // The scan goes through the whole file and patches each match, as a file may hold several
        // such boxes. Width and height lie 8 and 12 bytes after the start of the name, past four
        // bytes of version and flags; the bound i + 16 keeps the height inside the buffer.
        for (std::size_t i = 0; i + 16 <= claim.size(); ++i)
            if (std::memcmp(&claim[i], "ispe", 4) == 0)
                for (std::size_t k : {i + 8, i + 12}) {
                    const std::uint8_t side[4] = {0, 0, 0x1F, 0x40};  // 8000, big-endian
                    std::copy_n(side, 4, claim.begin() + std::ptrdiff_t(k));
                }
        claim.insert(claim.end(), {0, 1, 0x86, 0xA8, 'f', 'r', 'e', 'e'});
        claim.resize(claim.size() + 100000 - 8, 0);
        const auto bomb = decode(claim);
        EXPECT_EQ(bomb.picture, nullptr);
        EXPECT_TRUE(has(bomb.cause, "claimed size 8000 x 8000") || has(bomb.cause, "Image size 8000x8000 exceeds"))
            << codec.name << ": " << bomb.cause;
        const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
        const auto c = decode(cut);
        EXPECT_EQ(c.picture, nullptr);
        EXPECT_TRUE(has(c.cause, "libheif")) << c.cause;
    }
}

// Writes the same blocks() in each layout and expects the same pixels back, whatever the strips,
// tiles, compression or depth.
TEST(Tiff, LayoutsDepthsAndCompressionsReadTheSamePixels) {
    struct Case {
        const char* name;
        Tiff t;
    };
    const Case cases[] = {
        {"rgb", {}},
        {"rgb lzw", {.compression = COMPRESSION_LZW}},
        {"rgb deflate tiled", {.w = 40, .h = 20, .compression = COMPRESSION_ADOBE_DEFLATE, .tiled = true}},
        {"rgb packbits 16 bits", {.bits = 16, .compression = COMPRESSION_PACKBITS}},
        {"grey", {.samples = 1}},
        {"rgba", {.samples = 4}},
        {"rgba associated", {.samples = 4, .alpha_associated = true}},
        {"three pages", {.pages = 3}},
    };
    for (const Case& c : cases) {
        const Bytes file = write_tiff(c.t);
        ASSERT_EQ(tavrine::sniff_picture(file.data(), file.size()), tavrine::PictureFormat::Tiff) << c.name;
        const auto d = decode(file);
        ASSERT_NE(d.picture, nullptr) << c.name << ": " << d.cause;
        EXPECT_EQ(d.picture->Format(), "tiff");
        EXPECT_EQ(d.picture->Width(), c.t.w);
        EXPECT_EQ(d.picture->Height(), c.t.h);
        EXPECT_EQ(d.picture->HasAlpha(), c.t.samples == 4) << c.name;
        const Bytes expected = blocks(c.t.w, c.t.h, 4);
        Bytes grey;
        const int err = worst(*d.picture, [&](int x, int y) {
            const std::uint8_t* px = &expected[std::size_t(y * c.t.w + x) * 4];
            if (c.t.samples != 1) return px;
            // The buffer lives outside the lambda so that the returned pointer stays valid after
            // the call. One grey sample is expected back as three equal channels.
            grey.assign({px[0], px[0], px[0], 255});
            return static_cast<const std::uint8_t*>(grey.data());
        }, c.t.samples == 4 ? 4 : 3);
        // Premultiplied alpha back to straight loses a level or two where alpha is low.
        EXPECT_LE(err, c.t.samples == 4 ? 2 : 0) << c.name;
        const auto info = tavrine::probe_picture(file.data(), file.size());
        EXPECT_TRUE(info.ok) << c.name;
        EXPECT_EQ(info.bit_depth, c.t.bits) << c.name;
    }
}

TEST(Tiff, OrientationProfileLimitsAndCauses) {
    Tiff turned;
    turned.orientation = 6;
    const Bytes file = write_tiff(turned);
    const auto d = decode(file);
    ASSERT_NE(d.picture, nullptr) << d.cause;
    // Unlike the HEIF pictures above, a TIFF comes out as stored, with its orientation only
    // reported; turn_upright() does the turning afterwards, which makes 24 x 16 into 16 wide.
    EXPECT_EQ(d.picture->Orientation(), 6);
    EXPECT_EQ(d.picture->Width(), 24);  // as stored
    const Bytes stored = blocks(24, 16, 3);
    EXPECT_EQ(worst(*d.picture, [&](int x, int y) { return &stored[std::size_t(y * 24 + x) * 3]; }), 0);
    const auto upright = tavrine::turn_upright(d.picture);
    EXPECT_EQ(upright->Width(), 16);

    Tiff wide;
    wide.icc = wide_profile();
    const auto converted = decode(write_tiff(wide));
    ASSERT_NE(converted.picture, nullptr);
    // This TIFF is not compressed, so its samples are exactly blocks() and can go straight into
    // the reference conversion, without the unconverted decode that the HEIF test needs.
    const Bytes lcms = lcms_srgb(wide.icc, TYPE_RGB_8, stored, 24 * 16);
    EXPECT_EQ(worst(*converted.picture, [&](int x, int y) { return &lcms[std::size_t(y * 24 + x) * 3]; }), 0);

    tavrine::DecodeOptions small;
    small.limits.max_pixels = 24 * 16 - 1;
    EXPECT_TRUE(has(decode(file, small).cause, "over the pixel limit"));
    // The pixels alone take 24 * 16 * 3 = 1152 bytes, so 200 bytes cannot hold the picture.
    const auto cut = decode(Bytes(file.begin(), file.begin() + 200));
    EXPECT_EQ(cut.picture, nullptr);
    EXPECT_FALSE(cut.cause.empty());

    // A page claiming 6000 x 6000 LZW pixels from one 100-byte strip, padded out by a long
    // description: refused before any pixel memory.
    Bytes bomb = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint16_t count = 10;
    // The layout is header (8), entry count (2), ten entries of 12 bytes and the offset of the
    // next directory (4), so the text starts at 134 and the strip at 200134. The count must match
    // the calls of entry() below, or both offsets point to the wrong place.
    const std::uint32_t text_at = 8 + 2 + 12 * count + 4, strip_at = text_at + 200000;
    put16le(bomb, count);
    // One directory entry of 12 bytes. TIFF wants a short value in the first bytes of the value
    // field; writing it as 32 bits little-endian puts it there, so one function serves types 3 and
    // 4. Entries must be added in rising tag order.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t n, std::uint32_t value) {
        put16le(bomb, tag);
        put16le(bomb, type);
        put32le(bomb, n);
        put32le(bomb, value);
    };
    entry(256, 4, 1, 6000);                // width
    entry(257, 4, 1, 6000);                // height
    entry(258, 3, 1, 8);                   // bits
    entry(259, 3, 1, COMPRESSION_LZW);
    entry(262, 3, 1, PHOTOMETRIC_MINISBLACK);
    // A text of 200000 bytes does not fit in the value field, so the entry holds its offset
    // instead. The length includes the closing zero, hence 199999 letters below.
    entry(270, 2, 200000, text_at);        // description
    entry(273, 4, 1, strip_at);            // strip offset
    entry(277, 3, 1, 1);                   // samples
    entry(278, 4, 1, 6000);                // rows per strip
    entry(279, 4, 1, 100);                 // strip bytes
    put32le(bomb, 0);
    bomb.resize(text_at, 0);
    bomb.insert(bomb.end(), 199999, 'x');
    bomb.push_back(0);
    bomb.insert(bomb.end(), 100, 0x80);
    const auto refused = decode(bomb);
    EXPECT_EQ(refused.picture, nullptr);
    EXPECT_TRUE(has(refused.cause, "claimed size")) << refused.cause;
    // Measured against the whole file of 200234 bytes, 36 million pixels are about 180 a byte;
    // against the strip's 100 bytes they are 360000. The cause has to name the strips, which the
    // padding cannot make look larger.
    EXPECT_TRUE(has(refused.cause, "TIFF strips")) << refused.cause;
}

// The decoders and the colour conversion share nothing between threads: the same files decoded
// on eight threads at once give what one thread gives.
TEST(Decoders, SideBySideOnThreadsGiveTheSamePictures) {
    std::vector<Bytes> files;
    for (const char* name : {"heif_tiny.heic", "avif_alpha.avif", "tiff_rgba.tif", "jpeg_progressive.jpg",
                             "png_rgba_adam7.png", "webp_lossy_alpha.webp", "gif_anim.gif"}) {
        std::ifstream in(fs::path(TAVRINE_SOURCE_DIR) / "tests/data/decode" / name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files.push_back(encode_png(16, 16, 2, blocks(16, 16, 3), {{"iCCP", [] {
        // An iCCP chunk holds a name, its closing zero, a byte for the compression method and the
        // deflated profile. This file brings colour conversion into the threaded run.
        Bytes body = {'w', 0, 0};
        const Bytes packed = deflate(wide_profile());
        body.insert(body.end(), packed.begin(), packed.end());
        return body;
    }()}}));
    // The colours of each row followed by its alpha, if it has any, so a difference in either
    // shows. A failed decode gives an empty result.
    auto pixels_of = [](const Bytes& file) {
        const auto d = decode(file);
        Bytes out;
        if (!d.picture) return out;
        out.resize(std::size_t(d.picture->Width()) * 3);
        Bytes all;
        for (int y = 0; y < d.picture->Height(); ++y) {
            d.picture->ReadRowRGB(y, out.data());
            all.insert(all.end(), out.begin(), out.end());
            if (const std::uint8_t* a = d.picture->AlphaRow(y)) all.insert(all.end(), a, a + d.picture->Width());
        }
        return all;
    };
    std::vector<Bytes> alone;
    for (const Bytes& f : files) {
        alone.push_back(pixels_of(f));
        // Checked before the threads start: if a file failed here, a failure in a thread would
        // compare equal to it and go unseen.
        ASSERT_FALSE(alone.back().empty());
    }
    // One counter for each thread, so no lock is needed: a thread writes only its own, and the
    // test reads them after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t starts at file t, so the eight threads begin with eight different files and
            // different decoders run side by side. Each thread makes 6 * 8 = 48 decodes.
            for (int round = 0; round < 6; ++round)
                for (std::size_t i = 0; i < files.size(); ++i)
                    if (pixels_of(files[(i + std::size_t(t)) % files.size()]) != alone[(i + std::size_t(t)) % files.size()])
                        ++mismatches[std::size_t(t)];
        });
    // The threads use files, alone and mismatches by reference, so all must end before the
    // counters are read and these go out of scope.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[std::size_t(t)], 0) << "thread " << t;
}
