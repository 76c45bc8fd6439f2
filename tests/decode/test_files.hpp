// Picture files the decoder tests build for themselves: byte helpers, JPEG through libjpeg with
// any scan script and extra markers, PNG chunk by chunk, ICC profiles and their expected
// conversion through lcms.
#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <zlib.h>

namespace test_files {

using Bytes = std::vector<std::uint8_t>;

inline void put16le(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put32le(Bytes& b, std::uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
inline void put32be(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

struct JpegEncoding {
    int components = 3;
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;
    bool adobe_marker = false;
    bool progressive = false;
    std::vector<jpeg_scan_info> scans = {};  // a scan script of its own, when not empty
    std::vector<std::pair<int, Bytes>> markers = {};  // written after the JFIF header
    Bytes icc = {};                                   // as APP2 chunks
    int quality = 100;
};

// samples: width x height pixels of e.components bytes, top row first.
inline Bytes encode_jpeg(int width, int height, const Bytes& samples, const JpegEncoding& e) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = e.components;
    c.in_color_space = e.input;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, e.stored);
    c.write_Adobe_marker = e.adobe_marker;
    jpeg_set_quality(&c, e.quality, TRUE);
    if (e.progressive) jpeg_simple_progression(&c);
    if (!e.scans.empty()) {
        c.scan_info = e.scans.data();
        c.num_scans = int(e.scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    for (const auto& [marker, body] : e.markers)
        jpeg_write_marker(&c, marker, body.data(), unsigned(body.size()));
    if (!e.icc.empty()) jpeg_write_icc_profile(&c, e.icc.data(), unsigned(e.icc.size()));
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + std::size_t(c.next_scanline) *
                                                                 std::size_t(width * e.components));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes data(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return data;
}

inline Bytes rgb_gradient(int width, int height) {
    Bytes s;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.insert(s.end(), {std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height), 90});
    return s;
}

inline void png_chunk(Bytes& out, const char* type, const Bytes& body) {
    put32be(out, std::uint32_t(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32be(out, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

inline Bytes deflate(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9);
    packed.resize(size);
    return packed;
}

// An 8-bit PNG of colour type `type` (0 grey, 2 RGB, 6 RGBA) from samples (top row first), with
// extra chunks (type, body) before IDAT.
inline Bytes encode_png(int width, int height, int type, const Bytes& samples,
                        const std::vector<std::pair<std::string, Bytes>>& chunks = {}) {
    const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32be(ihdr, std::uint32_t(width));
    put32be(ihdr, std::uint32_t(height));
    ihdr.insert(ihdr.end(), {8, std::uint8_t(type), 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    for (const auto& [name, body] : chunks) png_chunk(out, name.c_str(), body);
    Bytes raw;
    const std::size_t row = std::size_t(width) * std::size_t(channels);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), samples.begin() + std::ptrdiff_t(row * std::size_t(y)),
                   samples.begin() + std::ptrdiff_t(row * std::size_t(y + 1)));
    }
    png_chunk(out, "IDAT", deflate(raw));
    png_chunk(out, "IEND", {});
    return out;
}

inline Bytes saved(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

inline cmsToneCurve* gamma(double g) { return cmsBuildGamma(nullptr, g); }

// Adobe RGB (1998)-like: wider primaries than sRGB, gamma 2.2.
inline Bytes wide_profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* c = gamma(2.2);
    cmsToneCurve* curves[3] = {c, c, c};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(c);
    return saved(p);
}

// lcms's own answer: `in` pixels of `format` through the profile into sRGB, R, G, B.
inline Bytes lcms_srgb(const Bytes& icc, cmsUInt32Number format, const Bytes& in, std::size_t pixels) {
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Bytes out(t ? pixels * 3 : 0);
    if (t) cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(pixels));
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

}  // namespace test_files
