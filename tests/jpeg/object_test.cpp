// The host's cJpeg over its implementation: a copy carries the whole state and is its own
// object afterwards.
#include <gtest/gtest.h>

#include "jpeg_fixture.hpp"

namespace tavrine {
namespace {

TEST(JpegObject, ACopyEncodesTheSameAndThenGoesItsOwnWay) {
    TestSurface surface(24, 16, pattern);
    cJpeg a;
    a.Quality(60);
    a.Comment("copied");
    ASSERT_EQ(a.SampleHDC(surface.dc(), 24, 16), 0);
    const Bytes stream = a.SaveBinary();

    cJpeg b(a);
    EXPECT_EQ(b.Quality(), 60);
    EXPECT_EQ(b.Comment(), "copied");
    EXPECT_EQ(b.SaveBinary(), stream);

    b.Quality(20);
    ASSERT_EQ(b.SampleHDC(surface.dc(), 24, 16), 0);
    EXPECT_NE(b.SaveBinary(), stream);
    EXPECT_EQ(a.Quality(), 60);
    EXPECT_EQ(a.SaveBinary(), stream);

    cJpeg c;
    c = a;
    EXPECT_EQ(c.SaveBinary(), stream);
    const cJpeg& same = c;
    c = same;  // assigned to itself, it stays whole
    EXPECT_EQ(c.SaveBinary(), stream);
}

}  // namespace
}  // namespace tavrine
