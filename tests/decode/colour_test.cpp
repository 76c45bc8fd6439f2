// Embedded ICC profiles: pixels of a wide-gamut, a grey and a CMYK profile come out as Little
// CMS itself turns them into sRGB; an sRGB profile, or convert_colours off, leaves every pixel
// as stored. Profiles are made here with lcms.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <webp/encode.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.hpp"
#include "platform/gdi.hpp"
#include "test_files.hpp"

namespace gdi = tavrine::gdi;
using namespace test_files;

namespace {

Bytes linear_grey_profile() {
    cmsToneCurve* c = gamma(1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), c);
    cmsFreeToneCurve(c);
    return saved(p);
}

int cmyk_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const cmsCIELab lab = {100 * (1 - k) * (1 - 0.4 * std::max({c, m, y})), 70 * (m - c) * (1 - k),
                           70 * (y - (c + m) / 2) * (1 - k)};
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// A CMYK input profile: a 5-point grid from ink to Lab.
Bytes cmyk_profile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, cmyk_sampler, nullptr, 0);
    // A curves, the grid, B curves: the shape a v4 AToB table is saved in.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    return saved(p);
}

Bytes srgb_profile() { return saved(cmsCreate_sRGBProfile()); }

// R, G, B of every pixel of a decoded 24-bit picture, top row first.
Bytes rgb_pixels(const std::shared_ptr<tavrine::Picture>& p) {
    Bytes out;
    const auto b = gdi::bitmap_of(p->Handle());
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x) {
            const std::uint8_t* px = b->row(y) + 3 * x;
            out.insert(out.end(), {px[2], px[1], px[0]});
        }
    return out;
}

Bytes decoded(const Bytes& file, bool convert = true) {
    tavrine::DecodeOptions options;
    options.convert_colours = convert;
    const auto d = tavrine::decode_picture(file.data(), file.size(), options);
    EXPECT_NE(d.picture, nullptr) << d.cause;
    return d.picture ? rgb_pixels(d.picture) : Bytes{};
}

Bytes iccp(const Bytes& profile) {
    Bytes body = {'w', 'i', 'd', 'e', 0, 0};
    const Bytes packed = deflate(profile);
    body.insert(body.end(), packed.begin(), packed.end());
    return body;
}

// A lossless WebP with the profile in an ICCP chunk.
Bytes webp_with_icc(int w, int h, const Bytes& rgb, const Bytes& profile) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &out);
    const Bytes vp8l(out + 12, out + n);
    WebPFree(out);
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    put32le(body, 10);
    body.insert(body.end(), {0x20, 0, 0, 0});
    for (int v : {w - 1, h - 1})
        for (int i = 0; i < 3; ++i) body.push_back(std::uint8_t(v >> (8 * i)));
    body.insert(body.end(), {'I', 'C', 'C', 'P'});
    put32le(body, std::uint32_t(profile.size()));
    body.insert(body.end(), profile.begin(), profile.end());
    if (profile.size() & 1) body.push_back(0);
    body.insert(body.end(), vp8l.begin(), vp8l.end());
    Bytes file = {'R', 'I', 'F', 'F'};
    put32le(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The profile as two APP2 chunks written second first: the reader puts them in order.
Bytes jpeg_with_split_icc(int w, int h, const Bytes& rgb, const Bytes& profile) {
    JpegEncoding e;
    e.stored = JCS_RGB;
    const std::size_t half = profile.size() / 2;
    for (int seq : {2, 1}) {
        Bytes chunk = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, std::uint8_t(seq), 2};
        chunk.insert(chunk.end(), profile.begin() + std::ptrdiff_t(seq == 1 ? 0 : half),
                     seq == 1 ? profile.begin() + std::ptrdiff_t(half) : profile.end());
        e.markers.push_back({JPEG_APP0 + 2, chunk});
    }
    return encode_jpeg(w, h, rgb, e);
}

Bytes colour_grid() {  // 16 x 16 colours across the cube
    Bytes rgb;
    for (int i = 0; i < 256; ++i)
        rgb.insert(rgb.end(), {std::uint8_t((i % 16) * 17), std::uint8_t((i / 16) * 17),
                               std::uint8_t(255 - (i % 7) * 36)});
    return rgb;
}

int worst_difference(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace

TEST(Colour, WideGamutProfileGivesWhatLcmsGives) {
    const Bytes profile = wide_profile();
    const Bytes rgb = colour_grid();
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"png iCCP", encode_png(16, 16, 2, rgb, {{"iCCP", iccp(profile)}})},
        {"webp ICCP", webp_with_icc(16, 16, rgb, profile)},
        {"jpeg APP2 chunks", jpeg_with_split_icc(16, 16, rgb, profile)},
    };
    for (const Case& c : cases) {
        // The numbers as stored (JPEG: as libjpeg decodes them), then lcms on them.
        const Bytes raw = decoded(c.file, false);
        const Bytes want = lcms_srgb(profile, TYPE_RGB_8, raw, 256);
        const Bytes got = decoded(c.file);
        EXPECT_EQ(got, want) << c.name;
        EXPECT_GT(worst_difference(raw, got), 20) << c.name << ": the conversion did nothing";
    }
    // No profile, or one that is no profile, no change.
    const Bytes plain = encode_png(16, 16, 2, rgb);
    EXPECT_EQ(decoded(plain), rgb);
    EXPECT_EQ(decoded(encode_png(16, 16, 2, rgb, {{"iCCP", iccp(Bytes(300, 'x'))}})), rgb);
    Bytes broken = profile;
    broken.resize(broken.size() / 2);
    EXPECT_EQ(decoded(jpeg_with_split_icc(16, 16, rgb, broken)),
              decoded(jpeg_with_split_icc(16, 16, rgb, {})));
}

TEST(Colour, SrgbProfileLeavesEveryPixelAsStored) {
    Bytes every;  // all 2^24 colours would be slow; every 3rd level of each channel
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3)
                every.insert(every.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    const int w = 86 * 86, h = 86;
    const Bytes file = encode_png(w, h, 2, every, {{"iCCP", iccp(srgb_profile())}});
    EXPECT_EQ(decoded(file), every);
}

TEST(Colour, GreyProfileConvertsGreyPixels) {
    const Bytes profile = linear_grey_profile();
    Bytes grey;
    for (int v = 0; v < 256; ++v) grey.push_back(std::uint8_t(v));
    const Bytes file = encode_png(16, 16, 0, grey, {{"iCCP", iccp(profile)}});
    const Bytes want = lcms_srgb(profile, TYPE_GRAY_8, grey, 256);
    EXPECT_EQ(decoded(file), want);
    // A profile for another colour space than the data's is left unused.
    const Bytes rgb_profile_on_grey = encode_png(16, 16, 0, grey, {{"iCCP", iccp(wide_profile())}});
    EXPECT_EQ(decoded(rgb_profile_on_grey), decoded(rgb_profile_on_grey, false));
}

TEST(Colour, CmykJpegUsesItsProfile) {
    const Bytes profile = cmyk_profile();
    constexpr int w = 16, h = 16;
    Bytes cmyk;
    for (int i = 0; i < w * h; ++i)
        cmyk.insert(cmyk.end(), {std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(255 - i),
                                 std::uint8_t((i % 5) * 50)});
    struct Case {
        J_COLOR_SPACE stored;
        bool adobe;
    };
    for (const Case& c : {Case{JCS_CMYK, true}, Case{JCS_YCCK, true}, Case{JCS_CMYK, false}}) {
        const bool adobe = c.adobe;
        JpegEncoding e;
        e.components = 4;
        e.input = JCS_CMYK;
        e.stored = c.stored;
        e.adobe_marker = adobe;
        e.icc = profile;
        const Bytes file = encode_jpeg(w, h, cmyk, e);
        // The stored samples as libjpeg gives them back.
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&d, TRUE);
        ASSERT_EQ(bool(d.saw_Adobe_marker), adobe);
        d.out_color_space = JCS_CMYK;
        jpeg_start_decompress(&d);
        Bytes samples(std::size_t(w * h * 4));
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = samples.data() + std::size_t(d.output_scanline) * w * 4;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        // Adobe's marker says the samples are 255 - ink.
        const Bytes want = lcms_srgb(profile, adobe ? TYPE_CMYK_8_REV : TYPE_CMYK_8, samples, w * h);
        EXPECT_EQ(decoded(file), want) << (adobe ? "Adobe" : "plain") << " " << c.stored;
        EXPECT_GT(worst_difference(decoded(file, false), want), 20) << "the profile was not used";
    }
}
