// AddTxtMark on the object's canvas: the shade passes (offsets, opacities, blur), the text
// opacity, the outline, the font properties and the failures.
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "effects/effects.hpp"
#include "component/resize_state.hpp"
#include "text_fixture.hpp"

namespace text_test {
namespace {

namespace fs = std::filesystem;
using tavrine::Resize;

// A 160-pixel row of 24-bit pixels takes 480 bytes, already a multiple of four, so at this width
// bmp_file adds no row padding.
constexpr int kW = 160, kH = 90;
// Reference point shared by the marks and the oracle. AddTxtMark takes top before left, whereas
// Canvas::text takes x before y, so the pair swaps places between the two calls.
constexpr std::int32_t kLeft = 30, kTop = 20;

// A 24-bit BMP file of the pixels f(x, y) (0x00RRGGBB).
tavrine::Bytes bmp_file(int w, int h, const std::function<std::uint32_t(int, int)>& f) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // stride of 16.
    const std::uint32_t stride = std::uint32_t(w * 3 + 3) & ~3u;
    // 54 bytes are the 14-byte file header plus the 40-byte info header; at 160 x 90 the file is
    // 54 + 480 * 90 = 43254 bytes.
    const std::uint32_t size = 54 + stride * std::uint32_t(h);
    tavrine::Bytes b(size, 0);
    // Writes little-endian byte by byte, so neither the host's byte order nor the alignment of the
    // odd header offsets matters.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    // Offset of the first pixel row, directly after both headers, since 24-bit pixels need no
    // colour table.
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h));
    // One plane and 24 bits per pixel. Both fields are 16 bits wide, but the values fit the low
    // byte and the buffer starts zeroed.
    b[26] = 1, b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = f(x, y);
            // A positive height means the file stores the bottom row first, so picture row y goes
            // to file row h - 1 - y.
            std::uint8_t* p = &b[54 + std::size_t(h - 1 - y) * stride + std::size_t(x) * 3];
            p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16);
        }
    return b;
}

// A flat background, for tests that look for exact colours or compare with a canvas filled with
// 0x808080.
std::uint32_t grey(int, int) { return 0x808080; }
// Differs at every position, so a misplaced pixel shows.
std::uint32_t varied(int x, int y) {
    // 37 and 53 are odd, so x * 37 and y * 53 do not repeat modulo 256 within 160 columns and 90
    // rows: red identifies the column and green the row. Blue stays between 0x40 and 0x7F.
    return std::uint32_t((x * 37) & 0xFF) << 16 | std::uint32_t((y * 53) & 0xFF) << 8 |
           std::uint32_t(0x40 + ((x * 7 + y * 11) & 0x3F));
}

// 24-bit pixels of a surface's bitmap, 0x00RRGGBB, top row first.
std::vector<std::uint32_t> pixels_of(Handle dc) {
    const auto b = selected_bitmap(dc);
    std::vector<std::uint32_t> v;
    // Without a bitmap, or at another depth, the result is empty, which cannot equal a full
    // picture in the comparisons.
    if (!b || b->bit_count != 24) return v;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x) {
            const std::uint8_t* p = b->row(y) + 3 * x;
            v.push_back(std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
        }
    return v;
}

// Gives each test its own output directory and builds Resize objects whose source is set in
// memory. The tests call AddTxtMark and then read the object's CanvasDC, so they compare exact
// pixels and not the lossy JPEG that is written.
class TextMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_test_font();
        // Process id and test name together keep tests that run at the same time in separate
        // processes out of each other's directory, which matters because target() has a fixed file
        // name.
        dir_ = fs::temp_directory_path() /
               ("tavrine_text_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A Resize with a loaded source and the committed test face at 40 pixels.
    std::unique_ptr<Resize> make(const std::function<std::uint32_t(int, int)>& f = grey) {
        auto r = std::make_unique<Resize>();
        const auto file = bmp_file(kW, kH, f);
        // The encoded file goes straight into the object's state, so no source file lands in dir_
        // and FailuresWriteNothing can expect that directory to be empty.
        state_of(*r).SourceBytes.assign(file.begin(), file.end());
        r->TxtMarkFont(kTestFace);
        r->TxtMarkHeight(10);  // -4 x 10 = 40 pixels
        return r;
    }
    std::string target() const { return (dir_ / "out.jpg").string(); }

    fs::path dir_;
};

// The composite built from the steps as they are described, with the offsets and opacities
// written out: the oracle for the passes.
struct Pass {
    // Shift in pixels from the reference point (kLeft, kTop); positive values go right and down.
    int dx, dy;
    // Blend weight of this pass, 255 being full strength.
    std::uint8_t opacity;
};

std::vector<std::uint32_t> expected_composite(const std::function<std::uint32_t(int, int)>& src,
                                              const LogFont& lf, const std::string& text,
                                              std::uint32_t color, std::uint32_t shade,
                                              const std::vector<Pass>& passes,
                                              std::uint8_t text_opacity) {
    // Three surfaces: canvas keeps the bare picture until the last step, working collects shade
    // and text over a copy of it, and shadow holds one shade pass at a time.
    Canvas canvas(kW, kH), working(kW, kH), shadow(kW, kH);
    canvas.paint(src);
    working.paint(src);
    // Shade and text must use the same font, or their glyphs would differ by more than the pass
    // offset.
    EXPECT_TRUE(working.font(lf));
    EXPECT_TRUE(shadow.font(lf));
    for (const Pass& p : passes) {
        // Black is the colour the blend below leaves out, so clearing to it makes everything but
        // the glyphs transparent. Without the clearing, the previous pass would still show at its
        // old offset.
        shadow.paint([](int, int) { return 0u; });
        shadow.text(kLeft + p.dx, kTop + p.dy, text, shade);
        tavrine::mEffect::AlphaBlendTransparent(working.dc(), 0, 0, kW, kH, shadow.dc(), 0, 0,
                                                p.opacity, 0u);
    }
    // Drawn after all the passes, so the text covers the shade where they overlap.
    working.text(kLeft, kTop, text, color);
    // Text opacity applies to the finished composite, shade included. No key colour is given here,
    // because working is a full picture in which black pixels count too.
    tavrine::mEffect::AlphaBlendTransparent(canvas.dc(), 0, 0, kW, kH, working.dc(), 0, 0,
                                            text_opacity, std::nullopt);
    return pixels_of(canvas.dc());
}

// Each row lists the passes in drawing order, farthest first. With blur n there are n + 1 passes,
// shifted by n down to 0 pixels on both axes from the base offset. Distance 5 at 45 degrees gives
// 3.54, rounded to 4, so blur 2 draws at 6, 5 and 4. The opacities grow by a whole-percent share:
// 100 / 3 rounds to 33, and 33, 66 and 99 percent times 2.55 give 84, 168 and 252. For blur 5 the
// share is 17, so the sixth pass would reach 102 percent and is held at 255. For blur 199 the
// share of 0.5 rounds to 0.
TEST_F(TextMarkTest, ShadePassesLieAtTheirOffsetsWithTheirOpacities) {
    struct Case {
        const char* name;
        std::int32_t opacity, angle, distance, blur;
        std::vector<Pass> passes;
    } cases[] = {
        {"defaults: under the text", 100, 45, 0, 0, {{0, 0, 255}}},
        {"distance 5 at 45: 4 right, 4 down", 100, 45, 5, 0, {{4, 4, 255}}},
        {"blur 2", 100, 45, 5, 2, {{6, 6, 84}, {5, 5, 168}, {4, 4, 252}}},
        {"angle 90: straight down", 100, 90, 4, 0, {{0, 4, 255}}},
        {"angle 180: left", 100, 180, 5, 0, {{-5, 0, 255}}},
        {"blur 5: the last pass clamped",
         100,
         0,
         3,
         5,
         {{8, 5, 43}, {7, 4, 87}, {6, 3, 130}, {5, 2, 173}, {4, 1, 217}, {3, 0, 255}}},
        {"shade opacity 101 clamped", 101, 45, 3, 0, {{2, 2, 255}}},
        {"shade opacity 50", 50, 45, 3, 0, {{2, 2, 128}}},  // 127.5 to even
        {"blur -1: no shade", 100, 45, 5, -1, {}},
        {"blur 199: every pass at 0", 100, 45, 5, 199, {}},
    };
    // Mixes Latin letters with a CJK character, so multi-byte UTF-8 text goes through both drawing
    // paths.
    const std::string text = "Shade 水";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = make(varied);
        ASSERT_EQ(r->AddTxtMark(target(), text, 0x3020F0, kTop, kLeft, 100, 0x00C000, c.opacity,
                                c.angle, c.distance, c.blur),
                  1)
            << r->ErrorInfo();
        EXPECT_TRUE(fs::exists(target()));
        // The -40 must agree with the height of 10 set in make(), which is multiplied by -4.
        const auto expected = expected_composite(varied, request(kTestFace, -40), text, 0x3020F0,
                                                 0x00C000, c.passes, 255);
        EXPECT_EQ(pixels_of(state_of(*r).CanvasDC), expected);
    }
}

TEST_F(TextMarkTest, BlackShadeIsDrawnNearlyBlack) {
    auto r = make(varied);
    ASSERT_EQ(r->AddTxtMark(target(), "Key", 0xFFFFFF, kTop, kLeft, 100, 0, 100, 45, 5, 0), 1)
        << r->ErrorInfo();
    // The shade was passed as 0 but is expected as 0x010101. True black equals the key colour of
    // the shade blend, so a shade in it would vanish.
    const auto expected = expected_composite(varied, request(kTestFace, -40), "Key", 0xFFFFFF,
                                             0x010101, {{4, 4, 255}}, 255);
    EXPECT_EQ(pixels_of(state_of(*r).CanvasDC), expected);
}

TEST_F(TextMarkTest, TextOpacityLaysTheWholeOverThePicture) {
    for (std::int32_t o : {10, 30, 50, 70, 90}) {
        auto r = make(varied);
        ASSERT_EQ(
            r->AddTxtMark(target(), "Opacity", 0x3020F0, kTop, kLeft, o, 0x00C000, 100, 45, 3, 0),
            1)
            << r->ErrorInfo();
        // Percent to a byte with nearbyint, which in the default rounding mode takes halves to the
        // even neighbour: 30 percent is 76.5 and becomes 76.
        const std::uint8_t text_opacity = std::uint8_t(std::nearbyint(o * 2.55));
        const auto expected = expected_composite(varied, request(kTestFace, -40), "Opacity",
                                                 0x3020F0, 0x00C000, {{2, 2, 255}}, text_opacity);
        EXPECT_EQ(pixels_of(state_of(*r).CanvasDC), expected) << o;
    }
}

// Cases that leave the picture as it was: the canvas holds the source's pixels exactly.
TEST_F(TextMarkTest, NothingToDrawLeavesThePicture) {
    // The temporary Canvas lives until the end of this full expression, so its DC is still valid
    // while pixels_of copies the pixels out.
    const auto source = pixels_of(Canvas(kW, kH).paint(varied).dc());
    struct Case {
        const char* name;
        std::string text;
        std::int32_t text_opacity, left, top;
    } cases[] = {
        {"opacity 0", "Hidden 水", 0, kLeft, kTop},
        {"empty text", "", 100, kLeft, kTop},
        {"far outside", "Away", 100, 100000, -100000},
    };
    for (const Case& c : cases) {
        auto r = make(varied);
        // These cases must still return 1: having nothing visible to draw counts as success, not
        // as an error. Shade opacity is 100 throughout, so the shade has to stay off the picture
        // as well.
        ASSERT_EQ(r->AddTxtMark(target(), c.text, 0x3020F0, c.top, c.left, c.text_opacity, 0x00C000,
                                100, 45, 5, 2),
                  1)
            << c.name << ": " << r->ErrorInfo();
        EXPECT_EQ(pixels_of(state_of(*r).CanvasDC), source) << c.name;
    }
}

// Changed pixels lie in the text's cell (and its shade) at the reference point; MarkRotate
// turns that extent about the point.
TEST_F(TextMarkTest, TextChangesPixelsNearItsReferencePointOnly) {
    const auto source = pixels_of(Canvas(kW, kH).paint(varied).dc());
    auto changed_box = [&](const std::vector<std::uint32_t>& px) {
        // Starts inside out, so the first differing pixel sets all four edges. If nothing differs
        // the width stays negative, and the lower bound on s.width() fails.
        Box b{kW, kH, 0, 0, 0};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (px[std::size_t(y * kW + x)] != source[std::size_t(y * kW + x)]) {
                    b.left = std::min(b.left, x), b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
                }
        return b;
    };
    // Line height at 24 pixels, rounded up: 24 * (1901 + 483) / 2048 = 27.94, giving 28.
    const int cell = int(24 * (kAscent + kDescent) / kUpem) + 1;

    auto straight = make(varied);
    straight->TxtMarkHeight(6);  // 24 pixels
    ASSERT_EQ(straight->AddTxtMark(target(), "Near", 0x3020F0, kTop, kLeft), 1);
    const Box s = changed_box(pixels_of(state_of(*straight).CanvasDC));
    EXPECT_GE(s.left, kLeft);
    EXPECT_GE(s.top, kTop);
    EXPECT_LE(s.bottom, kTop + cell);
    EXPECT_LE(s.right, kLeft + 60);
    EXPECT_GT(s.width(), 40);

    // Upward from the reference point: the line's length is now its height.
    auto turned = make(varied);
    turned->TxtMarkHeight(6);
    turned->MarkRotate(90);
    // Starts at row 80 of 90, because the turned line runs upward; it is more than 40 pixels long
    // and would be cut off at the top edge if it started at kTop.
    ASSERT_EQ(turned->AddTxtMark(target(), "Near", 0x3020F0, 80, kLeft), 1);
    const Box t = changed_box(pixels_of(state_of(*turned).CanvasDC));
    // A quarter turn swaps the two extents; one pixel of slack allows for glyph edges falling
    // differently on the grid.
    EXPECT_NEAR(t.height(), s.width(), 1);
    EXPECT_NEAR(t.width(), s.height(), 1);
    EXPECT_LE(t.bottom, 80 + 1);
    // The turn is counter-clockwise, so what lay below the reference point now lies to its right,
    // within one line height.
    EXPECT_GE(t.left, kLeft);
    EXPECT_LE(t.right, kLeft + cell);
}

// Outline: the pen's colour shows just outside the glyphs, the text colour inside.
TEST_F(TextMarkTest, OutlineShowsOutsideTheGlyphs) {
    auto r = make(grey);
    r->TxtMarkOutlineVisible(tavrine::kTrue);
    // Colours are passed as 0x00BBGGRR, while the pixels are read back as 0x00RRGGBB, hence
    // 0xFF0000 in the checks below.
    r->TxtMarkOutlineColor(0x0000FF);  // red
    r->TxtMarkOutlineWidth(6);
    // The full block character has straight edges that are easy to sample; shade opacity 0 keeps
    // the shade out of the samples.
    ASSERT_EQ(r->AddTxtMark(target(), "\u2588", 0xFFFFFF, kTop, kLeft, 100, 0, 0), 1)
        << r->ErrorInfo();
    const auto px = pixels_of(state_of(*r).CanvasDC);
    auto at = [&](int x, int y) { return px[std::size_t(y * kW + x)]; };
    // The block: white inside, red in a band about 3 pixels wide around it, grey beyond.
    Canvas plain(kW, kH);
    ASSERT_TRUE(plain.font(request(kTestFace, -40)));
    plain.text(kLeft, kTop, "\u2588");
    // Threshold 254 counts only fully covered pixels, so a partly covered edge does not widen the
    // box.
    const Box block = ink_box(plain, 254);
    const int my = (block.top + block.bottom) / 2;
    // The 6-pixel pen is centred on the edge and reaches about 3 pixels inward too. Text colour at
    // the third pixel inside shows that the fill is laid over the stroke.
    EXPECT_EQ(at(block.left + 2, my), 0xFFFFFFu);
    EXPECT_EQ(at(block.right - 3, my), 0xFFFFFFu);
    EXPECT_EQ(at(block.left - 2, my), 0xFF0000u);
    // right is excluded from the box, so right + 1 is the second pixel outside, mirroring left -
    // 2.
    EXPECT_EQ(at(block.right + 1, my), 0xFF0000u);
    EXPECT_EQ(at(block.left - 6, my), 0x808080u);
    EXPECT_EQ(at(block.right + 5, my), 0x808080u);
}

TEST_F(TextMarkTest, WhiteTextShows) {
    auto r = make([](int, int) { return 0x202020u; });
    ASSERT_EQ(r->AddTxtMark(target(), "White", 0xFFFFFF, kTop, kLeft, 100, 0, 0), 1);
    int white = 0;
    // Counts pure white only; partly covered glyph edges blend with the dark background and are
    // left out.
    for (std::uint32_t p : pixels_of(state_of(*r).CanvasDC)) white += p == 0xFFFFFF;
    EXPECT_GT(white, 100);
}

// Each font property changes the drawing, and the request follows TxtMarkHeight and Width.
TEST_F(TextMarkTest, FontPropertiesTakeEffect) {
    // Draws with one property changed. Shade opacity is 0 and the text opaque, so the result can
    // be compared with plain text on a grey canvas.
    auto draw = [&](const std::function<void(Resize&)>& set) {
        auto r = make(grey);
        set(*r);
        EXPECT_EQ(r->AddTxtMark(target(), "Props", 0x000000, kTop, 10, 100, 0, 0), 1)
            << r->ErrorInfo();
        return pixels_of(state_of(*r).CanvasDC);
    };
    const auto plain = draw([](Resize&) {});
    struct Case {
        const char* name;
        std::function<void(Resize&)> set;
        // When empty, the case only has to differ from the plain drawing.
        std::optional<LogFont> same_as;  // the request it must equal, when known
    } cases[] = {
        {"bold", [](Resize& r) { r.TxtMarkBond(tavrine::kTrue); }, {}},
        {"italic", [](Resize& r) { r.TxtMarkItalic(tavrine::kTrue); }, {}},
        {"underline", [](Resize& r) { r.TxtMarkUnderline(tavrine::kTrue); }, {}},
        {"strike-out", [](Resize& r) { r.TxtMarkStrikethrough(tavrine::kTrue); }, {}},
        {"height 7", [](Resize& r) { r.TxtMarkHeight(7); }, request(kTestFace, -28)},
        {"width 5", [](Resize& r) { r.TxtMarkWidth(5); },
         [] {
             LogFont lf = request(kTestFace, -40);
             // Width is scaled like height: 5 * -4 = -20.
             lf.width = -20;
             return lf;
         }()},
        {"rotate 30", [](Resize& r) { r.MarkRotate(30); },
         [] {
             LogFont lf = request(kTestFace, -40);
             // LogFont counts the escapement in tenths of a degree, so 30 degrees become 300.
             lf.escapement = 300;
             return lf;
         }()},
    };
    for (const Case& c : cases) {
        const auto px = draw(c.set);
        // Guards against a setter that is ignored; the reference comparison below then checks the
        // exact font request.
        EXPECT_NE(px, plain) << c.name;
        if (c.same_as) {
            Canvas ref(kW, kH, 0x808080);
            ASSERT_TRUE(ref.font(*c.same_as));
            // Position, text and colour have to match those in draw, or the pictures would differ
            // for reasons other than the font.
            ref.text(10, kTop, "Props", 0);
            EXPECT_EQ(px, pixels_of(ref.dc())) << c.name;
        }
    }
    // Zero and negative sizes and turns: the defaults.
    const auto defaults = draw([](Resize& r) { r.TxtMarkHeight(0); });
    EXPECT_EQ(draw([](Resize& r) {
                  r.TxtMarkHeight(-3);
                  r.MarkRotate(-90);
                  r.TxtMarkWidth(-2);
              }),
              defaults);
}

TEST_F(TextMarkTest, EmptyFaceBecomesSongTi) {
    auto r = make(grey);
    r->TxtMarkFont("");
    ASSERT_EQ(r->AddTxtMark(target(), "宋体", 0, kTop, kLeft), 1) << r->ErrorInfo();
    // The replacement name is stored back in the object's state, so it is checked there rather
    // than through the drawn glyphs.
    EXPECT_EQ(state_of(*r).TxtMarkFont, "宋体");
}

// The numeric limits follow from the scaling. Blur 32767 needs 32768 passes, one more than a
// signed 16-bit count holds; height 1 << 30 times -4 and a turn of 1 << 30 times 10 both leave the
// 32-bit range. Height 5000 scales to 20000, which fits 32 bits but fails as a font, with a
// different error number. Text opacity 101 is refused here, although shade opacity 101 is clamped.
TEST_F(TextMarkTest, FailuresWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Resize&)> set;
        std::int32_t text_opacity, shade_opacity, blur;
        std::string error_prefix;
    } cases[] = {
        {"text opacity 101", [](Resize&) {}, 101, 100, 0, "6:"},
        {"text opacity -1", [](Resize&) {}, -1, 100, 0, "6:"},
        {"negative shade opacity", [](Resize&) {}, 100, -10, 0, "6:"},
        {"blur beyond a 16-bit count", [](Resize&) {}, 100, 100, 32767, "6:"},
        {"height beyond 32 bits", [](Resize& r) { r.TxtMarkHeight(1 << 30); }, 100, 100, 0, "6:"},
        {"height beyond the font limit", [](Resize& r) { r.TxtMarkHeight(5000); }, 100, 100, 0,
         "5:"},
        {"turn beyond 32 bits", [](Resize& r) { r.MarkRotate(1 << 30); }, 100, 100, 0, "6:"},
        {"no source", [](Resize& r) { state_of(r).SourceBytes.clear(); }, 100, 100, 0,
         tavrine::kBadSourceMessage},
        {"not a picture",
         [](Resize& r) {
             state_of(r).SourceBytes = {'n', 'o', 'p', 'e'};
         },
         100, 100, 0, tavrine::kBadSourceMessage},
    };
    for (const Case& c : cases) {
        auto r = make(grey);
        c.set(*r);
        EXPECT_EQ(r->AddTxtMark(target(), "Fail", 0, kTop, kLeft, c.text_opacity, 0,
                                c.shade_opacity, 45, 0, c.blur),
                  0)
            << c.name;
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(r->ErrorInfo().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r->ErrorInfo();
        EXPECT_FALSE(fs::exists(target())) << c.name;
        // Counts every entry in the directory, so a leftover under another name would fail the
        // test too.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0)
            << c.name;
    }
    // After Free the object has no surfaces to draw on.
    auto r = make(grey);
    r->Free();
    EXPECT_EQ(r->AddTxtMark(target(), "Fail", 0, kTop, kLeft), 0);
    EXPECT_EQ(r->ErrorInfo().rfind("91:", 0), 0u) << r->ErrorInfo();
}

}  // namespace
}  // namespace text_test
