// Private pieces of the encoder shared by its source files: failures, the coding geometry, the
// byte sink with its checked stores, and the row kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jpeg/encoder.hpp"

namespace tavrine::jpeg {

[[noreturn]] void raise_invalid(const char* description);  // number 1
[[noreturn]] void raise_subscript();                       // number 9
[[noreturn]] void raise_overflow();                        // number 6

// Component size on the frame grid: ceil(size * factor / max), in double as the negated floor
// of the negated quotient.
std::int64_t sampled_size(std::int32_t size, std::int32_t factor, std::int32_t max);
std::int64_t blocks_of(std::int64_t samples);  // whole 8-sample blocks covering the samples

// Characters (code points) of a UTF-8 text: the bytes that do not continue one.
std::size_t characters_of(const std::string& s);

// Block counts of a component and the frame's MCU grid.
struct Geometry {
    std::int64_t blocks_wide = 0, blocks_high = 0;
    std::int64_t mcus_x = 0, mcus_y = 0;
};
Geometry geometry_of(const cJpegFields& f, const ComponentInfo& c);

// A checked byte store into OutputBytes at OutputPosition.
inline void put_byte(cJpegFields& f, std::uint8_t b) {
    if (f.OutputPosition < 0 || std::size_t(f.OutputPosition) >= f.OutputBytes.size())
        raise_subscript();
    f.OutputBytes[std::size_t(f.OutputPosition)] = b;
    ++f.OutputPosition;
}

inline void put_word(cJpegFields& f, std::uint32_t w) {
    put_byte(f, std::uint8_t(w >> 8));
    put_byte(f, std::uint8_t(w));
}

}  // namespace tavrine::jpeg
