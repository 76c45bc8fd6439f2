// The JPEG decoder on files libjpeg writes here: CMYK and YCCK with and without the Adobe
// marker, DCT-scaled decoding for thumbnails, and files that libjpeg would fail or grind on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "decode/decode.hpp"
#include "decode/decode_internal.hpp"
#include "test_files.hpp"
#include "platform/gdi.hpp"

namespace gdi = tavrine::gdi;

namespace {

using test_files::Bytes;
using test_files::rgb_gradient;
using Encoding = test_files::JpegEncoding;

Bytes encode(int width, int height, const Bytes& samples, const Encoding& e) {
    return test_files::encode_jpeg(width, height, samples, e);
}

std::shared_ptr<gdi::Bitmap> decode(const Bytes& data, std::shared_ptr<tavrine::Picture>& keep) {
    keep = tavrine::DecodePicture(data.data(), data.size());
    return keep ? gdi::bitmap_of(keep->Handle()) : nullptr;
}

}  // namespace

TEST(JpegCmyk, AdobeMarkerSaysTheInksAreInverted) {
    constexpr int w = 32, h = 16;
    Bytes cmyk;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cmyk.insert(cmyk.end(), {std::uint8_t(x * 8), std::uint8_t(y * 16), 128,
                                     std::uint8_t(64 + x * 4)});
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;
    };
    for (const Case& c : {Case{"CMYK, Adobe", JCS_CMYK, true}, Case{"YCCK, Adobe", JCS_YCCK, true},
                          Case{"CMYK, no marker", JCS_CMYK, false}}) {
        std::shared_ptr<tavrine::Picture> keep;
        auto b = decode(encode(w, h, cmyk, {4, JCS_CMYK, c.stored, c.adobe}), keep);
        ASSERT_NE(b, nullptr) << c.name;
        ASSERT_EQ(b->bit_count, 24);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* s = &cmyk[std::size_t(y * w + x) * 4];
                // Adobe files store 255 - ink; others store the ink.
                auto keep_of = [&](int v) { return c.adobe ? v : 255 - v; };
                const int k = keep_of(s[3]);
                const int want[3] = {keep_of(s[2]) * k / 255, keep_of(s[1]) * k / 255,
                                     keep_of(s[0]) * k / 255};  // B, G, R
                for (int i = 0; i < 3; ++i)
                    worst = std::max(worst, std::abs(b->row(y)[3 * x + i] - want[i]));
            }
        EXPECT_LE(worst, 6) << c.name;
    }
}

TEST(JpegScaled, LargestReductionThatLeavesTwiceTheSize) {
    const Bytes jpeg = encode(200, 120, rgb_gradient(200, 120), {});
    struct Case {
        int min_width, min_height, denom;
    };
    const Case cases[] = {
        {0, 0, 1},     {12, 0, 8},    {13, 0, 4},  {0, 8, 4},   {25, 15, 4},
        {26, 15, 2},   {50, 30, 2},   {51, 30, 1}, {100, 60, 1}, {1000, 1000, 1},
        {-5, 0, 1},
    };
    for (const Case& c : cases) {
        const tavrine::ScaledPicture s =
            tavrine::DecodePictureScaled(jpeg.data(), jpeg.size(), c.min_width, c.min_height);
        ASSERT_NE(s.picture, nullptr);
        EXPECT_EQ(s.scale_denom, c.denom) << c.min_width << " x " << c.min_height;
        gdi::BitmapDesc d;
        ASSERT_EQ(gdi::GetObject(s.picture->Handle(), &d), 24);
        EXPECT_EQ(d.width, (200 + c.denom - 1) / c.denom);
        EXPECT_EQ(d.height, (120 + c.denom - 1) / c.denom);
    }
    // The reduced picture is the full one, averaged: the gradient's corners stay put.
    const auto eighth = tavrine::DecodePictureScaled(jpeg.data(), jpeg.size(), 10, 0);
    auto b = gdi::bitmap_of(eighth.picture->Handle());
    EXPECT_NEAR(b->row(0)[2], 0, 12);
    EXPECT_NEAR(b->row(b->height - 1)[3 * (b->width - 1) + 2], 255, 24);
}

TEST(JpegScaled, OtherFormatsDecodeAtFullSize) {
    // A 1 x 1 24-bit BMP.
    const Bytes bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                       1,   0,   0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4,  0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0,   0,   0, 0, 0, 0, 0, 0,  0, 0, 9, 8, 7,  0};
    const auto s = tavrine::DecodePictureScaled(bmp.data(), bmp.size(), 1, 1);
    ASSERT_NE(s.picture, nullptr);
    EXPECT_EQ(s.scale_denom, 1);
    EXPECT_EQ(s.picture->Format(), "bmp");
}

TEST(JpegHostile, LibraryErrorsGiveNoPicture) {
    Bytes jpeg = encode(16, 16, rgb_gradient(16, 16), {});
    std::shared_ptr<tavrine::Picture> keep;
    ASSERT_NE(decode(jpeg, keep), nullptr);
    // 12-bit samples: this libjpeg is built for 8 and stops with an error.
    std::size_t sof = 0;
    while (sof + 1 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 4, jpeg.size());
    Bytes twelve = jpeg;
    twelve[sof + 4] = 12;
    EXPECT_EQ(decode(twelve, keep), nullptr);
    // Two components have no RGB meaning.
    Bytes two(16 * 16 * 2, 77);
    EXPECT_EQ(decode(encode(16, 16, two, {2, JCS_UNKNOWN, JCS_UNKNOWN}), keep),
              nullptr);
}

TEST(JpegHostile, ScansOverTheLimitAndBadProgressionsAreRefused) {
    // A valid progression of 190 scans: the DC of all three components, then each AC
    // coefficient of each component in a scan of its own.
    Encoding many;
    many.scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) many.scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
    const Bytes jpeg = encode(16, 16, rgb_gradient(16, 16), many);
    tavrine::DecodeOptions options;
    const auto refused = tavrine::decode_picture(jpeg.data(), jpeg.size(), options);
    EXPECT_EQ(refused.picture, nullptr);
    EXPECT_NE(refused.cause.find("scan limit of 100"), std::string::npos) << refused.cause;
    options.limits.max_scans = 190;
    EXPECT_NE(tavrine::decode_picture(jpeg.data(), jpeg.size(), options).picture, nullptr);

    // The simple progression's second scan (luminance AC 1-5, first pass) once more: libjpeg
    // only warns that the coefficients come twice, and that warning is the refusal.
    Encoding progressive;
    progressive.progressive = true;
    const Bytes simple = encode(16, 16, rgb_gradient(16, 16), progressive);
    std::vector<std::size_t> markers;  // 0xFF, then neither a stuffed 0 nor a restart
    for (std::size_t i = 0; i + 1 < simple.size(); ++i)
        if (simple[i] == 0xFF && simple[i + 1] != 0 && simple[i + 1] != 0xFF &&
            (simple[i + 1] & 0xF8) != 0xD0)
            markers.push_back(i);
    std::size_t sos = 0, seen = 0;
    for (std::size_t m = 0; m < markers.size(); ++m)
        if (simple[markers[m] + 1] == 0xDA && ++seen == 2) sos = m;
    ASSERT_EQ(seen, 10u);
    Bytes twice(simple.begin(), simple.begin() + std::ptrdiff_t(markers[sos + 1]));
    twice.insert(twice.end(), simple.begin() + std::ptrdiff_t(markers[sos]), simple.end());
    const auto bogus = tavrine::decode_picture(twice.data(), twice.size(), {});
    EXPECT_EQ(bogus.picture, nullptr);
    EXPECT_NE(bogus.cause.find("progression"), std::string::npos) << bogus.cause;
}

// The walk that skips against the one that looks at every 0xFF: scans of random bytes drawn
// mostly from the ones the walk looks at (stuffing, restarts, fill, markers), cut at every
// length, and libjpeg's files.
TEST(JpegScanBytes, CountsAsTheBytewiseWalk) {
    const std::uint8_t alphabet[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xD0, 0xD7, 0xD8,
                                     0xD9, 0xDA, 0xC4, 0x12, 0x7F, 0xF8, 0x01, 0xE0};
    std::uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (int round = 0; round < 400; ++round) {
        Bytes file = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02};
        const int length = 1 + int(next() % 200);
        for (int i = 0; i < length; ++i)
            file.push_back(next() % 4 ? alphabet[next() % 16] : std::uint8_t(next()));
        if (round % 3 == 0) file.insert(file.end(), {0xFF, 0xDA, 0x00, 0x03, 0x00, 0x55, 0xFF});
        for (std::size_t n = 0; n <= file.size(); ++n)
            ASSERT_EQ(tavrine::decode::jpeg_scan_bytes(file.data(), n),
                      tavrine::decode::jpeg_scan_bytes(file.data(), n, false))
                << "round " << round << " length " << n;
    }
    // Noise at quality 100 stuffs many 0xFF bytes; a progressive file has many scans.
    Bytes noise(3 * 96 * 64);
    for (auto& b : noise) b = std::uint8_t(next());
    for (bool progressive : {false, true}) {
        Encoding e;
        e.progressive = progressive;
        const Bytes file = encode(96, 64, noise, e);
        const std::uint64_t n = tavrine::decode::jpeg_scan_bytes(file.data(), file.size());
        EXPECT_GT(n, file.size() / 2);
        EXPECT_EQ(n, tavrine::decode::jpeg_scan_bytes(file.data(), file.size(), false));
    }
}
