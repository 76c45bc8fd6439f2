// Private to mEffect: a memory surface holding a bitmap of its own for the time of one call.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "platform/gdi.hpp"

namespace tavrine::mEffect::detail {

class ScratchSurface {
public:
    // A surface compatible with surface_ref holding a width x height bitmap compatible with
    // bitmap_ref; ok() is false when either cannot be made.
    ScratchSurface(gdi::Handle surface_ref, gdi::Handle bitmap_ref, std::int32_t width,
                   std::int32_t height) {
        dc_ = gdi::CreateCompatibleDC(surface_ref);
        if (!dc_) return;
        bitmap_ = gdi::CreateCompatibleBitmap(bitmap_ref, width, height);
        if (bitmap_) previous_ = gdi::SelectObject(dc_, bitmap_);
    }
    ~ScratchSurface() {
        if (previous_) gdi::SelectObject(dc_, previous_);
        if (bitmap_) gdi::DeleteObject(bitmap_);
        if (dc_) gdi::DeleteDC(dc_);
    }
    ScratchSurface(const ScratchSurface&) = delete;
    ScratchSurface& operator=(const ScratchSurface&) = delete;

    bool ok() const { return previous_ != 0; }
    gdi::Handle dc() const { return dc_; }
    gdi::Handle bitmap() const { return bitmap_; }

private:
    gdi::Handle dc_ = 0, bitmap_ = 0, previous_ = 0;
};

// The 40-byte header of an uncompressed bottom-up DIB of the given depth.
inline gdi::BitmapInfo dib_header(std::int32_t width, std::int32_t height, int bits) {
    gdi::BitmapInfo bmi{};
    bmi.header.width = width;
    bmi.header.height = height;
    bmi.header.planes = 1;
    bmi.header.bit_count = std::uint16_t(bits);
    bmi.header.compression = gdi::BI_RGB;
    return bmi;
}

// Uninitialised pixel memory; null when it cannot be had (the caller then draws nothing).
template <class T>
std::unique_ptr<T[]> buffer(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace tavrine::mEffect::detail
