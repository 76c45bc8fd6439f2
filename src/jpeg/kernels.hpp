// Row kernels of the sampling loop behind a table filled once: the scalar reference first,
// vector versions over it after a CPU check (TAVRINE_SCALAR=1 keeps the reference). Every entry
// gives the same results as the reference, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrine::jpeg {

// Exact products of the 8-bit channels with one component's 32-bit weights.
struct ColourTables {
    float weights[3] = {};  // red, green, blue
    double offset = 0;
    double red[256] = {}, green[256] = {}, blue[256] = {};
    // Each weight split into a multiple of 2^-16 and the rest. Every product and partial sum
    // of a channel with either part is exact in float: the whole parts' sums (with the offset)
    // stay below 256 on a grid of 2^-16, the rests' below 2^-6 on the weights' grid of 2^-27.
    // Adding the two rounds the exact value once, as the double sum of the tables does.
    float whole[3] = {}, rest[3] = {};
    float offset_f = 0;
};
ColourTables colour_tables(int component);

// What a block row needs from one quantization table, by natural position (row * 8 + column)
// and in the transposed order (column * 8 + row) that the vector transform leaves behind.
struct QuantPlan {
    float multiplier[64] = {};
    std::uint8_t zigzag[64] = {};
    float multiplier_t[64] = {};
    std::uint8_t zigzag_t[64] = {};
    // Byte shuffles that gather zigzag positions 16 * g .. 16 * g + 15 from the eight transposed
    // rows of 8 coefficients (row c repeated in both halves): shuffle[g][c], 0x80 for none.
    alignas(32) std::uint8_t shuffle[4][8][32] = {};
    // For zigzag position k, the transposed position (u * 8 + v) it takes its value from.
    alignas(64) std::uint16_t from_t[64] = {};
    // multiplier_t widened once, not in every block.
    alignas(32) double multiplier_td[64] = {};
};
QuantPlan quant_plan(const std::array<float, 64>& multipliers,
                     const std::array<std::int32_t, 64>& zigzag_index);

struct Kernels {
    // The component value of n pixels of a B, G, R row.
    void (*convert_row)(float* dst, const std::uint8_t* bgr, std::size_t n,
                        const ColourTables& t) noexcept;
    // Transforms and quantizes `blocks` blocks side by side in 8 rows of `stride` floats and
    // stores 64 zigzag coefficients per block. False when a value does not fit 16 bits (the
    // blocks from the failing one on are then unspecified).
    bool (*transform_row)(std::int16_t* out, const float* strip, std::size_t stride,
                          std::size_t blocks, const QuantPlan& plan) noexcept;
};

const Kernels& kernels();
const Kernels& scalar_kernels();
// Every vector table this CPU can run (AVX2, AVX2 with FMA, AVX-512, AVX-512 with VBMI), whatever
// TAVRINE_SCALAR says: the tests hold each against the scalar reference.
std::vector<const Kernels*> vector_kernels();

}  // namespace tavrine::jpeg
