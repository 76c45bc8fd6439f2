// Paths: text recorded between BeginPath and EndPath, stroked with the pen and filled with the
// brush; the bracket's rules.
#include "text_fixture.hpp"

namespace text_test {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0x0000FF, kRedRgb = 0xFF0000;  // as 0x00BBGGRR, 0x00RRGGBB
constexpr std::uint32_t kBlue = 0xFF0000, kBlueRgb = 0x0000FF;

class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_test_font();
        ASSERT_TRUE(canvas_.font(request(kTestFace, -60)));
        pen_ = CreatePen(PS_SOLID, 6, kRed);
        brush_ = CreateSolidBrush(kBlue);
        old_pen_ = SelectObject(canvas_.dc(), pen_);
        old_brush_ = SelectObject(canvas_.dc(), brush_);
    }
    void TearDown() override {
        SelectObject(canvas_.dc(), old_pen_);
        SelectObject(canvas_.dc(), old_brush_);
        DeleteObject(pen_);
        DeleteObject(brush_);
    }
    bool record(const std::string& text) {
        return BeginPath(canvas_.dc()) && TextOut(canvas_.dc(), 20, 10, text) &&
               EndPath(canvas_.dc());
    }
    // Where plain text of the same font would put ink: the extent of a full-coverage block.
    Box block_extent() {
        Canvas plain(canvas_.width(), canvas_.height());
        EXPECT_TRUE(plain.font(request(kTestFace, -60)));
        plain.text(20, 10, "\u2588");
        return ink_box(plain, 254);
    }

    Canvas canvas_{160, 110, kWhite};
    Handle pen_ = 0, brush_ = 0, old_pen_ = 0, old_brush_ = 0;
};

TEST_F(PathTest, TextInsideTheBracketIsRecordedNotDrawn) {
    Canvas untouched(160, 110, kWhite);
    ASSERT_TRUE(record("Path"));
    EXPECT_TRUE(same_pixels(canvas_, untouched));
}

TEST_F(PathTest, BracketRules) {
    const Handle dc = canvas_.dc();
    EXPECT_FALSE(EndPath(dc));   // no bracket open
    EXPECT_FALSE(FillPath(dc));  // no path
    EXPECT_FALSE(StrokeAndFillPath(dc));
    ASSERT_TRUE(BeginPath(dc));
    EXPECT_FALSE(FillPath(dc));  // still open
    EXPECT_TRUE(EndPath(dc));
    EXPECT_TRUE(FillPath(dc));
    EXPECT_FALSE(FillPath(dc));  // used up
    for (Handle bad : {Handle(0), Handle(0xDEADBEEF), brush_}) {
        EXPECT_FALSE(BeginPath(bad));
        EXPECT_FALSE(EndPath(bad));
        EXPECT_FALSE(FillPath(bad));
        EXPECT_FALSE(StrokeAndFillPath(bad));
        EXPECT_FALSE(TextOut(bad, 0, 0, "x"));
    }
}

// The sequence of the text watermark: stroke and fill, then fill again, leaves the pen's colour
// only outside the glyph, half the pen wide.
TEST_F(PathTest, OutlineShowsOutsideTheGlyphsOnly) {
    const Box block = block_extent();
    ASSERT_GT(block.width(), 20);
    struct Case {
        int pen_width;
        int outside;  // pixels of pen colour beyond the glyph's edge
    } cases[] = {{6, 3}, {10, 5}, {2, 1}};
    for (const Case& c : cases) {
        Canvas canvas(160, 110, kWhite);
        ASSERT_TRUE(canvas.font(request(kTestFace, -60)));
        const Handle pen = CreatePen(PS_SOLID, c.pen_width, kRed);
        const Handle old_pen = SelectObject(canvas.dc(), pen);
        const Handle old_brush = SelectObject(canvas.dc(), brush_);
        const Handle dc = canvas.dc();
        ASSERT_TRUE(BeginPath(dc) && TextOut(dc, 20, 10, "\u2588") && EndPath(dc));
        ASSERT_TRUE(StrokeAndFillPath(dc));
        ASSERT_TRUE(BeginPath(dc) && TextOut(dc, 20, 10, "\u2588") && EndPath(dc));
        ASSERT_TRUE(FillPath(dc));
        const int my = (block.top + block.bottom) / 2, mx = (block.left + block.right) / 2;
        // Along the middle row: brush inside, pen just outside each edge, paper beyond.
        EXPECT_EQ(canvas.at(block.left + 1, my), kBlueRgb) << c.pen_width;
        EXPECT_EQ(canvas.at(block.right - 2, my), kBlueRgb) << c.pen_width;
        EXPECT_EQ(canvas.at(mx, block.top + 1), kBlueRgb) << c.pen_width;
        for (int d = 2; d < c.outside; ++d) {
            EXPECT_EQ(canvas.at(block.left - d, my), kRedRgb) << c.pen_width << " " << d;
            EXPECT_EQ(canvas.at(block.right - 1 + d, my), kRedRgb) << c.pen_width << " " << d;
            EXPECT_EQ(canvas.at(mx, block.bottom - 1 + d), kRedRgb) << c.pen_width << " " << d;
        }
        for (int d = c.outside + 2; d < c.outside + 6; ++d) {
            EXPECT_EQ(canvas.at(block.left - d, my), kWhite) << c.pen_width << " " << d;
            EXPECT_EQ(canvas.at(mx, block.top - d), kWhite) << c.pen_width << " " << d;
        }
        SelectObject(dc, old_pen);
        SelectObject(dc, old_brush);
        DeleteObject(pen);
    }
}

TEST_F(PathTest, NullBrushAndNullPenDrawNothing) {
    Canvas untouched(160, 110, kWhite);
    const Handle dc = canvas_.dc();
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    ASSERT_TRUE(record("Null"));
    EXPECT_TRUE(FillPath(dc));
    EXPECT_TRUE(same_pixels(canvas_, untouched));
    SelectObject(dc, GetStockObject(NULL_PEN));
    ASSERT_TRUE(record("Null"));
    EXPECT_TRUE(StrokeAndFillPath(dc));
    EXPECT_TRUE(same_pixels(canvas_, untouched));
    SelectObject(dc, brush_);
    SelectObject(dc, pen_);
}

// A pen of width 0 draws one pixel wide: half a pixel beyond the edge.
TEST_F(PathTest, ZeroWidthPenIsOnePixel) {
    const Box block = block_extent();
    const Handle dc = canvas_.dc();
    const Handle thin = CreatePen(PS_SOLID, 0, kRed);
    SelectObject(dc, thin);
    ASSERT_TRUE(record("\u2588"));
    ASSERT_TRUE(StrokeAndFillPath(dc));
    SelectObject(dc, pen_);
    DeleteObject(thin);
    const int my = (block.top + block.bottom) / 2;
    EXPECT_EQ(canvas_.at(block.left - 3, my), kWhite);
    // Within a pixel of the edge some red shows.
    bool red = false;
    for (int x = block.left - 2; x <= block.left; ++x)
        red |= ((canvas_.at(x, my) >> 16) & 0xFF) > 0xC0 && (canvas_.at(x, my) & 0xFF) < 0xC0;
    EXPECT_TRUE(red);
}

}  // namespace
}  // namespace text_test
