// SampleHDC: plane geometry, edge repetition, source offsets and subsampling, checked block by
// block against the encoder's own transform on the same pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "jpeg_fixture.hpp"

namespace tavrine {
namespace {

using ::testing::Each;
using RGB = std::array<std::uint8_t, 3>;

constexpr float kWeights[3][3] = {
    {0.299f, 0.587f, 0.114f}, {-0.16874f, -0.33126f, 0.5f}, {0.5f, -0.41869f, -0.08131f}};
constexpr double kOffsets[3] = {-128, 0, 0};

// One component's coefficients from a cw x ch plane, its last column and row repeated to whole
// blocks, through DctBlock, ForwardDct and QuantizeBlock.
template <class F>
std::vector<std::int16_t> reference(cJpeg::Impl& j, int component, int cw, int ch, F plane) {
    const int pw = (cw + 7) / 8 * 8, ph = (ch + 7) / 8 * 8;
    std::vector<std::int16_t> out(std::size_t(pw * ph));
    std::int32_t position = 0;
    const float* w = kWeights[component];
    for (int by = 0; by < ph / 8; ++by)
        for (int bx = 0; bx < pw / 8; ++bx) {
            for (int r = 0; r < 8; ++r)
                for (int q = 0; q < 8; ++q) {
                    const RGB p = plane(std::min(8 * bx + q, cw - 1), std::min(8 * by + r, ch - 1));
                    j.DctBlock[std::size_t(r * 8 + q)] =
                        float(double(p[0]) * double(w[0]) + double(p[1]) * double(w[1]) +
                              double(p[2]) * double(w[2]) + kOffsets[component]);
                }
            j.ForwardDct();
            const int table = j.Components[std::size_t(component)].QuantTableIndex;
            j.QuantizeBlock(out, position, j.QuantTables[std::size_t(table)].Multipliers);
        }
    return out;
}

// The plane a halftone stretch of the source rectangle makes, read back.
std::vector<RGB> stretched(TestSurface& src, int left, int top, int width, int height, int cw,
                           int ch) {
    TestSurface dst(cw, ch, [](int, int) { return RGB{0, 0, 0}; });
    gdi::SetStretchBltMode(dst.dc(), gdi::HALFTONE);
    EXPECT_TRUE(
        gdi::StretchBlt(dst.dc(), 0, 0, cw, ch, src.dc(), left, top, width, height, gdi::SRCCOPY));
    std::vector<RGB> plane;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::uint8_t* p = dst.pixel(x, y);
            plane.push_back({p[2], p[1], p[0]});
        }
    return plane;
}

struct SampleCase {
    int factors[6];
    int src_w, src_h, left, top, width, height;
};

TEST(JpegSampling, MatchesTheBlockByBlockTransform) {
    const SampleCase cases[] = {
        {{1, 1, 1, 1, 1, 1}, 60, 50, 10, 20, 37, 21},  // offsets, widening and deepening
        {{1, 1, 1, 1, 1, 1}, 16, 24, 0, 0, 16, 24},    // whole blocks: nothing repeated
        {{2, 2, 1, 1, 1, 1}, 37, 21, 0, 0, 37, 21},    // chroma stretched to 19 x 11
        {{2, 2, 1, 1, 1, 1}, 8, 8, 0, 0, 8, 8},        // chroma 4 x 4 repeated out to 8 x 8
        {{2, 2, 2, 2, 2, 2}, 30, 30, 3, 4, 17, 9},    {{4, 4, 4, 4, 4, 4}, 70, 40, 0, 0, 70, 40},
        {{3, 3, 1, 1, 1, 1}, 50, 31, 2, 1, 41, 29},  // chroma 14 x 10
        {{1, 1, 0, 0, 0, 0}, 40, 20, 5, 5, 33, 9},   // grey: Y weights only
        {{1, 1, 1, 1, 1, 1}, 1, 1, 0, 0, 1, 1},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factors[0] << c.factors[1] << c.factors[2] << " "
                                        << c.width << "x" << c.height);
        TestSurface src(c.src_w, c.src_h, pattern);
        cJpeg::Impl j;
        j.Quality(85);
        j.SetSamplingFrequencies(c.factors[0], c.factors[1], c.factors[2], c.factors[3],
                                 c.factors[4], c.factors[5]);
        ASSERT_EQ(j.SampleHDC(src.dc(), c.width, c.height, c.left, c.top), 0);
        EXPECT_EQ(j.SamplePrecision, 8);
        EXPECT_EQ(j.ImageWidth, c.width);
        EXPECT_EQ(j.ImageHeight, c.height);
        for (int i = 0; i < j.ComponentCount; ++i) {
            const ComponentInfo& info = j.Components[std::size_t(i)];
            EXPECT_EQ(info.Id, i + 1);
            const int cw = (c.width * info.HSampling + j.MaxHSampling - 1) / j.MaxHSampling;
            const int ch = (c.height * info.VSampling + j.MaxVSampling - 1) / j.MaxVSampling;
            std::vector<std::int16_t> expected;
            if (cw == c.width && ch == c.height) {
                expected = reference(j, i, cw, ch,
                                     [&](int x, int y) { return pattern(c.left + x, c.top + y); });
            } else {
                const auto plane = stretched(src, c.left, c.top, c.width, c.height, cw, ch);
                expected = reference(j, i, cw, ch,
                                     [&](int x, int y) { return plane[std::size_t(y * cw + x)]; });
            }
            ASSERT_EQ(info.Coefficients, expected) << "component " << i;
        }
    }
}

TEST(JpegSampling, Geometry) {
    TestSurface src(100, 75, pattern);
    cJpeg::Impl j;
    ASSERT_EQ(j.SampleHDC(src.dc(), 100, 75), 0);
    EXPECT_EQ(j.Components[0].Coefficients.size(), 8320u);  // 13 x 10 blocks
    EXPECT_EQ(j.Components[1].Coefficients.size(), 2240u);  // 50 x 38 in 7 x 5 blocks
    EXPECT_EQ(j.Components[2].Coefficients.size(), 2240u);
}

TEST(JpegSampling, FlatPictures) {
    // Grey 128 is 0 in every component; a single pixel fills its one block.
    const struct {
        int w, h;
        RGB colour;
    } cases[] = {{13, 7, {128, 128, 128}}, {1, 1, {200, 100, 50}}, {1, 1, {128, 128, 128}}};
    for (const auto& c : cases) {
        TestSurface src(c.w, c.h, [&](int, int) { return c.colour; });
        cJpeg::Impl j;
        ASSERT_EQ(j.SampleHDC(src.dc(), c.w, c.h), 0);
        for (int i = 0; i < 3; ++i) {
            const auto& k = j.Components[std::size_t(i)].Coefficients;
            if (c.colour[0] == 128) {
                EXPECT_THAT(k, Each(0));
            }
            ASSERT_EQ(k.size() % 64, 0u);
            for (std::size_t b = 0; b < k.size(); b += 64)
                EXPECT_THAT(std::vector<std::int16_t>(k.begin() + std::ptrdiff_t(b + 1),
                                                      k.begin() + std::ptrdiff_t(b + 64)),
                            Each(0));
        }
    }
}

TEST(JpegSampling, FailuresKeepTheOldCoefficients) {
    TestSurface src(20, 10, pattern);
    cJpeg::Impl j;
    ASSERT_EQ(j.SampleHDC(src.dc(), 20, 10), 0);
    const auto before = j.Components[0].Coefficients;
    const struct {
        std::uint32_t dc;
        int w, h;
    } cases[] = {
        {src.dc(), 0, 0}, {src.dc(), 0, 10}, {src.dc(), -8, 10}, {0, 20, 10}, {0xDEAD, 20, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(j.SampleHDC(c.dc, c.w, c.h), 1);
        EXPECT_EQ(j.ImageWidth, c.w);  // the size is taken even so
        EXPECT_EQ(j.Components[0].Coefficients, before);
    }
    // The size is not the coefficients' any more: nothing is written until a sampling succeeds.
    expect_error(9, "Subscript out of range", [&] { j.SaveBinary(); });
    const std::string path = ::testing::TempDir() + "/jpeg_stale.jpg";
    std::remove(path.c_str());
    EXPECT_EQ(j.SaveFile(path), 3);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    ASSERT_EQ(j.SampleHDC(src.dc(), 20, 10), 0);
    EXPECT_EQ(j.Components[0].Coefficients, before);
    EXPECT_NO_THROW(j.SaveBinary());
    // A size whose block-aligned width no longer fits 32 bits overflows.
    expect_error(6, "Overflow", [&] { j.SampleHDC(src.dc(), 2147483647, 1); });
    EXPECT_EQ(j.Components[0].Coefficients, before);
    // New factors discard the coefficients.
    ASSERT_EQ(j.SampleHDC(src.dc(), 20, 10), 0);
    j.SetSamplingFrequencies(1, 1, 1, 1, 1, 1);
    expect_error(9, "Subscript out of range", [&] { j.SaveBinary(); });
}

// The output methods' packed store writes the stream of the plain one, for every grouping of
// the scans, dummy blocks, several bands and noisy pixels; a second save repeats it. So do rows
// handed in by bands (SampleRows), which are asked for in order, each once, and which
// subsampled planes of any ratio read across band boundaries.
TEST(JpegSampling, PackedStoreSavesTheSameStream) {
    const int factors[][6] = {{2, 2, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {4, 4, 4, 4, 4, 4},
                              {2, 2, 2, 2, 2, 2}, {2, 1, 1, 1, 1, 1}, {3, 3, 1, 1, 1, 1},
                              {1, 1, 0, 0, 0, 0}, {2, 2, 1, 2, 2, 1}, {1, 2, 1, 1, 1, 1}};
    const int sizes[][2] = {{1, 1}, {17, 9}, {33, 65}, {203, 151}, {250, 13}, {37, 530}};
    auto noise = [](int x, int y) {
        const std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
        return RGB{std::uint8_t(h * 2654435761u >> 24), std::uint8_t(x * 3 + (h & 15)),
                   std::uint8_t(y * 2 + (h >> 28))};
    };
    for (const auto& size : sizes) {
        TestSurface src(size[0], size[1], noise);
        for (const auto& f : factors) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << f[0] << f[1]
                                            << f[2] << f[3] << f[4] << f[5]);
            cJpeg::Impl plain, packed;
            for (cJpeg::Impl* j : {&plain, &packed}) {
                j->Quality(90);
                j->SetSamplingFrequencies(f[0], f[1], f[2], f[3], f[4], f[5]);
            }
            ASSERT_EQ(plain.SampleHDC(src.dc(), size[0], size[1]), 0);
            ASSERT_EQ(packed.SamplePacked(src.dc(), size[0], size[1]), 0);
            ASSERT_FALSE(packed.packed_.empty());
            const Bytes expected = plain.SaveBinary();
            EXPECT_EQ(packed.SaveBinary(), expected);
            EXPECT_EQ(packed.SaveBinary(), expected);

            cJpeg::Impl banded;
            banded.Quality(90);
            banded.SetSamplingFrequencies(f[0], f[1], f[2], f[3], f[4], f[5]);
            std::int64_t next = 0;
            ASSERT_EQ(banded.SampleRows(size[0], size[1],
                                        [&](const cJpeg::Impl::RowBand& b) {
                                            EXPECT_EQ(b.first, next);
                                            for (std::int64_t y = b.first;
                                                 y < b.first + b.count; ++y)
                                                std::memcpy(b.row(y), src.pixel(0, int(y)),
                                                            3 * std::size_t(size[0]));
                                            next = b.first + b.count;
                                        }),
                      0);
            EXPECT_EQ(next, size[1]);
            EXPECT_EQ(banded.SaveBinary(), expected);
        }
    }
}

}  // namespace
}  // namespace tavrine
