// Bottom-up 24-bit BMP files for tests and fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrine/variant.hpp"

namespace tavrine::test {

// width x height pixels; byte(k) is the k-th pixel byte counted row by row from the bottom,
// row padding left out (it stays 0).
template <class Byte>
Bytes bmp24_file(std::int32_t width, std::int32_t height, Byte byte) {
    const std::uint32_t stride = (std::uint32_t(width) * 3 + 3) & ~3u;
    const std::uint32_t bits = stride * std::uint32_t(height);
    Bytes b(54 + bits, 0);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, std::uint32_t(b.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, std::uint32_t(width), 4);
    put(22, std::uint32_t(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, bits, 4);
    std::size_t k = 0;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < std::uint32_t(width) * 3; ++x)
            b[54 + std::size_t(y) * stride + x] = std::uint8_t(byte(k++));
    return b;
}

}  // namespace tavrine::test
