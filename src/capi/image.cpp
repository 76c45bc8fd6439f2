// The C interface of cImage: one function per member; a transform's new image gets a handle.
#include "capi/capi.hpp"

using namespace tavrine;
using capi::call;
using capi::put;

namespace {

// Lets a C host create, fill, paint and transform images through handles that each own one cImage.
// Calls that change an image run on the handle's own object, while transforms go through derive,
// which leaves the source alone and wraps the new image in a second handle with its own error
// record. Both handles then have to be destroyed separately. A C++ bool travels through result as
// 1 or 0, apart from the return code, which only tells whether something threw.
int flag(bool b) { return b ? 1 : 0; }

template <class F>
int derive(const tavrine_image* img, tavrine_image** out, F&& transform) {
    // Done before the handle is checked, so that *out is null after a failure of any kind. The
    // failure itself is recorded in img, as there is no new handle to hold it.
    if (out) *out = nullptr;
    return call(img, [&](const cImage& o) {
        if (!out) capi::null_argument("out");
        std::unique_ptr<cImage> made = transform(o);
        // The moved image takes the place of the empty cImage that a plain new would build. A
        // transform that returns null ends as success with *out null.
        if (made) *out = new tavrine_image{std::move(made), {}};
    });
}

}  // namespace

extern "C" {

tavrine_image* tavrine_image_create(void) {
    tavrine_image* img = nullptr;
    // The status can be dropped: img stays null when new throws, and the reason waits in the
    // thread's record.
    capi::run(capi::thread_error(), [&] { img = new tavrine_image; });
    return img;
}

void tavrine_image_destroy(tavrine_image* img) { delete img; }

int32_t tavrine_image_error(const tavrine_image* img, const char** text) {
    return capi::error_of(img, text);
}

int tavrine_image_Create(tavrine_image* img, int32_t lWidth, int32_t lHeight, int16_t iBitCount,
                         int* result) {
    return call(img, [&](cImage& o) { put(result, flag(o.Create(lWidth, lHeight, iBitCount))); });
}

int tavrine_image_CopyStdPicture(tavrine_image* img, const tavrine_picture* TheStdPicture,
                                 int16_t* iBitCount, int* result) {
    return call(img, [&](cImage& o) {
        if (!TheStdPicture) capi::null_argument("TheStdPicture");
        // The call works on a local copy, with 0 standing in for a missing pointer, and the host's
        // count is written only after it returns. The picture is read without going through its
        // own handle's call, so a failure lands in the image's record.
        std::int16_t bits = iBitCount ? *iBitCount : 0;
        put(result, flag(o.CopyStdPicture(TheStdPicture->object(), bits)));
        put(iBitCount, bits);
    });
}

int tavrine_image_CopyHDC(tavrine_image* img, uint32_t lHDC, int32_t lWidth, int32_t lHeight,
                          int16_t iBitCount, int32_t lSrcLeft, int32_t lSrcTop, int* result) {
    return call(img, [&](cImage& o) {
        put(result, flag(o.CopyHDC(lHDC, lWidth, lHeight, iBitCount, lSrcLeft, lSrcTop)));
    });
}

int tavrine_image_CopyPalletHDC(tavrine_image* img, uint32_t lHDC, int* result) {
    return call(img, [&](cImage& o) { put(result, flag(o.CopyPalletHDC(lHDC))); });
}

int tavrine_image_PaintHDC(tavrine_image* img, uint32_t lHDC, int32_t lDestLeft,
                           int32_t lDestTop, uint32_t eRop) {
    return call(img, [&](cImage& o) { o.PaintHDC(lHDC, lDestLeft, lDestTop, eRop); });
}

int tavrine_image_get_Width(const tavrine_image* img, int32_t* value) {
    return call(img, [&](const cImage& o) { put(value, o.Width()); });
}
int tavrine_image_get_Height(const tavrine_image* img, int32_t* value) {
    return call(img, [&](const cImage& o) { put(value, o.Height()); });
}
int tavrine_image_get_BitCount(const tavrine_image* img, int16_t* value) {
    return call(img, [&](const cImage& o) { put(value, o.BitCount()); });
}
int tavrine_image_get_hDC(const tavrine_image* img, uint32_t* value) {
    return call(img, [&](const cImage& o) { put(value, o.hDC()); });
}
int tavrine_image_get_DIBitsPtr(const tavrine_image* img, uintptr_t* value) {
    return call(img, [&](const cImage& o) { put(value, o.DIBitsPtr()); });
}
int tavrine_image_get_BytesPerScanLine(const tavrine_image* img, int32_t* value) {
    return call(img, [&](const cImage& o) { put(value, o.BytesPerScanLine()); });
}

int tavrine_image_Greyscale(const tavrine_image* img, tavrine_image** out) {
    return derive(img, out, [](const cImage& o) { return o.Greyscale(); });
}
int tavrine_image_Resample(const tavrine_image* img, int32_t lWidth, int32_t lHeight,
                           tavrine_image** out) {
    return derive(img, out, [&](const cImage& o) { return o.Resample(lWidth, lHeight); });
}
int tavrine_image_Mirror(const tavrine_image* img, int Vertical, tavrine_image** out) {
    // Any non-zero value counts as true, -1 as well as 1.
    return derive(img, out, [&](const cImage& o) { return o.Mirror(Vertical != 0); });
}
int tavrine_image_Rotate(const tavrine_image* img, int32_t Degrees, tavrine_image** out) {
    return derive(img, out, [&](const cImage& o) { return o.Rotate(Degrees); });
}

}  // extern "C"
