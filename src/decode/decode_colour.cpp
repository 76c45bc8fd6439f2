// Embedded ICC profiles to sRGB through Little CMS. A profile that maps every tested colour onto
// itself (within one level) is sRGB already, and its pixels are left exactly as decoded.
#include "decode_colour.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/runtime_library.hpp"

namespace tavrine::decode {

namespace {

// Little CMS's functions, opened by the first picture with a profile to apply: most pictures
// (a camera's JPEG among them) have none.
#define TAVRINE_LCMS_FUNCTIONS(X)                                                          \
    X(cms, OpenProfileFromMem) X(cms, Create_sRGBProfile) X(cms, CloseProfile)             \
    X(cms, GetColorSpace) X(cms, CreateTransform) X(cms, DoTransform) X(cms, DeleteTransform)

struct Lcms {
    static constexpr const char* soname = "liblcms2.so.2";
    TAVRINE_FUNCTION_TABLE(TAVRINE_LCMS_FUNCTIONS)
};
const Lcms& lcms() { return platform::opened<Lcms>(); }

struct Profile {
    cmsHPROFILE h = nullptr;
    ~Profile() {
        if (h) lcms().CloseProfile(h);
    }
};

// Within one level of itself on a grid of 17 levels a channel (and every grey).
bool is_identity(cmsHTRANSFORM t, bool grey) {
    std::vector<std::uint8_t> in, out;
    if (grey) {
        for (int v = 0; v < 256; ++v) in.push_back(std::uint8_t(v));
    } else {
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15) in.insert(in.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
        for (int v = 0; v < 256; ++v) in.insert(in.end(), 3, std::uint8_t(v));
    }
    const std::size_t pixels = grey ? in.size() : in.size() / 3;
    out.resize(pixels * 3);
    lcms().DoTransform(t, in.data(), out.data(), cmsUInt32Number(pixels));
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            // Output is B, G, R; input R, G, B (or one grey).
            const int want = grey ? in[i] : in[3 * i + std::size_t(2 - c)];
            if (std::abs(int(out[3 * i + std::size_t(c)]) - want) > 1) return false;
        }
    return true;
}

}  // namespace

void Transform::reset() {
    if (handle) lcms().DeleteTransform(static_cast<cmsHTRANSFORM>(handle));
    handle = nullptr;
}

bool Transform::open(const std::vector<std::uint8_t>& icc, Input input) {
    reset();
    if (icc.empty()) return false;
    Profile p, srgb;
    p.h = lcms().OpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    // lcms's own sRGB, made for each transform: profiles keep caches, and nothing is shared
    // between threads.
    srgb.h = lcms().Create_sRGBProfile();
    if (!p.h || !srgb.h) return false;
    const cmsColorSpaceSignature space = lcms().GetColorSpace(p.h);
    cmsUInt32Number format = 0;
    switch (input) {
        case Input::Bgr:
            if (space == cmsSigRgbData) format = TYPE_BGR_8;
            else if (space == cmsSigGrayData) format = TYPE_GRAY_8;
            break;
        case Input::Cmyk:
        case Input::InvertedCmyk:
            if (space == cmsSigCmykData) format = input == Input::Cmyk ? TYPE_CMYK_8 : TYPE_CMYK_8_REV;
            break;
    }
    if (format == 0) return false;  // a profile for other data than the file holds
    cmsHTRANSFORM t = lcms().CreateTransform(p.h, format, srgb.h, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!t) return false;
    grey = format == TYPE_GRAY_8;
    if (format != TYPE_CMYK_8 && format != TYPE_CMYK_8_REV) {
        // An identity check wants R, G, B input; build that one from the same profile.
        cmsHTRANSFORM check = lcms().CreateTransform(p.h, grey ? TYPE_GRAY_8 : TYPE_RGB_8, srgb.h,
                                                 TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
        const bool same = check && is_identity(check, grey);
        if (check) lcms().DeleteTransform(check);
        if (same) {
            lcms().DeleteTransform(t);
            return false;
        }
    }
    handle = t;
    return true;
}

void Transform::row(const std::uint8_t* in, std::uint8_t* bgr, std::size_t width) const {
    lcms().DoTransform(static_cast<cmsHTRANSFORM>(handle), in, bgr, cmsUInt32Number(width));
}

bool can_convert(Job& job) {
    if (!job.options.convert_colours || job.icc.empty() || lcms().cause.empty()) return true;
    return job.fail("colour profiles need Little CMS: " + lcms().cause);
}

bool convert_to_srgb(Job& job) {
    if (!job.options.convert_colours || job.icc.empty() || !job.bitmap ||
        job.bitmap->bit_count != 24)
        return true;
    if (!can_convert(job)) return false;
    Transform t;
    if (!t.open(job.icc, Transform::Input::Bgr)) return true;
    gdi::Bitmap& b = *job.bitmap;
    const std::size_t w = std::size_t(b.width);
    std::vector<std::uint8_t> in(t.grey ? w : 0);
    for (std::int32_t y = 0; y < b.height; ++y) srgb_row(t, b.row(y), w, in.data());
    return true;
}

void srgb_row(const Transform& t, std::uint8_t* row, std::size_t width, std::uint8_t* grey) {
    if (t.grey) {
        for (std::size_t x = 0; x < width; ++x) grey[x] = row[3 * x];
        t.row(grey, row, width);
    } else {
        t.row(row, row, width);  // lcms reads each pixel before it writes it
    }
}

}  // namespace tavrine::decode
