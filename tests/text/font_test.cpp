// Fonts and TextOut: face resolution, the size, width and escapement of the request, colour on
// every depth, background modes, clipping, fallback, styles, shaping and shared use.
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "text_fixture.hpp"

namespace text_test {
namespace {

class FontTest : public ::testing::Test {
protected:
    void SetUp() override { use_test_font(); }
};

TEST_F(FontTest, FaceNamesResolve) {
    const std::string long_name(300, 'Q');
    struct Case {
        std::string face;
        std::string file_part;  // "" : any installed face
    } cases[] = {
        {kTestFace, kTestFont},
        {"dejavu sans", kTestFont},  // ASCII case does not matter
        {"宋体", "uming"},           // the project's alias
        {"SimSun", "uming"},
        {"新細明體", "uming"},
        {"No Such Face 12345", ""},  // falls back to an installed face
        {long_name, ""},             // used whole, however long
        {"", ""},
    };
    for (const Case& c : cases) {
        Canvas canvas(8, 8);
        ASSERT_TRUE(canvas.font(request(c.face.c_str(), -20))) << c.face;
        const std::string file = font_file_of(canvas.font_handle());
        EXPECT_FALSE(file.empty()) << c.face;
        EXPECT_NE(file.find(c.file_part), std::string::npos) << c.face << " -> " << file;
    }
}

TEST_F(FontTest, SizesBeyondTheLimitAreRefused) {
    struct Case {
        std::int32_t height, width;
        bool made;
    } cases[] = {
        {-kMaxFontPixels, 0, true},
        {-kMaxFontPixels - 1, 0, false},
        {std::numeric_limits<std::int32_t>::min(), 0, false},
        {std::numeric_limits<std::int32_t>::max(), 0, false},
        {-20, kMaxFontPixels + 1, false},
        {-20, -kMaxFontPixels, true},
    };
    for (const Case& c : cases) {
        LogFont lf = request(kTestFace, c.height);
        lf.width = c.width;
        const Handle f = CreateFontIndirect(lf);
        EXPECT_EQ(f != 0, c.made) << c.height << " " << c.width;
        DeleteObject(f);
    }
}

// "H" stands on the baseline, which lies one cell ascent below the reference point.
TEST_F(FontTest, HeightAsksForEmOrCellSize) {
    struct Case {
        std::int32_t height;
        double em;  // pixels
    } cases[] = {
        {-100, 100},
        {-37, 37},
        {100, 100 * kUpem / (kAscent + kDescent)},
        {0, 16},  // the default: 12 points at 96 dots per inch
    };
    double h_per_em = 0;
    for (const Case& c : cases) {
        Canvas canvas(200, 200);
        ASSERT_TRUE(canvas.font(request(kTestFace, c.height)));
        ASSERT_TRUE(canvas.text(20, 30, "H"));
        const Box b = ink_box(canvas, 127);
        ASSERT_FALSE(b.empty()) << c.height;
        const double baseline = 30 + kAscent * c.em / kUpem;
        EXPECT_NEAR(b.bottom, baseline, 1.0) << c.height;
        // The letter's height is proportional to the em.
        if (h_per_em == 0) h_per_em = b.height() / c.em;
        EXPECT_NEAR(b.height() / c.em, h_per_em, 1.5 / c.em) << c.height;
    }
}

TEST_F(FontTest, WidthSetsTheAverageCharacterWidth) {
    const double em = 40, natural = kAverage * em / kUpem;
    FontState* base = nullptr;
    std::shared_ptr<FontState> keep[3];
    double advances[3];
    const std::int32_t widths[3] = {0, std::int32_t(std::lround(2 * natural)),
                                    -std::int32_t(std::lround(natural / 2))};
    for (int i = 0; i < 3; ++i) {
        LogFont lf = request(kTestFace, -std::int32_t(em));
        lf.width = widths[i];
        keep[i] = realize_font(lf);
        ASSERT_TRUE(keep[i]);
        TextShape shape;
        layout_text(*keep[i], "Average width", 0, 0, 1000, 100, shape);
        advances[i] = shape.advance;
        if (!base) base = keep[i].get();
    }
    EXPECT_NEAR(advances[1] / advances[0], std::lround(2 * natural) / natural, 0.01);
    EXPECT_NEAR(advances[2] / advances[0], std::lround(natural / 2) / natural, 0.01);
}

// The ink of a turned line is the ink of the straight one turned about the reference point
// (counter-clockwise as displayed).
TEST_F(FontTest, EscapementTurnsAboutTheReferencePoint) {
    const int rx = 200, ry = 200;
    Canvas straight(400, 400);
    ASSERT_TRUE(straight.font(request(kTestFace, -30)));
    straight.text(rx, ry, "HHHH");
    const Box b0 = ink_box(straight, 127);
    struct Case {
        std::int32_t escapement;
        int quarter_turns;
    } cases[] = {{900, 1}, {1800, 2}, {2700, 3}, {-900, 3}, {4500, 1}};
    for (const Case& c : cases) {
        Canvas turned(400, 400);
        LogFont lf = request(kTestFace, -30);
        lf.escapement = c.escapement;
        ASSERT_TRUE(turned.font(lf));
        turned.text(rx, ry, "HHHH");
        const Box b = ink_box(turned, 127);
        // Turn b0's corners: (dx, dy) -> (dy, -dx) per quarter turn, y down.
        int l = b0.left - rx, t = b0.top - ry, r = b0.right - rx, btm = b0.bottom - ry;
        for (int q = 0; q < c.quarter_turns; ++q) {
            const int nl = t, nt = -r, nr = btm, nb = -l;
            l = nl, t = nt, r = nr, btm = nb;
        }
        EXPECT_NEAR(b.left, rx + l, 1) << c.escapement;
        EXPECT_NEAR(b.top, ry + t, 1) << c.escapement;
        EXPECT_NEAR(b.right, rx + r, 1) << c.escapement;
        EXPECT_NEAR(b.bottom, ry + btm, 1) << c.escapement;
        EXPECT_NEAR(double(b.ink), double(b0.ink), 0.01 * double(b0.ink)) << c.escapement;
    }
    // Any other angle: the line leaves the reference point along its direction.
    Canvas slanted(400, 400);
    LogFont lf = request(kTestFace, -30);
    lf.escapement = 300;
    ASSERT_TRUE(slanted.font(lf));
    slanted.text(rx, ry, "HHHHHHHH");
    const Box b = ink_box(slanted, 127);
    EXPECT_GT(b.right - rx, 150);
    EXPECT_LT(b.top, ry - 60);  // rises to the right
    EXPECT_NEAR(double(b.right - rx) / (ry - b.top), std::tan(M_PI / 3), 0.3);
}

// U+2588 FULL BLOCK covers whole pixels: they take the text colour exactly (the nearest
// entry on colour-table depths); pixels away from the text keep their value.
TEST_F(FontTest, TextColourOnEveryDepth) {
    const std::vector<RGBQuad> palette = {
        {0, 0, 0, 0}, {255, 255, 255, 0}, {0x30, 0x20, 0xF0, 0}, {0x80, 0x80, 0x80, 0}};
    struct Case {
        int bits;
        std::vector<RGBQuad> palette;
        std::uint32_t colorref;  // 0x00BBGGRR
    } cases[] = {
        {24, {}, 0x3020F0},     {32, {}, 0x3020F0},
        {16, {}, 0x3020F0},     {8, palette, 0x3020F0},
        {8, palette, 0x2010E0},  // an entry, the nearest entry
        {4, palette, 0x3020F0}, {1, {palette[0], palette[1]}, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        // The colour as the layer paints it on this depth.
        Canvas filled(4, 4, 0, c.bits, c.palette);
        const Handle brush = CreateSolidBrush(c.colorref);
        FillRect(filled.dc(), 0, 0, 4, 4, brush);
        DeleteObject(brush);
        const std::uint32_t expect = filled.read32()[5];

        Canvas canvas(120, 80, 0, c.bits, c.palette);
        const std::vector<std::uint32_t> before = canvas.read32();
        ASSERT_TRUE(canvas.font(request(kTestFace, -60))) << c.bits;
        ASSERT_TRUE(canvas.text(10, 5, "\u2588", c.colorref)) << c.bits;
        const std::vector<std::uint32_t> after = canvas.read32();
        const Box block = [&] {
            Box b{120, 80, 0, 0, 0};
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 120; ++x)
                    if (after[y * 120 + x] != before[y * 120 + x]) {
                        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
                        b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
                    }
            return b;
        }();
        ASSERT_GT(block.width(), 20) << c.bits;
        ASSERT_GT(block.height(), 40) << c.bits;
        // Nothing changes beyond the character cell.
        TextShape shape;
        layout_text(*realize_font(request(kTestFace, -60)), "\u2588", 10, 5, 120, 80, shape);
        const double cell_bottom = 5 + 60 * (kAscent + kDescent) / kUpem;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                const bool inside =
                    x > block.left && x < block.right - 1 && y > block.top && y < block.bottom - 1;
                const bool outside =
                    x < 9 || x > 11 + shape.advance || y < 4 || y > cell_bottom + 1;
                if (inside) {
                    ASSERT_EQ(after[y * 120 + x], expect) << c.bits << " at " << x << "," << y;
                }
                if (outside) {
                    ASSERT_EQ(after[y * 120 + x], before[y * 120 + x]) << c.bits;
                }
            }
        // The block starts at the reference point's x and reaches above the baseline.
        EXPECT_NEAR(block.left, 10, 2) << c.bits;
    }
}

TEST_F(FontTest, OpaqueBackgroundFillsTheCell) {
    Canvas opaque(200, 80), transparent(200, 80);
    for (Canvas* c : {&opaque, &transparent}) ASSERT_TRUE(c->font(request(kTestFace, -40)));
    SetBkMode(opaque.dc(), OPAQUE);
    SetBkColor(opaque.dc(), 0x00FF00);
    TextShape shape;
    layout_text(*realize_font(request(kTestFace, -40)), "xx", 10, 10, 200, 80, shape);
    opaque.text(10, 10, "xx");
    transparent.text(10, 10, "xx");
    const int cell_bottom = int(10 + 40 * (kAscent + kDescent) / kUpem);
    // Above the glyphs but inside the cell: the background colour, or untouched.
    EXPECT_EQ(opaque.at(12, 12), 0x00FF00u);
    EXPECT_EQ(transparent.at(12, 12), 0xFFFFFFu);
    EXPECT_EQ(opaque.at(int(10 + shape.advance) - 2, 12), 0x00FF00u);
    EXPECT_EQ(opaque.at(12, cell_bottom - 2), 0x00FF00u);
    // Outside the cell nothing changes.
    EXPECT_EQ(opaque.at(int(10 + shape.advance) + 2, 20), 0xFFFFFFu);
    EXPECT_EQ(opaque.at(20, cell_bottom + 2), 0xFFFFFFu);
    EXPECT_EQ(opaque.at(20, 8), 0xFFFFFFu);
}

TEST_F(FontTest, EmptyTextDrawsNothing) {
    Canvas canvas(60, 40), untouched(60, 40);
    ASSERT_TRUE(canvas.font(request(kTestFace, -20)));
    SetBkMode(canvas.dc(), OPAQUE);
    SetBkColor(canvas.dc(), 0x00FF00);
    EXPECT_TRUE(canvas.text(5, 5, ""));
    EXPECT_TRUE(same_pixels(canvas, untouched));
}

// Text reaching past the bitmap's edges draws the part inside, the pixels of a bitmap where the
// whole text fits; text far away draws nothing and fails nothing.
TEST_F(FontTest, ClipsToTheBitmap) {
    constexpr int kPad = 100;
    const std::string text = "Clip 水印";
    struct Case {
        int x, y;
    } cases[] = {{-25, -15}, {40, 50}, {-60, 30}, {70, -20}, {-5, 55}};
    for (const Case& c : cases) {
        Canvas small(100, 70), large(100 + 2 * kPad, 70 + 2 * kPad);
        ASSERT_TRUE(small.font(request(kTestFace, -30)));
        ASSERT_TRUE(large.font(request(kTestFace, -30)));
        ASSERT_TRUE(small.text(c.x, c.y, text));
        ASSERT_TRUE(large.text(c.x + kPad, c.y + kPad, text));
        int changed = 0;
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 100; ++x) {
                ASSERT_EQ(small.at(x, y), large.at(x + kPad, y + kPad))
                    << c.x << "," << c.y << " at " << x << "," << y;
                changed += small.at(x, y) != 0xFFFFFF;
            }
        EXPECT_GT(changed, 0) << c.x << "," << c.y;
    }
    const std::int32_t far = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t esc : {0, 900, 450}) {
        Canvas canvas(100, 70), untouched(100, 70);
        LogFont lf = request(kTestFace, -kMaxFontPixels);
        lf.escapement = esc;
        ASSERT_TRUE(canvas.font(lf));
        for (auto [x, y] : {std::pair{far, far}, {-far - 1, 0}, {0, -far - 1}, {-far - 1, far}})
            EXPECT_TRUE(canvas.text(x, y, text));
        EXPECT_TRUE(same_pixels(canvas, untouched)) << esc;
    }
}

TEST_F(FontTest, MalformedUtf8DrawsReplacementCharacters) {
    struct Case {
        std::string bad, good;
    } cases[] = {
        {"A\xFF"
         "B",
         "A\uFFFDB"},
        {"A\xE6\xB0", "A\uFFFD"},  // cut short
        {"A\xC0\xAF"
         "B",
         "A\uFFFD\uFFFDB"},  // overlong
        {"A\xED\xA0\x80"
         "B",
         "A\uFFFDB"},  // a surrogate
    };
    for (const Case& c : cases) {
        Canvas bad(200, 50), good(200, 50);
        ASSERT_TRUE(bad.font(request(kTestFace, -20)));
        ASSERT_TRUE(good.font(request(kTestFace, -20)));
        bad.text(5, 5, c.bad);
        good.text(5, 5, c.good);
        EXPECT_TRUE(same_pixels(bad, good)) << c.good;
    }
}

// Chinese in a Latin face is drawn by the face fontconfig finds for it: the same outlines as
// in that face itself (moved only by the two faces' different ascents), not missing-glyph
// boxes; the pixels carry as much ink.
TEST_F(FontTest, MissingCharactersFallBackPerCharacter) {
    const std::string text = "水印文字";
    const auto mixed_font = realize_font(request(kTestFace, -40));
    const auto known_font = realize_font(request("AR PL UMing CN", -40));
    ASSERT_TRUE(mixed_font && known_font);
    TextShape mixed, known, boxes;
    layout_text(*mixed_font, text, 10, 5, 300, 60, mixed);
    layout_text(*known_font, text, 10, 5, 300, 60, known);
    layout_text(*mixed_font, "\U0010FFFD\U0010FFFD\U0010FFFD\U0010FFFD", 10, 5, 300, 60, boxes);
    ASSERT_EQ(mixed.glyphs.size(), 4u);
    ASSERT_EQ(known.glyphs.size(), 4u);
    const FT_Pos dy = mixed.glyphs[0].points[0].y - known.glyphs[0].points[0].y;
    for (std::size_t g = 0; g < 4; ++g) {
        const Outline &m = mixed.glyphs[g], &k = known.glyphs[g];
        ASSERT_EQ(m.points.size(), k.points.size()) << g;
        EXPECT_NE(m.points.size(), boxes.glyphs[g].points.size()) << g;
        for (std::size_t i = 0; i < m.points.size(); ++i) {
            EXPECT_EQ(m.points[i].x, k.points[i].x) << g << " " << i;
            EXPECT_NEAR(m.points[i].y - k.points[i].y, dy, 1) << g << " " << i;
        }
    }
    Canvas mixed_c(300, 60), known_c(300, 60);
    ASSERT_TRUE(mixed_c.font(request(kTestFace, -40)));
    ASSERT_TRUE(known_c.font(request("AR PL UMing CN", -40)));
    mixed_c.text(10, 5, text);
    known_c.text(10, 5, text);
    const Box m = ink_box(mixed_c), k = ink_box(known_c);
    EXPECT_NEAR(double(m.ink), double(k.ink), 0.02 * double(k.ink));
    EXPECT_NEAR(m.width(), k.width(), 1);
    EXPECT_EQ(font_file_for(mixed_c.font_handle(), U'A'), kTestFont);
    EXPECT_NE(font_file_for(mixed_c.font_handle(), U'水').find("uming"), std::string::npos);
    EXPECT_EQ(font_file_for(mixed_c.font_handle(), U'\U0010FFFD'), "");

    // Latin and Chinese in one line: the Chinese part follows the Latin one.
    Canvas line(400, 60), latin(400, 60);
    ASSERT_TRUE(line.font(request(kTestFace, -40)));
    ASSERT_TRUE(latin.font(request(kTestFace, -40)));
    line.text(10, 5, "Tavrine 水印");
    latin.text(10, 5, "Tavrine ");
    EXPECT_GT(ink_box(line).right, ink_box(latin).right + 60);
}

TEST_F(FontTest, StylesTakeEffect) {
    const std::string text = "Style ili";
    Canvas plain_c(400, 80);
    ASSERT_TRUE(plain_c.font(request(kTestFace, -40)));
    plain_c.text(10, 10, text);
    const Box plain = ink_box(plain_c);
    const double baseline = 10 + 40 * kAscent / kUpem;
    // A row among [y0, y1) inked from the text's first pixel to its last.
    auto has_line = [&](const Canvas& c, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            int x = plain.left + 1;
            while (x < plain.right - 1 && c.ink(x, y) > 64) ++x;
            if (x == plain.right - 1) return true;
        }
        return false;
    };

    struct Case {
        const char* name;
        void (*set)(LogFont&);
        std::function<void(const Canvas&, const Box&)> check;
    } cases[] = {
        {"bold", [](LogFont& lf) { lf.weight = 700; },
         [&](const Canvas&, const Box& b) { EXPECT_GT(double(b.ink), 1.2 * double(plain.ink)); }},
        {"semibold is bold", [](LogFont& lf) { lf.weight = 600; },
         [&](const Canvas&, const Box& b) { EXPECT_GT(double(b.ink), 1.2 * double(plain.ink)); }},
        {"normal weight", [](LogFont& lf) { lf.weight = 400; },
         [&](const Canvas&, const Box& b) { EXPECT_EQ(b.ink, plain.ink); }},
        {"italic", [](LogFont& lf) { lf.italic = 1; },
         [&](const Canvas& c, const Box&) {
             // The ink leans right: at the x-height it lies further right than at the foot.
             auto lean = [&](const Canvas& k) {
                 auto mean_x = [&](int y) {
                     double sum = 0, n = 0;
                     for (int x = 0; x < 400; ++x) sum += x * k.ink(x, y), n += k.ink(x, y);
                     return n > 0 ? sum / n : 0.0;
                 };
                 return mean_x(int(baseline) - 18) - mean_x(int(baseline) - 2);
             };
             EXPECT_GT(lean(c) - lean(plain_c), 2.5);
         }},
        {"underline", [](LogFont& lf) { lf.underline = 1; },
         [&](const Canvas& c, const Box&) {
             // One unbroken line just under the baseline, the space included.
             EXPECT_TRUE(has_line(c, int(baseline), int(baseline) + 4));
             EXPECT_FALSE(has_line(plain_c, int(baseline), int(baseline) + 4));
         }},
        {"strike-out", [](LogFont& lf) { lf.strike_out = 1; },
         [&](const Canvas& c, const Box&) {
             // One unbroken line above the baseline, at about half the x-height.
             const int x_height = int(40 * 1120 / kUpem);
             EXPECT_TRUE(has_line(c, int(baseline) - x_height, int(baseline) - 2));
             EXPECT_FALSE(has_line(plain_c, int(baseline) - x_height, int(baseline) - 2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(400, 80);
        LogFont lf = request(kTestFace, -40);
        c.set(lf);
        ASSERT_TRUE(canvas.font(lf));
        canvas.text(10, 10, text);
        c.check(canvas, ink_box(canvas));
    }
}

TEST_F(FontTest, ShapingAppliesKerning) {
    auto font = realize_font(request(kTestFace, -100));
    ASSERT_TRUE(font);
    auto advance = [&](const char* s) {
        TextShape shape;
        layout_text(*font, s, 0, 0, 1000, 1000, shape);
        return shape.advance;
    };
    EXPECT_LT(advance("AV"), advance("A") + advance("V") - 2);
    EXPECT_NEAR(advance("HH"), 2 * advance("H"), 1e-9);
}

// One font drawn from many threads at once (the command runs one object per thread), the
// threads realising it and its fallback faces first: every thread's pixels equal those drawn
// alone afterwards.
TEST_F(FontTest, OneFontDrawsOnManyThreads) {
    const std::string text = "Threads 水印 \u00E9\u0301 \u0416";
    LogFont lf = request(kTestFace, -27);
    lf.escapement = 150;
    constexpr int kThreads = 8, kRounds = 20;
    std::vector<std::unique_ptr<Canvas>> drawn(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto c = std::make_unique<Canvas>(300, 120);
                if (c->font(lf)) c->text(10, 60, text);
                drawn[std::size_t(t * kRounds + round)] = std::move(c);
            }
        });
    for (auto& th : threads) th.join();
    Canvas alone(300, 120);
    ASSERT_TRUE(alone.font(lf));
    alone.text(10, 60, text);
    ASSERT_GT(ink_box(alone).width(), 100);
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_TRUE(same_pixels(*drawn[i], alone)) << i;
}

}  // namespace
}  // namespace text_test
