// Construction defaults, quality tables, sampling factors and the comment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "jpeg_fixture.hpp"

namespace tavrine {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// T.81 Table K.1, rows top to bottom.
constexpr int kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Position in the zigzag sequence of a coefficient given by row and column. Values and Multipliers
// are indexed by this position, so expectations written by row and column must go through it.
int zigzag(const cJpeg::Impl& j, int row, int col) { return j.ZigZagIndex[std::size_t(row * 8 + col)]; }

TEST(JpegParams, ConstructionDefaults) {
    cJpeg::Impl j;
    EXPECT_EQ(j.Quality(), 75);
    EXPECT_EQ(j.SamplePrecision, 0);
    EXPECT_EQ(j.ImageWidth, 0);
    EXPECT_EQ(j.ImageHeight, 0);
    EXPECT_EQ(j.Comment(), "");
    ASSERT_EQ(j.ComponentCount, 3);
    EXPECT_EQ(j.MaxHSampling, 2);
    EXPECT_EQ(j.MaxVSampling, 2);
    // Per component: horizontal factor, vertical factor, quantization table. The first component
    // is sampled at twice the density of the others in both directions and has table 0 to itself.
    const int expected[3][3] = {{2, 2, 0}, {1, 1, 1}, {1, 1, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(j.Components[i].HSampling, expected[i][0]);
        EXPECT_EQ(j.Components[i].VSampling, expected[i][1]);
        EXPECT_EQ(j.Components[i].QuantTableIndex, expected[i][2]);
        EXPECT_TRUE(j.Components[i].Coefficients.empty());
    }
    // Quality 75 halves the base tables. The numbers fit adding a half and rounding ties to even:
    // 11 gives 5.5 + 0.5 = 6, while 14 gives 7 + 0.5 = 7.5, which goes to 8.
    EXPECT_THAT(first8(j.QuantTables[0].Values), ElementsAre(8, 6, 6, 8, 6, 6, 8, 8));
    EXPECT_THAT(first8(j.QuantTables[1].Values), ElementsAre(9, 10, 10, 12, 11, 12, 24, 14));
    // Tables 2 and 3 start as zeros, values that PrepareQuantTable refuses, so they must be filled
    // before they are prepared.
    EXPECT_THAT(j.QuantTables[2].Values, Each(0));
    EXPECT_THAT(j.QuantTables[3].Values, Each(0));
    EXPECT_DOUBLE_EQ(j.DctDescale[7], 1.28145772387074);
}

TEST(JpegParams, ZigZagOrder) {
    cJpeg::Impl j;
    // The first ten positions of the T.81 sequence, as (row, column).
    const int walk[10][2] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {1, 1},
                             {0, 2}, {0, 3}, {1, 2}, {2, 1}, {3, 0}};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(zigzag(j, walk[k][0], walk[k][1]), k);
    EXPECT_EQ(zigzag(j, 7, 7), 63);
    EXPECT_EQ(zigzag(j, 7, 6), 62);
    EXPECT_EQ(zigzag(j, 6, 7), 61);
    std::array<std::int32_t, 64> sorted = j.ZigZagIndex;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, the entries must be exactly 0 to 63: the index is a permutation, with no
    // position missing or used twice.
    for (int k = 0; k < 64; ++k) EXPECT_EQ(sorted[std::size_t(k)], k);
}

TEST(JpegParams, QualityTables) {
    cJpeg::Impl j;
    // At scale 100 the same rounding turns 11 into 11.5 and then 12, while 12 becomes 12.5 and
    // falls back to 12.
    j.Quality(50);  // K.1 and K.2 with every odd entry raised by one
    EXPECT_THAT(first8(j.QuantTables[0].Values), ElementsAre(16, 12, 12, 14, 12, 10, 16, 14));
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(j.QuantTables[0].Values[std::size_t(zigzag(j, n / 8, n % 8))],
                  kK1[n] + (kK1[n] & 1))
            << n;
    EXPECT_EQ(j.QuantTables[1].Values[63], 100);

    // The two ends of the range show the clamping: no entry drops below 1, which would mean a
    // division by zero, and none exceeds 255, the limit of an 8-bit table.
    j.Quality(100);
    EXPECT_THAT(j.QuantTables[0].Values, Each(1));
    EXPECT_THAT(j.QuantTables[1].Values, Each(1));
    j.Quality(1);
    EXPECT_THAT(j.QuantTables[0].Values, Each(255));
    EXPECT_THAT(j.QuantTables[1].Values, Each(255));

    // Quality 3 scales by 1667, not 1666: K.1's 12 gives 201 (1666 would give 200).
    j.Quality(3);
    EXPECT_EQ(j.QuantTables[0].Values[std::size_t(zigzag(j, 1, 0))], 201);
    EXPECT_EQ(j.QuantTables[0].Values[std::size_t(zigzag(j, 0, 1))], 184);
    // 16 times 16.67 is about 267, so this entry is cut to 255 while its neighbours 201 and 184
    // still fit.
    EXPECT_EQ(j.QuantTables[0].Values[0], 255);
    // Quality 16 scales by 312: 16 gives 50 (313 would give 51).
    j.Quality(16);
    EXPECT_EQ(j.QuantTables[0].Values[0], 50);
    EXPECT_EQ(j.Quality(), 16);
}

// An out-of-range quality is ignored without an error, unlike bad sampling factors or comments,
// which raise one. The stored quality, the values and the multipliers all have to stay as they
// were.
TEST(JpegParams, QualityOutOfRangeChangesNothing) {
    cJpeg::Impl j;
    j.Quality(60);
    // A copy by value; a reference would follow the changes and the comparisons below could not
    // fail.
    const auto before = j.QuantTables;
    for (int q : {0, -5, 101}) {
        EXPECT_NO_THROW(j.Quality(q));
        EXPECT_EQ(j.Quality(), 60);
        EXPECT_EQ(j.QuantTables[0].Values, before[0].Values);
        EXPECT_EQ(j.QuantTables[1].Multipliers, before[1].Multipliers);
    }
}

// A multiplier is the row's descale factor times the column's, divided by the quantization value,
// so that one multiplication both normalises and quantizes a coefficient.
TEST(JpegParams, MultipliersNormaliseAndQuantize) {
    cJpeg::Impl j;  // quality 75: Q = 8 for the DC
    // 1 / (8 * 8): the transform's DC gain of 8 and the division by Q.
    EXPECT_FLOAT_EQ(j.QuantTables[0].Multipliers[0], 1.0f / 64.0f);
    // The factors for index 0 and index 1. The square of d0 is 0.125, which over Q = 8 gives the
    // 1/64 above.
    const double d0 = 0.353553390593273, d1 = 0.25489778955208;
    // The product is formed in double and narrowed once at the end; the comparison is exact, so
    // rounding to float at an earlier step could break it.
    EXPECT_EQ(j.QuantTables[0].Multipliers[1], float(d1 * d0 / 6.0));  // row 0, column 1
    EXPECT_EQ(j.QuantTables[0].Multipliers[2], float(d0 * d1 / 6.0));  // row 1, column 0
}

TEST(JpegParams, PrepareQuantTableRejectsValues) {
    cJpeg::Impl j;
    j.QuantTables[2].Values.fill(10);
    // Filling Values alone is enough for a spare table to be accepted.
    EXPECT_NO_THROW(j.PrepareQuantTable(2));
    // With the precision still 0 the 8-bit limit applies, so 256 is just past the top and 0 just
    // below the bottom.
    for (int bad : {0, 256, -3}) {
        j.QuantTables[2].Values[5] = std::int16_t(bad);
        expect_error(1, "Bad Quantization Table", [&] { j.PrepareQuantTable(2); });
    }
    j.SamplePrecision = 12;  // 16-bit tables allow up to 65535
    // This also replaces the -3 left by the loop, which would be refused at any precision.
    j.QuantTables[2].Values[5] = 300;
    EXPECT_NO_THROW(j.PrepareQuantTable(2));
}

// The factors are in the order H1, V1, H2, V2, H3, V3. The expected count and maxima are read only
// when ok is true; failing rows leave them 0.
struct SamplingCase {
    int f[6];
    bool ok;
    int count, max_h, max_v;
};

// If the last four factors are all zero the call means grey with one component; a nonzero one
// among them means colour, and then all six must be from 1 to 4.
TEST(JpegParams, SamplingFrequencies) {
    const SamplingCase cases[] = {
        {{2, 2, 0, 0, 0, 0}, true, 1, 1, 1},  // grey: the factors are checked, not kept
        {{5, 1, 0, 0, 0, 0}, false, 0, 0, 0},
        {{1, 1, 1, 0, 0, 0}, false, 0, 0, 0},  // colour form, H3 = 0 fails
        {{4, 4, 1, 1, 1, 1}, true, 3, 4, 4},
        {{1, 1, 3, 2, 1, 4}, true, 3, 3, 4},
        {{0, 1, 1, 1, 1, 1}, false, 0, 0, 0},
        {{1, 1, 1, 1, 1, -1}, false, 0, 0, 0},  // a negative value makes the colour form
        {{1, 1, 0, 0, 0, 5}, false, 0, 0, 0},
    };
    for (const SamplingCase& c : cases) {
        cJpeg::Impl j;
        // Marker data that tells the outcomes apart: a refused call must leave it alone, an
        // accepted one must discard it.
        j.Components[0].Coefficients = {1, 2, 3};
        auto call = [&] {
            j.SetSamplingFrequencies(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]);
        };
        if (!c.ok) {
            expect_error(1, "Invalid Sampling Value", call);
            // The arguments are checked before anything is stored, so a failed call leaves the
            // encoder as it was.
            EXPECT_EQ(j.ComponentCount, 3);
            EXPECT_THAT(j.Components[0].Coefficients, ElementsAre(1, 2, 3));
            continue;
        }
        call();
        EXPECT_EQ(j.ComponentCount, c.count);
        // An ASSERT, because the checks below index Components up to this count.
        ASSERT_EQ(j.Components.size(), std::size_t(c.count));
        EXPECT_EQ(j.MaxHSampling, c.max_h);
        EXPECT_EQ(j.MaxVSampling, c.max_v);
        EXPECT_TRUE(j.Components[0].Coefficients.empty());
        if (c.count == 1) {
            EXPECT_EQ(j.Components[0].HSampling, 1);
            EXPECT_EQ(j.Components[0].VSampling, 1);
            EXPECT_EQ(j.Components[0].QuantTableIndex, 0);
        } else {
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(j.Components[i].HSampling, c.f[2 * i]);
                EXPECT_EQ(j.Components[i].VSampling, c.f[2 * i + 1]);
                // The first component uses table 0, the other two share table 1.
                EXPECT_EQ(j.Components[i].QuantTableIndex, i == 0 ? 0 : 1);
            }
        }
    }
}

// The limit is 65533 because a segment's 16-bit length also counts its own two bytes: 65533 + 2 =
// 65535.
TEST(JpegParams, CommentLength) {
    cJpeg::Impl j;
    j.Comment("abc");
    EXPECT_EQ(j.Comment(), "abc");
    // Characters, not bytes: a two-byte character counts once.
    EXPECT_NO_THROW(j.Comment(repeat("\xC3\xA9", 65533)));
    EXPECT_EQ(j.Comment().size(), 65533u * 2);
    // Comments that no segment can hold are refused, and the old text stays.
    for (std::size_t n : {65534u, 65535u, 65536u}) {
        expect_error(1, "Illegal Comment Length", [&] { j.Comment(std::string(n, 'a')); });
        // Still the 131066 bytes of the two-byte text, so none of the refused comments replaced
        // it.
        EXPECT_EQ(j.Comment().size(), 65533u * 2);
    }
}

}  // namespace
}  // namespace tavrine
