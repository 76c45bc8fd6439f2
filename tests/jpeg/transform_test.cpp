// The forward DCT, the quantizer and the row kernels of the sampling loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "jpeg/kernels.hpp"
#include "platform/gdi.hpp"
#include "tavrine/picture.hpp"
#include "jpeg_fixture.hpp"

namespace tavrine {
namespace {

using ::testing::Each;

// The DCT of T.81 Annex A in double, times the AAN output scale 8 * s_u * s_v.
double scaled_dct(const float* block, int v, int u) {
    const double pi = std::acos(-1.0);
    // c is the orthonormal DCT factor, 1/sqrt(2) at index 0 and 1 elsewhere. s is the per-axis AAN
    // factor that a fast transform leaves in its output, so it has to be multiplied in before the
    // two can be compared.
    auto c = [](int k) { return k == 0 ? 1.0 / std::sqrt(2.0) : 1.0; };
    auto s = [pi](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
    double sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            sum += block[y * 8 + x] * std::cos((2 * x + 1) * u * pi / 16) *
                   std::cos((2 * y + 1) * v * pi / 16);
    // For a flat block of value w at u = v = 0 the sum is 64w, and 0.25 * 0.5 * 64w * 8 gives 64w,
    // the DC value that the flat-block tests rely on.
    return 0.25 * c(u) * c(v) * sum * 8 * s(u) * s(v);
}

TEST(JpegTransform, ForwardDctMatchesTheDefinition) {
    // The fixed seed gives the same blocks on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-128.0f, 127.0f);
    cJpeg::Impl j;
    for (int trial = 0; trial < 20; ++trial) {
        float input[64];
        for (float& x : input) x = sample(rng);
        // ForwardDct works in place on DctBlock, so the samples stay in input for the reference to
        // read afterwards.
        std::memcpy(j.DctBlock.data(), input, sizeof input);
        j.ForwardDct();
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                EXPECT_NEAR(j.DctBlock[std::size_t(v * 8 + u)], scaled_dct(input, v, u), 2e-3)
                    << v << "," << u;
    }
}

// Takes a flat block through ForwardDct and QuantizeBlock. The scaled DC is 64w and the expected
// output is w again, so the DC multiplier for Q0 = 8 amounts to 1/64: w = 10 gives 640, which
// quantizes to 10.
TEST(JpegTransform, FlatBlocks) {
    cJpeg::Impl j;  // quality 75, luminance Q0 = 8
    const struct {
        float w;
        int dc;
    } cases[] = {{0.0f, 0}, {127.0f, 127}, {-128.0f, -128}, {10.0f, 10}};
    for (const auto& c : cases) {
        j.DctBlock.fill(c.w);
        j.ForwardDct();
        // Exact equality is intended, without a tolerance: for these inputs the DC must be exactly
        // 64w, and every other coefficient must cancel to zero.
        EXPECT_EQ(j.DctBlock[0], 64 * c.w);
        for (std::size_t i = 1; i < 64; ++i) EXPECT_EQ(j.DctBlock[i], 0.0f) << i;
        // Filling with 99 makes a coefficient that was never written show up, since zeros are
        // expected after the DC.
        std::vector<std::int16_t> out(64, 99);
        std::int32_t position = 0;
        j.QuantizeBlock(out, position, j.QuantTables[0].Multipliers);
        EXPECT_EQ(out[0], c.dc);
        EXPECT_THAT(std::vector<std::int16_t>(out.begin() + 1, out.end()), Each(0));
    }
}

// With multipliers of 1 the coefficients reach the rounding step unchanged, so each stored value
// shows both its zigzag position and how its tie was resolved: 2.5 goes to 2, 3.5 to 4, -2.5 to
// -2, 0.5 to 0 and -3.5 to -4.
TEST(JpegTransform, QuantizeRoundsTiesToEvenInZigzagOrder) {
    cJpeg::Impl j;
    std::array<float, 64> ones;
    ones.fill(1.0f);
    j.DctBlock.fill(0.0f);
    j.DctBlock[0] = 2.5f;   // row 0, column 0 -> position 0
    j.DctBlock[1] = 3.5f;   // row 0, column 1 -> position 1
    j.DctBlock[8] = -2.5f;  // row 1, column 0 -> position 2
    j.DctBlock[63] = -3.5f;
    j.DctBlock[16] = 0.5f;  // row 2, column 0 -> position 3
    // Room for exactly two blocks. The 7s reveal whether the first call writes beyond its own 64
    // entries.
    std::vector<std::int16_t> out(128, 7);
    std::int32_t position = 0;
    j.QuantizeBlock(out, position, ones);
    EXPECT_EQ(position, 64);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], -2);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[63], -4);
    EXPECT_EQ(out[64], 7);
    // The second call continues at the advanced position and reads the same DctBlock, so
    // quantizing must leave the coefficients intact.
    j.QuantizeBlock(out, position, ones);
    EXPECT_EQ(position, 128);
    EXPECT_EQ(out[64], 2);
    // position is now 128, the size of out, so a third block has no room and must raise an error
    // instead of writing past the end.
    expect_error(9, "Subscript out of range", [&] { j.QuantizeBlock(out, position, ones); });

    std::array<float, 64> huge;
    huge.fill(1e6f);
    // position goes back to 0 so that the bounds error cannot come first. The DC product is then
    // 2.5 * 1e6, far above the 16-bit limit of 32767.
    position = 0;
    expect_error(6, "Overflow", [&] { j.QuantizeBlock(out, position, huge); });
}

// ---------------------------------------------------------------------------------------------
// Kernels: every entry of the table against the scalar reference.

std::vector<float> random_strip(std::mt19937& rng, std::size_t stride, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    // A strip is eight sample rows laid end to end, each stride floats long; the blocks lie side
    // by side within it.
    std::vector<float> s(8 * stride);
    for (float& x : s) x = d(rng);
    return s;
}

// The table in use and every vector table the CPU runs (AVX2 and AVX-512 both, where present).
std::vector<const jpeg::Kernels*> tables_under_test() {
    std::vector<const jpeg::Kernels*> all = jpeg::vector_kernels();
    // Adding the table in use keeps the list from being empty on a CPU without vector tables. It
    // may repeat an entry, which only repeats a comparison.
    all.push_back(&jpeg::kernels());
    return all;
}

TEST(JpegKernels, TransformRowMatchesReference) {
    const jpeg::Kernels& ref = jpeg::scalar_kernels();
    // Unset, empty and "0" all count as not forcing the scalar code. In those cases a CPU with
    // AVX2 must have picked kernels other than the scalar ones; otherwise a failed selection would
    // go unnoticed, with the reference compared against itself.
    const char* force = std::getenv("TAVRINE_SCALAR");
    if (__builtin_cpu_supports("avx2") && !(force && *force && std::strcmp(force, "0") != 0)) {
        EXPECT_NE(jpeg::kernels().transform_row, ref.transform_row);
        EXPECT_NE(jpeg::kernels().convert_row, ref.convert_row);
    }
    for (const jpeg::Kernels* tested : tables_under_test()) {
        const jpeg::Kernels& fast = *tested;
        cJpeg::Impl j;
        std::mt19937 rng(11);
        for (int quality : {1, 50, 75, 100}) {
            j.Quality(quality);
            for (int table = 0; table < 2; ++table) {
                // The plan is built from the multipliers that Quality has just set, so it has to
                // be made anew for each quality and table.
                const jpeg::QuantPlan plan =
                    jpeg::quant_plan(j.QuantTables[std::size_t(table)].Multipliers, j.ZigZagIndex);
                // Odd and even block counts also exercise whatever a kernel does with blocks left
                // over from a wider step. The stride adds 0 to 2 floats, for example 105 for 13
                // blocks, so a kernel that assumed rows of blocks * 8 would read the wrong
                // samples.
                for (std::size_t blocks = 1; blocks <= 13; ++blocks) {
                    // Rows longer than needed.
                    const std::size_t stride = blocks * 8 + (blocks % 3);
                    auto strip = random_strip(rng, stride, -128.0f, 127.5f);
                    // Extremes in the first block: a checkerboard of the two limits.
                    for (std::size_t r = 0; r < 8; ++r)
                        for (std::size_t q = 0; q < 8; ++q)
                            strip[r * stride + q] = (r + q) % 2 ? 127.5f : -128.0f;
                    // Eight spare entries follow the last block. Comparing the whole vectors
                    // covers them too, and the separate check on the last one catches both kernels
                    // overrunning alike.
                    std::vector<std::int16_t> a(blocks * 64 + 8, 0x5A5A), b = a;
                    ASSERT_TRUE(fast.transform_row(a.data(), strip.data(), stride, blocks, plan));
                    ASSERT_TRUE(ref.transform_row(b.data(), strip.data(), stride, blocks, plan));
                    ASSERT_EQ(a, b) << "quality " << quality << " blocks " << blocks;
                    EXPECT_EQ(a.back(), 0x5A5A);  // guard past the last block
                }
            }
        }
    }
}

// Ties the scalar kernel to ForwardDct followed by QuantizeBlock. The other kernel tests only
// compare against the scalar table, so this is what extends their result to the encoder's own
// block functions.
TEST(JpegKernels, ScalarKernelIsTheEncodersBlockPath) {
    cJpeg::Impl j;
    std::mt19937 rng(5);
    const auto strip = random_strip(rng, 16, -128.0f, 127.0f);
    const jpeg::QuantPlan plan = jpeg::quant_plan(j.QuantTables[0].Multipliers, j.ZigZagIndex);
    std::vector<std::int16_t> kernel(128), member(128);
    ASSERT_TRUE(jpeg::scalar_kernels().transform_row(kernel.data(), strip.data(), 16, 2, plan));
    std::int32_t position = 0;
    for (std::size_t b = 0; b < 2; ++b) {
        // Copies block b out of a strip with stride 16: row 2, column 3 of block 1 is at 2 * 16 +
        // 8 + 3 = 43. position runs on from 0 to 64 to 128, so the blocks land one after the other
        // as in the kernel's output.
        for (std::size_t r = 0; r < 8; ++r)
            for (std::size_t q = 0; q < 8; ++q) j.DctBlock[r * 8 + q] = strip[r * 16 + b * 8 + q];
        j.ForwardDct();
        j.QuantizeBlock(member, position, j.QuantTables[0].Multipliers);
    }
    EXPECT_EQ(kernel, member);
}

// A kernel reports overflow by returning false, where QuantizeBlock raises an error. The flat 100
// gives a DC of 6400, and times 1e6 that is far outside 16 bits.
TEST(JpegKernels, TransformRowReportsOverflow) {
    std::array<float, 64> huge;
    huge.fill(1e6f);
    cJpeg::Impl j;
    const jpeg::QuantPlan plan = jpeg::quant_plan(huge, j.ZigZagIndex);
    std::vector<float> strip(8 * 8, 100.0f);
    std::vector<std::int16_t> out(64);
    auto tables = tables_under_test();
    // tables_under_test need not contain the scalar table, so it is added here; no reference is
    // involved in this test.
    tables.push_back(&jpeg::scalar_kernels());
    for (const jpeg::Kernels* k : tables)
        EXPECT_FALSE(k->transform_row(out.data(), strip.data(), 8, 1, plan));
}

// Flat blocks have the coefficient 64 c at DC and nothing else, so c picks the product the
// quantizer rounds: ties and the floats next to them, the 16-bit bounds and far beyond them.
TEST(JpegKernels, QuantizerRoundsEveryProductAsTheReference) {
    cJpeg::Impl j;
    const jpeg::Kernels& ref = jpeg::scalar_kernels();
    for (int quality : {1, 50, 75, 100}) {
        j.Quality(quality);
        for (int table = 0; table < 2; ++table) {
            const jpeg::QuantPlan plan =
                jpeg::quant_plan(j.QuantTables[std::size_t(table)].Multipliers, j.ZigZagIndex);
            // Entry 0 is the DC in zigzag and in row order alike, so it is the multiplier that
            // acts on a flat block.
            const double m = plan.multiplier[0];
            // Each k aims at the tie k + 0.5. At the bounds, 32767.5 has the even neighbour 32768,
            // which no longer fits, while -32768.5 has -32768, which does. At 8388608 and above,
            // floats have no fractional part left.
            for (double k : {0.0, 1.0, 2.0, 7.0, 100.0, -1.0, -2.0, -101.0, 32766.0, 32767.0,
                             -32768.0, -32769.0, 32768.0, 4194303.0, -4194304.0, 8388608.0}) {
                // Solves 64 * c * m = k + 0.5 for c. With m = 1/64 and k = 2 this gives c = 2.5.
                float c = float((k + 0.5) / (64.0 * m));
                // Three floats down, then seven steps up, visits the computed c and three
                // neighbours on either side, because rounding to float can put the true tie
                // slightly beside c. The 1e30 arguments only give the direction.
                for (int i = 0; i < 3; ++i) c = std::nextafter(c, -1e30f);
                for (int step = 0; step < 7; ++step, c = std::nextafter(c, 1e30f)) {
                    const std::vector<float> strip(64, c);
                    for (const jpeg::Kernels* k2 : tables_under_test()) {
                        std::vector<std::int16_t> a(64), b(64);
                        const bool fast = k2->transform_row(a.data(), strip.data(), 8, 1, plan);
                        // The verdict on overflow must agree first. Coefficients are compared only
                        // when the block fits, so their content after a failed call is left open.
                        ASSERT_EQ(fast, ref.transform_row(b.data(), strip.data(), 8, 1, plan))
                            << quality << " " << table << " " << k << " " << c;
                        if (fast) {
                            ASSERT_EQ(a, b) << quality << " " << table << " " << c;
                        }
                    }
                }
            }
        }
    }
}

TEST(JpegKernels, ConvertRowMatchesReference) {
    const jpeg::Kernels& ref = jpeg::scalar_kernels();
    for (const jpeg::Kernels* tested : tables_under_test()) {
        const jpeg::Kernels& fast = *tested;
        std::mt19937 rng(3);
        std::vector<std::uint8_t> row(3 * 100 + 16);
        for (auto& b : row) b = std::uint8_t(rng());
        // A white and a black pixel at the start put both ends of the byte range into the data,
        // whatever the generator returns.
        row[0] = row[1] = row[2] = 255;
        row[3] = row[4] = row[5] = 0;
        for (int component = 0; component < 3; ++component) {
            const jpeg::ColourTables t = jpeg::colour_tables(component);
            for (std::size_t n = 1; n <= 100; ++n) {
                // Offsets 1 and 5 are not multiples of 3, so the same bytes fall on other
                // channels: at offset 1 the first pixel becomes 255, 255, 0.
                for (std::size_t offset : {0u, 1u, 5u}) {
                    // The source ends exactly at the row's end, so over-reads would be seen by
                    // tools.
                    std::vector<std::uint8_t> src(row.begin() + std::ptrdiff_t(offset),
                                                  row.begin() + std::ptrdiff_t(offset + 3 * n));
                    std::vector<float> a(n + 4, -999.0f), b = a;
                    fast.convert_row(a.data(), src.data(), n, t);
                    ref.convert_row(b.data(), src.data(), n, t);
                    // memcmp demands identical bits, stricter than comparing floats, where 0.0
                    // equals -0.0. It includes the four guard floats, and the check of a[n]
                    // catches both kernels writing one too many.
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
                        << component << " " << n << " " << offset;
                    EXPECT_EQ(a[n], -999.0f);
                }
            }
        }
    }
}

// Every colour, in rows as long as a large picture's, through each table and the reference.
TEST(JpegKernels, ConvertRowOfEveryColour) {
    std::vector<std::uint8_t> row(3 * 65536);
    std::vector<float> a(65536), b(65536);
    for (int component = 0; component < 3; ++component) {
        const jpeg::ColourTables t = jpeg::colour_tables(component);
        for (int red = 0; red < 256; ++red) {
            // The low byte of i is blue and the high byte green, so pixel 300 has blue 44 and
            // green 1. One row holds all 65536 pairs, and the 256 reds complete the 16777216
            // colours.
            for (std::size_t i = 0; i < 65536; ++i) {
                row[3 * i] = std::uint8_t(i);           // blue
                row[3 * i + 1] = std::uint8_t(i >> 8);  // green
                row[3 * i + 2] = std::uint8_t(red);
            }
            jpeg::scalar_kernels().convert_row(b.data(), row.data(), 65536, t);
            for (const jpeg::Kernels* k : tables_under_test()) {
                k->convert_row(a.data(), row.data(), 65536, t);
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
                    << "component " << component << " red " << red;
            }
        }
    }
}

// Every block row of a photograph, all three components at two qualities, through each table
// and the scalar reference.
TEST(JpegKernels, EveryBlockOfAPhotograph) {
    const std::shared_ptr<Picture> photo =
        LoadPicture(TAVRINE_SOURCE_DIR "/samples/dandelions.jpg");
    ASSERT_TRUE(photo);
    const auto bitmap = gdi::bitmap_of(photo->Handle());
    // convert_row takes three bytes per pixel, so the test requires a 24-bit bitmap.
    ASSERT_TRUE(bitmap && bitmap->bit_count == 24);
    // Rounds down to whole blocks, for example 1003 to 1000. A block row then has width / 8 blocks
    // of 64 coefficients, which is the 8 * width entries that out and expected hold.
    const auto width = std::size_t(bitmap->width) / 8 * 8;
    cJpeg::Impl j;
    std::vector<float> strip(8 * width), strip_ref(8 * width);
    std::vector<std::int16_t> out(8 * width), expected(8 * width);
    for (int quality : {40, 95}) {
        j.Quality(quality);
        for (int component = 0; component < 3; ++component) {
            const jpeg::ColourTables colour = jpeg::colour_tables(component);
            // Component 0 uses quantization table 0, and the other two share table 1.
            const jpeg::QuantPlan plan = jpeg::quant_plan(
                j.QuantTables[component == 0 ? 0 : 1].Multipliers, j.ZigZagIndex);
            // Only complete block rows are taken: a height of 21 gives rows starting at 0 and 8.
            for (std::int32_t y = 0; y + 8 <= bitmap->height; y += 8) {
                for (std::size_t r = 0; r < 8; ++r)
                    jpeg::scalar_kernels().convert_row(strip_ref.data() + r * width,
                                                       bitmap->row(y + std::int32_t(r)), width,
                                                       colour);
                ASSERT_TRUE(jpeg::scalar_kernels().transform_row(
                    expected.data(), strip_ref.data(), width, width / 8, plan));
                for (const jpeg::Kernels* k : tables_under_test()) {
                    for (std::size_t r = 0; r < 8; ++r)
                        k->convert_row(strip.data() + r * width, bitmap->row(y + std::int32_t(r)),
                                       width, colour);
                    // The samples are compared before the transform, so a later mismatch in the
                    // coefficients points to transform_row and not to the conversion.
                    ASSERT_EQ(0, std::memcmp(strip.data(), strip_ref.data(),
                                             strip.size() * sizeof(float)))
                        << "row " << y;
                    ASSERT_TRUE(k->transform_row(out.data(), strip.data(), width, width / 8, plan));
                    ASSERT_EQ(out, expected) << "block row " << y / 8 << " component " << component;
                }
            }
        }
    }
}

TEST(JpegKernels, ColourValues) {
    // Grey 128 is within 0.00001 of 0 in all three components; white is 127 in Y.
    for (int component = 0; component < 3; ++component) {
        const jpeg::ColourTables t = jpeg::colour_tables(component);
        const std::uint8_t grey[3] = {128, 128, 128};
        float v;
        jpeg::kernels().convert_row(&v, grey, 1, t);
        EXPECT_NEAR(v, 0.0f, 1e-5f) << component;
    }
    const std::uint8_t white[3] = {255, 255, 255}, blue[3] = {255, 0, 0};
    float v;
    // Luma is shifted down by 128, so white comes out as 255 - 128 = 127.
    jpeg::kernels().convert_row(&v, white, 1, jpeg::colour_tables(0));
    EXPECT_NEAR(v, 127.0f, 1e-4f);
    // Pure blue is the maximum of component 1, 0.5 * 255 = 127.5, which is why the strips above go
    // up to 127.5. Reading the bytes as R, G, B would give a different value here.
    jpeg::kernels().convert_row(&v, blue, 1, jpeg::colour_tables(1));  // B, G, R order
    EXPECT_NEAR(v, 127.5f, 1e-5f);
}

}  // namespace
}  // namespace tavrine
