// Resize's state, failure convention and the size arithmetic of the output steps.
#include "tavrine/resize.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "component/output_steps.hpp"
#include "tavrine/services.hpp"

using namespace tavrine;
namespace fs = std::filesystem;

namespace {

// The handler captures this and appends each notice's text to notices, so a test can compare
// exactly what was reported. That makes the order of teardown matter: the handler has to be
// replaced before the fixture is destroyed.
class ResizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_notice_handler([this](const std::string& t) { notices.push_back(t); });
    }
    // An empty function replaces the handler that points into this fixture; left in place, a
    // notice raised later would write to a destroyed vector.
    void TearDown() override { set_notice_handler({}); }
    std::vector<std::string> notices;
};

TEST_F(ResizeTest, ANewObjectHoldsTheDocumentedState) {
    Resize r;
    const ResizeState& s = state_of(r);
    EXPECT_EQ(r.ErrorInfo(), "");
    EXPECT_NE(s.SourceDC, 0u);
    EXPECT_EQ(s.CanvasDC, 0u);
    EXPECT_EQ(s.Quality, 0);
    EXPECT_EQ(s.TxtMarkBond, kFalse);
    EXPECT_TRUE(s.SourceBytes.empty());
    EXPECT_EQ(s.Encoder, nullptr);
    const std::string c = r.CopyRight();
    // rfind with position 0 can only match at the very start, so a result of 0 means the text
    // begins with this line.
    EXPECT_EQ(c.rfind("Tavrine v4.0\r\n", 0), 0u);
    EXPECT_EQ(c.substr(c.size() - 2), "\r\n");
    // One newline ends the version line and the other is the final one checked above, so the text
    // is exactly two lines.
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 2);
}

TEST_F(ResizeTest, FailuresAreRecordedByKindAndSuccessNeverClearsThem) {
    Resize r;
    // Captureless lambdas convert to plain function pointers, so each row can carry its own throw.
    const struct {
        void (*raise)();
        const char* text;
    } cases[] = {
        {[] { throw Error(1, "Invalid Sampling Value"); }, "1:Invalid Sampling Value"},
        {[] { throw FixedFailure{kBadMarkMessage}; }, kBadMarkMessage},
        {[] { throw std::bad_alloc(); }, "7:Out of memory"},
        {[] { throw std::runtime_error("odd"); }, "51:Internal error: odd"},
    };
    for (const auto& c : cases) {
        // The raise always throws, so the 1 is never returned; it only gives the lambda its int
        // type. The -7 differs from any value the body gives, which shows that the result came
        // from the fallback.
        EXPECT_EQ(guarded<int>(state_of(r), -7, [&] { c.raise(); return 1; }), -7);
        EXPECT_EQ(r.ErrorInfo(), c.text);
        // A successful call hands back its own value and leaves the old text in place. Callers
        // must therefore judge a call by its return value, as ErrorInfo may still describe an
        // earlier failure.
        EXPECT_EQ(guarded<int>(state_of(r), -7, [] { return 1; }), 1);
        EXPECT_EQ(r.ErrorInfo(), c.text);
    }
}

TEST_F(ResizeTest, NothingLoadedFailsWithTheFixedMessageAndNotice) {
    Resize r;
    // w starts with a number so that a failed call which overwrote or cleared it would show.
    Variant w = std::int32_t(5), h;
    EXPECT_EQ(r.GetSourceInfo(w, h), 0);
    EXPECT_EQ(r.ErrorInfo(), kBadSourceMessage);
    EXPECT_EQ(w, Variant(std::int32_t(5)));  // left unchanged
    // Comparing the whole vector also proves that only one notice has been raised up to this
    // point.
    EXPECT_EQ(notices, std::vector<std::string>{
                           "You must pass a non-empty byte array to this function!"});
    EXPECT_EQ(r.OutputBinary(10, 10, 0), Variant{});  // undecodable: an empty Variant
    EXPECT_EQ(r.OutputSpic("unused.jpg", 10, 10, 0), 0);
    EXPECT_EQ(r.CropImage("unused.jpg", 0, 0, 10, 10), 0);
    EXPECT_FALSE(fs::exists("unused.jpg"));
}

TEST_F(ResizeTest, LoadingReplacesBytesAndAMissingFileIsSilent) {
    const std::string p = (fs::temp_directory_path() / "tavrine-load-test.bin").string();
    // The stream is a temporary, destroyed at the end of this statement, so the ten bytes are
    // flushed and the file closed before it is loaded.
    std::ofstream(p, std::ios::binary) << "0123456789";
    Resize r;
    EXPECT_EQ(r.LoadSoucePic(p), Variant{});
    EXPECT_EQ(state_of(r).SourceBytes.size(), 10u);
    // A missing file is not reported, but it does drop the bytes of the previous load, so a later
    // output cannot use the old picture by mistake.
    EXPECT_EQ(r.LoadSoucePic(p + ".missing"), Variant{});
    EXPECT_TRUE(state_of(r).SourceBytes.empty());
    r.LoadImgMarkPic(p);
    EXPECT_EQ(state_of(r).MarkBytes.size(), 10u);
    EXPECT_EQ(r.ErrorInfo(), "");
    EXPECT_TRUE(notices.empty());
    fs::remove(p);
}

TEST_F(ResizeTest, FreeReleasesTheSurfacesOnceAndDrawingAfterItFailsCleanly) {
    Resize r;
    // The handle is copied first because Free sets the field to 0, and the old value is needed
    // below to show that the surface itself is gone.
    const std::uint32_t source_dc = state_of(r).SourceDC;
    EXPECT_EQ(r.Free(), 1);
    EXPECT_EQ(r.Free(), 1);
    EXPECT_EQ(state_of(r).SourceDC, 0u);
    EXPECT_EQ(gdi::surface_of(source_dc), nullptr);
    // With no bytes loaded the calls would fail for that reason instead. These three are no
    // picture either, yet the error recorded is 91, the one that names Free.
    state_of(r).SourceBytes = {1, 2, 3};
    EXPECT_EQ(r.OutputSpic("after-free.jpg", 10, 10, 0), 0);
    EXPECT_EQ(r.ErrorInfo().rfind("91:", 0), 0u) << r.ErrorInfo();
    EXPECT_NE(r.ErrorInfo().find("Free"), std::string::npos);
    // This failure gives a 16-bit 0, whereas an undecodable source gives an empty Variant, so a
    // caller can tell the two apart.
    EXPECT_EQ(r.OutputBinary(10, 10, 0), Variant(std::int16_t(0)));
    EXPECT_EQ(r.CropImage("after-free.jpg", 0, 0, 1, 1), 0);
    EXPECT_FALSE(fs::exists("after-free.jpg"));
}

// ---------------------------------------------------------------------------------------------

struct SizeCase {
    const char* what;
    steps::Size src;
    float W, h;
    std::int32_t type;
    steps::Size spic;    // OutputSpic with W, h as given
    steps::Size binary;  // OutputBinary with W, h truncated to whole numbers
};

// Fixed width divides by width over height: 1000 / 750 is 1.333, and 200 / 1.333 gives 150. Fixed
// height multiplies by it: 5 x 1.5 = 7.5 goes to 8, but 1 x 2.5 goes to 2, the even neighbour. In
// the 35-wide case double precision would give exactly 10.5 and round to 10, so 11 pins the
// single-precision ratio.
TEST(OutputSize, ModesFollowTheSinglePrecisionRatioAndTiesToEven) {
    const SizeCase cases[] = {
        {"fixed width", {1000, 750}, 200, 0, 1, {200, 150}, {200, 150}},
        {"10 x 3 at 35: the single ratio gives 10.50000025", {10, 3}, 35, 0, 1, {35, 11}, {35, 11}},
        {"fixed height 7.5 -> 8", {3, 2}, 0, 5, 2, {8, 5}, {8, 5}},
        {"fixed height 2.5 -> 2", {5, 2}, 0, 1, 2, {2, 1}, {2, 1}},
        {"exact, ties to even", {640, 480}, 99.5f, 100.5f, 0, {100, 100}, {99, 100}},
        {"exact enlargement", {100, 100}, 800, 800, 0, {800, 800}, {800, 800}},
        {"scale halves", {640, 480}, 0.5f, 0.5f, 3, {320, 240}, {0, 0}},
        {"scale doubles", {640, 480}, 2, 2, 3, {1280, 960}, {1280, 960}},
        {"unknown mode", {640, 480}, 200, 100, 4, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // The casts cut fractions off before binary_size sees them: 99.5 becomes 99, and a scale
        // of 0.5 becomes 0, hence the 0 x 0 expected there.
        EXPECT_EQ(steps::spic_size(c.W, c.h, c.type, c.src), c.spic) << c.what;
        EXPECT_EQ(steps::binary_size(std::int32_t(c.W), std::int32_t(c.h), c.type, c.src),
                  c.binary)
            << c.what;
    }
}

TEST(OutputSize, OutOfRangeSizesAreOverflowFailures) {
    // Each row exceeds the 32-bit range or divides by zero: 2e9 / 0.1 is 2e10, and 70000 x 40000
    // is 2.8e9, above 2147483647. A picture with only its height 0 gives 11, while 0 x 0 gives 6.
    // Both of these use the exact mode, so the source size matters even there.
    const struct {
        const char* what;
        // The call is deferred through a pointer so that it throws inside the try block below and
        // not while the table is built.
        steps::Size (*size)();
        int number;
    } cases[] = {
        {"spic exact 3e9", [] { return steps::spic_size(3e9f, 1, 0, {10, 10}); }, 6},
        {"spic width over ratio", [] { return steps::spic_size(2e9f, 1, 1, {1, 10}); }, 6},
        {"spic scale", [] { return steps::spic_size(1e7f, 1, 3, {1000, 10}); }, 6},
        {"binary scale product", [] { return steps::binary_size(70000, 1, 3, {40000, 10}); }, 6},
        {"0 x 0 picture", [] { return steps::spic_size(10, 10, 0, {0, 0}); }, 6},
        {"no height", [] { return steps::binary_size(10, 10, 0, {5, 0}); }, 11},
    };
    for (const auto& c : cases) {
        try {
            c.size();
            ADD_FAILURE() << c.what;
        } catch (const Error& e) {
            EXPECT_EQ(e.number, c.number) << c.what;
        }
    }
    EXPECT_EQ(steps::nearest(2147483647.0), 2147483647);
    EXPECT_THROW(steps::nearest(2147483647.5), Error);  // rounds to the even 2^31
    // The tie goes to the even -2147483648, which is still the lowest 32-bit value, so the
    // negative end accepts a half that the positive end refuses.
    EXPECT_EQ(steps::nearest(-2147483648.5), -2147483648);
}

TEST(OutputSize, SizesBelowOnePixelAreRefused) {
    for (steps::Size s : {steps::Size{0, 10}, steps::Size{10, 0}, steps::Size{-3, 4}}) {
        try {
            steps::require_positive(s);
            ADD_FAILURE() << s.width << " x " << s.height;
        } catch (const Error& e) {
            EXPECT_EQ(e.number, 5);
        }
    }
    EXPECT_NO_THROW(steps::require_positive({1, 1}));
}

}  // namespace

TEST_F(ResizeTest, AFullHandleTableIsItsOwnFailureInEveryMethod) {
    const std::string source = TAVRINE_SOURCE_DIR "/tests/data/decode/jpeg_420.jpg";
    Resize before;  // made while there is room
    before.LoadSoucePic(source);
    std::vector<gdi::Handle> held;
    // Brushes are created until the call returns 0, which leaves no free handle. They are kept in
    // held because they must be given back later.
    for (gdi::Handle h; (h = gdi::CreateSolidBrush(0)) != 0;) held.push_back(h);
    Resize during;  // made with no room: no surface of its own yet
    during.LoadSoucePic(source);
    const std::string full = "7:Out of memory: no more drawing handles";
    // The two objects reach the same failure from different states: one owns a surface but can get
    // no further handles, the other has no surface at all.
    for (Resize* r : {&before, &during}) {
        Variant w, h;
        EXPECT_EQ(r->GetSourceInfo(w, h), 1);  // the header alone: no drawing handle needed
        EXPECT_EQ(r->OutputSpic("full-table.jpg", 20, 20, 0), 0);
        EXPECT_EQ(r->ErrorInfo(), full);
        EXPECT_EQ(r->RotateImg("full-table.jpg", 30, 0), 0);
        EXPECT_EQ(r->ErrorInfo(), full);
        EXPECT_EQ(r->AddTxtMark("full-table.jpg", "x", 0, 0, 0), 0);
        EXPECT_EQ(r->ErrorInfo(), full);
    }
    EXPECT_FALSE(fs::exists("full-table.jpg"));
    // Releasing the brushes makes room for the second half of the test, and for any later test in
    // the same process.
    for (gdi::Handle h : held) gdi::DeleteObject(h);
    // Room again: both objects work, the late one with a surface made now.
    for (Resize* r : {&before, &during}) {
        EXPECT_EQ(r->OutputSpic("full-table.jpg", 20, 20, 0), 1) << r->ErrorInfo();
        fs::remove("full-table.jpg");
    }
}
