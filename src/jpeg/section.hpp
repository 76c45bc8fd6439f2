// A memory surface holding a new 24-bit section (B, G, R, bottom row first) whose pixel memory
// is read and written directly; the encoder's working surface, and pictures for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi.hpp"

namespace tavrine::jpeg {

class Section24 {
public:
    Section24() = default;
    ~Section24();
    Section24(const Section24&) = delete;
    Section24& operator=(const Section24&) = delete;

    // False when the surface or the section cannot be made (a size that is not positive, too
    // large, or no memory); whatever was made is released with the object.
    bool make(std::int64_t width, std::int64_t height);

    gdi::Handle dc() const { return dc_; }
    std::size_t stride() const { return stride_; }
    // Row y counted from the top.
    std::uint8_t* row(std::int64_t y) const {
        return bits_ + std::size_t(height_ - 1 - y) * stride_;
    }
    // Gives the surface, its section still selected, to the caller, who releases both.
    gdi::Handle release();

private:
    gdi::Handle dc_ = 0, bitmap_ = 0, previous_ = 0;
    std::uint8_t* bits_ = nullptr;
    std::size_t stride_ = 0;
    std::int64_t height_ = 0;
};

// Releases a surface handed out by Section24::release and its section.
bool delete_section_surface(gdi::Handle dc);

}  // namespace tavrine::jpeg
