// Splitting decoded B,G,R,A into 24-bit rows and coverage inside the same pixel memory.
#include <gtest/gtest.h>

#include "decode/decode_internal.hpp"

using namespace tavrine::decode;

TEST(SplitAlpha, EveryWidthAndHeightKeepsEachPixel) {
    // The additions wrap modulo 256. The four channels of one pixel are 50 apart, so a byte taken
    // from a neighbouring channel shows up.
    auto pixel = [](int x, int y, int c) { return std::uint8_t(x * 31 + y * 7 + c * 50 + 1); };
    for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 4; ++h) {
            auto b = make_bgra(w, h);
            ASSERT_NE(b, nullptr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) b->row(y)[4 * x + c] = pixel(x, y, c);
            split_alpha(*b);
            ASSERT_EQ(b->bit_count, 24);
            // Rows are padded to four bytes: a width of 5 needs 15 bytes, and 18 / 4 * 4 gives 16,
            // which leaves one pad byte for the loop below.
            ASSERT_EQ(b->stride, std::uint32_t(3 * w + 3) / 4 * 4);
            ASSERT_EQ(b->alpha.size(), std::size_t(w * h));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(b->row(y)[3 * x + c], pixel(x, y, c)) << w << "x" << h;
                    ASSERT_EQ(b->alpha[std::size_t(y * w + x)], pixel(x, y, 3)) << w << "x" << h;
                }
                for (std::uint32_t pad = 3 * std::uint32_t(w); pad < b->stride; ++pad)
                    ASSERT_EQ(b->row(y)[pad], 0) << w << "x" << h;
            }
        }
}

TEST(SplitAlpha, OpaquePicturesKeepNoCoverage) {
    auto b = make_bgra(3, 2);
    ASSERT_NE(b, nullptr);
    // Offset 3 is the first coverage byte and steps of 4 reach the others, since 32-bit rows have
    // no padding.
    for (std::size_t i = 3; i < b->byte_size(); i += 4) b->bits[i] = 255;
    split_alpha(*b);
    EXPECT_TRUE(b->alpha.empty());
    // 60000 x 60000 pixels at four bytes each come to 14,400,000,000 bytes, and the request yields
    // null.
    EXPECT_EQ(make_bgra(60000, 60000), nullptr);
}
