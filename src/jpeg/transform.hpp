// The reference arithmetic of the transform: one AAN pass and the rounding of one product.
// Each assignment rounds to a 32-bit float; the arithmetic inside it is double.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tavrine::jpeg {

constexpr double kC1 = 0.707106781186548;
constexpr double kC2 = 0.382683432365091;
constexpr double kC3 = 0.541196100146196;
constexpr double kC4 = 1.30656296487638;

// One eight-point pass over d[0], d[step], ..., d[7 * step], in place.
inline void aan_pass(float* d, std::ptrdiff_t step) {
    using D = double;
    float& d0 = d[0];
    float& d1 = d[step];
    float& d2 = d[2 * step];
    float& d3 = d[3 * step];
    float& d4 = d[4 * step];
    float& d5 = d[5 * step];
    float& d6 = d[6 * step];
    float& d7 = d[7 * step];
    float t0 = float(D(d0) + D(d7)), t1 = float(D(d0) - D(d7));
    float t2 = float(D(d1) + D(d6)), t3 = float(D(d1) - D(d6));
    float t4 = float(D(d2) + D(d5)), t5 = float(D(d2) - D(d5));
    float t6 = float(D(d3) + D(d4)), t7 = float(D(d3) - D(d4));
    t7 = float(D(t5) + D(t7));
    const float t8 = float(D(t0) - D(t6));
    t6 = float(D(t0) + D(t6));
    t0 = float(D(t4) + D(t2));
    t2 = float(((D(t2) - D(t4)) + D(t8)) * kC1);
    t4 = float(D(t3) + D(t1));
    t3 = float((D(t5) + D(t3)) * kC1);
    t5 = float((D(t4) - D(t7)) * kC2);
    t7 = float(D(t7) * kC3 - D(t5));
    t4 = float(D(t4) * kC4 - D(t5));
    t5 = float(D(t3) + D(t1));
    t1 = float(D(t1) - D(t3));
    d0 = float(D(t6) + D(t0));
    d4 = float(D(t6) - D(t0));
    d1 = float(D(t5) + D(t4));
    d7 = float(D(t5) - D(t4));
    d2 = float(D(t8) + D(t2));
    d6 = float(D(t8) - D(t2));
    d5 = float(D(t7) + D(t1));
    d3 = float(D(t1) - D(t7));
}

// Columns, then rows, of a row-major 8 x 8 block.
inline void aan_block(float* block) {
    for (int i = 0; i < 8; ++i) aan_pass(block + i, 8);
    for (int i = 0; i < 8; ++i) aan_pass(block + 8 * i, 1);
}

// The product in double rounded to the nearest integer, ties to even (the default rounding
// mode). False when it does not fit 16 bits.
inline bool quantize_value(float x, float multiplier, std::int16_t& out) {
    const double r = std::nearbyint(double(x) * double(multiplier));
    if (!(r >= -32768.0 && r <= 32767.0)) return false;
    out = std::int16_t(r);
    return true;
}

}  // namespace tavrine::jpeg
