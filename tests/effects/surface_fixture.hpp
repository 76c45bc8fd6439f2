// Small surfaces whose pixels the tests set and read directly, as 0x00RRGGBB values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gdi.hpp"

namespace fixture {

using tavrine::gdi::Handle;

class Canvas {
public:
    Canvas(std::int32_t w, std::int32_t h, int bits = 24) : w_(w), h_(h) {
        tavrine::gdi::BitmapInfo bmi{};
        bmi.header.width = w;
        bmi.header.height = h;
        bmi.header.bit_count = std::uint16_t(bits);
        void* p = nullptr;
        dc_ = tavrine::gdi::CreateCompatibleDC(0);
        bmp_ = tavrine::gdi::CreateDIBSection(0, &bmi, tavrine::gdi::DIB_RGB_COLORS, &p);
        prev_ = tavrine::gdi::SelectObject(dc_, bmp_);
        bitmap_ = tavrine::gdi::bitmap_of(bmp_);
    }
    ~Canvas() {
        tavrine::gdi::SelectObject(dc_, prev_);
        tavrine::gdi::DeleteObject(bmp_);
        tavrine::gdi::DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    Handle dc() const { return dc_; }
    Handle bitmap() const { return bmp_; }
    std::int32_t width() const { return w_; }
    std::int32_t height() const { return h_; }

    std::uint32_t get(std::int32_t x, std::int32_t y) const {
        const std::uint8_t* p = bitmap_->row(y) + x * (bitmap_->bit_count / 8);
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    void set(std::int32_t x, std::int32_t y, std::uint32_t rgb) {
        std::uint8_t* p = bitmap_->row(y) + x * (bitmap_->bit_count / 8);
        p[0] = rgb & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = (rgb >> 16) & 0xFF;
    }
    void fill(const std::function<std::uint32_t(std::int32_t, std::int32_t)>& f) {
        for (std::int32_t y = 0; y < h_; ++y)
            for (std::int32_t x = 0; x < w_; ++x) set(x, y, f(x, y));
    }
    // All pixels, top row first.
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> v;
        for (std::int32_t y = 0; y < h_; ++y)
            for (std::int32_t x = 0; x < w_; ++x) v.push_back(get(x, y));
        return v;
    }

private:
    std::int32_t w_, h_;
    Handle dc_ = 0, bmp_ = 0, prev_ = 0;
    std::shared_ptr<tavrine::gdi::Bitmap> bitmap_;
};

// A colour distinct for every position below 256 x 256, irregular in all three channels; its
// blue byte stays within 0x40..0x7F, so it never equals black, white or a pure colour.
inline std::uint32_t pattern(std::int32_t x, std::int32_t y) {
    return std::uint32_t((x + 1) * 37 & 0xFF) << 16 | std::uint32_t((y + 1) * 53 & 0xFF) << 8 |
           std::uint32_t(0x40 + ((x * 7 + y * 11) & 0x3F));
}

}  // namespace fixture
