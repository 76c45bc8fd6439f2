// The one-call jobs from C++: the same JPEG as the method, from a file or memory, on many
// threads at once; failures as Error with their cause.
#include "tavrine/jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tavrine/resize.hpp"
#include "../bmp24.hpp"
#include "../decode/test_files.hpp"

using namespace tavrine;
namespace fs = std::filesystem;

namespace {

const std::string kSample = TAVRINE_SOURCE_DIR "/samples/dandelions.jpg";

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tavrine_jobs_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(JobsTest, AThumbnailIsTheBytesOutputSpicWrites) {
    Resize r;
    r.Quality(80);
    r.LoadSoucePic(kSample);
    ASSERT_EQ(r.OutputSpic(path("method.jpg"), 160, 0, 1), 1) << r.ErrorInfo();
    const Bytes expected = read_all(path("method.jpg"));

    const Bytes photo = read_all(kSample);
    EXPECT_EQ(Thumbnail(photo, {.width = 160, .quality = 80}), expected);
    EXPECT_EQ(Thumbnail(kSample, {.width = 160, .quality = 80}), expected);
    Thumbnail(photo, {.width = 160, .quality = 80}, path("job.jpg"));
    EXPECT_EQ(read_all(path("job.jpg")), expected);
}

// The jobs draw on the decoded picture itself instead of a copy of it, and a rotation lets the
// picture go before it encodes: the same bytes as the methods, which keep the picture for
// SourceDC and the canvas.
TEST_F(JobsTest, TextMarksAndRotationAreTheBytesOfTheMethods) {
    const std::string mark = TAVRINE_SOURCE_DIR "/tests/data/decode/png_rgba.png";
    {
        Resize r;
        r.Quality(80);
        r.LoadSoucePic(kSample);
        r.TxtMarkHeight(12);
        r.TxtMarkBond(kTrue);
        ASSERT_EQ(r.AddTxtMark(path("text.jpg"), "Tavrine", 0x3080FF, 20, 30, 60, 0x202020, 50,
                               45, 3, 1),
                  1)
            << r.ErrorInfo();
        const TextOptions o{.text = "Tavrine", .x = 30, .y = 20, .color = 0x3080FF,
                            .opacity = 60, .size = 12, .bold = true, .shade = 0x202020,
                            .shade_opacity = 50, .shade_distance = 3, .shade_blur = 1,
                            .quality = 80, .auto_orient = false};
        EXPECT_EQ(StampText(kSample, o), read_all(path("text.jpg")));
    }
    {
        Resize r;
        r.Quality(80);
        r.LoadSoucePic(kSample);
        r.LoadImgMarkPic(mark);
        ASSERT_EQ(r.AddImgMark(path("one.jpg"), 10, 5, -1, 70), 1) << r.ErrorInfo();
        MarkOptions o{.quality = 80, .auto_orient = false};
        o.marks.push_back({.picture = mark, .x = 10, .y = 5, .opacity = 70});
        EXPECT_EQ(Mark(kSample, o), read_all(path("one.jpg")));

        Resize m;
        m.Quality(80);
        m.LoadSoucePic(kSample);
        for (const auto& [x, y] : {std::pair{10, 5}, std::pair{40, 30}}) {
            m.LoadImgMarkPic(mark);
            ASSERT_EQ(m.AddMulImgMark(x, y, -1, 70), 1) << m.ErrorInfo();
        }
        ASSERT_EQ(std::get<std::int16_t>(m.SaveMulImgMark(path("two.jpg"))), 1) << m.ErrorInfo();
        o.marks.push_back({.picture = mark, .x = 40, .y = 30, .opacity = 70});
        EXPECT_EQ(Mark(kSample, o), read_all(path("two.jpg")));
    }
    {
        Resize r;
        r.Quality(80);
        r.LoadSoucePic(kSample);
        ASSERT_EQ(r.RotateImg(path("turned.jpg"), 30, 0x102030, kTrue), 1) << r.ErrorInfo();
        EXPECT_EQ(Rotate(kSample, {.angle = 30, .background = 0x102030, .quality = 80,
                                   .auto_orient = false}),
                  read_all(path("turned.jpg")));
    }
}

// A one-call rotation draws its canvas a band at a time straight into the encoder: the bytes
// of the method, which draws it whole, for canvases of odd and even heights (the chroma rows
// of an odd one reach across two bands), one or many bands, a tiny picture, and sources large
// enough that the rows no later band reads are given back on the way.
TEST_F(JobsTest, RotationsDrawnInBandsAreTheBytesOfTheMethod) {
    struct Case {
        std::int32_t width, height, angle;
        bool grown;
    } cases[] = {
        {301, 211, 30, true}, {301, 211, 30, false}, {301, 211, -90, true},
        {160, 130, 45, true}, {1, 1, 10, true},      {257, 3, 200, true},
        // Sources of some megabytes, whose rows go back as the bands pass them.
        {2000, 1400, 135, true}, {1400, 2000, -60, false}, {2000, 1400, 200, true},
    };
    for (const Case& c : cases) {
        const Bytes bmp = test::bmp24_file(c.width, c.height, [](std::size_t k) {
            return std::uint32_t(k) * 2654435761u >> 27 << 3;  // some pixels match the background
        });
        Resize r;
        r.LoadSourceBinary(bmp);
        ASSERT_EQ(r.RotateImg(path("turned.jpg"), c.angle, 0x081018, c.grown ? kTrue : kFalse),
                  1)
            << r.ErrorInfo();
        EXPECT_EQ(Rotate(bmp, {.angle = c.angle, .background = 0x081018, .keep_size = !c.grown}),
                  read_all(path("turned.jpg")))
            << c.width << " x " << c.height << " by " << c.angle;
    }
}

// JPEG sources of the kinds a job decodes a band of rows at a time (4:2:0 of a height that is
// no multiple of 16, greyscale, progressive, an embedded profile) and of the kinds it decodes
// whole (turned upright by EXIF, CMYK).
struct JpegSource {
    const char* name;
    Bytes file;
};

std::vector<JpegSource> jpeg_sources() {
    using namespace test_files;
    auto noisy = [](int w, int h, int channels) {
        Bytes s;
        for (int k = 0; k < w * h * channels; ++k)
            s.push_back(std::uint8_t((std::uint32_t(k) * 2654435761u >> 24) / 4 + 40 +
                                     (k / channels % w) / 3));
        return s;
    };
    JpegEncoding grey{.components = 1, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE};
    JpegEncoding progressive{.progressive = true};
    JpegEncoding wide{.icc = wide_profile()};
    // EXIF: a TIFF header and IFD0 holding the orientation 6.
    const Bytes exif6 = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                         0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    JpegEncoding turned{.markers = {{JPEG_APP0 + 1, exif6}}};
    return {
        {"4:2:0 301 x 203", encode_jpeg(301, 203, noisy(301, 203, 3), {.quality = 90})},
        {"grey 120 x 77", encode_jpeg(120, 77, noisy(120, 77, 1), grey)},
        {"progressive 200 x 150", encode_jpeg(200, 150, noisy(200, 150, 3), progressive)},
        {"profile 160 x 90", encode_jpeg(160, 90, noisy(160, 90, 3), wide)},
        {"orientation 6", encode_jpeg(150, 100, noisy(150, 100, 3), turned)},
        {"CMYK", read_all(TAVRINE_SOURCE_DIR "/tests/data/decode/jpeg_cmyk_adobe.jpg")},
    };
}

// A one-call text stamp decodes the picture in bands and holds back only the rows of the
// text's box: the bytes of the method, which decodes whole, for boxes that a band boundary
// cuts, that the picture's edge clips, or that lie outside it.
TEST_F(JobsTest, TextLaidInBandsIsTheBytesOfTheMethod) {
    struct Place {
        std::int32_t x, y;
    } places[] = {{5, 50}, {-20, 180}, {10, 2000}};
    for (const JpegSource& src : jpeg_sources()) {
        for (const Place& at : places) {
            Resize r;
            r.Quality(85);
            r.AutoOrient(kTrue);
            r.LoadSourceBinary(src.file);
            r.TxtMarkHeight(6);
            ASSERT_EQ(r.AddTxtMark(path("text.jpg"), "Band", 0x30A0FF, at.y, at.x, 70, 0x102030,
                                   80, 45, 4, 2),
                      1)
                << r.ErrorInfo();
            const TextOptions o{.text = "Band", .x = at.x, .y = at.y, .color = 0x30A0FF,
                                .opacity = 70, .size = 6, .shade = 0x102030,
                                .shade_opacity = 80, .shade_distance = 4, .shade_blur = 2,
                                .quality = 85};
            EXPECT_EQ(StampText(src.file, o), read_all(path("text.jpg")))
                << src.name << " at " << at.x << ", " << at.y;
        }
    }
}

// One-call marks are laid on each band of decoded rows: the bytes of the methods (AddImgMark
// for one, AddMulImgMark and SaveMulImgMark for several) for marks that a band boundary cuts,
// that overlap, that stick out of the picture on any side, with and without a key.
TEST_F(JobsTest, MarksLaidInBandsAreTheBytesOfTheMethods) {
    const std::string logo = TAVRINE_SOURCE_DIR "/tests/data/identity/logo.png";
    const std::string small = TAVRINE_SOURCE_DIR "/tests/data/decode/png_rgba.png";
    struct Layer {
        const std::string* file;
        std::int32_t x, y, key, opacity;
    };
    const std::vector<std::vector<Layer>> sets = {
        {{&logo, 10, 40, -1, 70}},
        {{&logo, -30, 50, -1, 100}, {&small, 20, 60, 0x000000, 60}, {&logo, 250, 180, -1, 40}},
        {{&small, 5, -6, -1, 90}, {&logo, 90, 1000, -1, 50}},
    };
    for (const JpegSource& src : jpeg_sources()) {
        for (const auto& set : sets) {
            MarkOptions o{.quality = 85};
            for (const Layer& l : set) {
                std::optional<std::uint32_t> key;
                if (l.key >= 0) key = std::uint32_t(l.key);
                o.marks.push_back({.picture = *l.file, .x = l.x, .y = l.y, .key = key,
                                   .opacity = l.opacity});
            }
            Resize r;
            r.Quality(85);
            r.AutoOrient(kTrue);
            r.LoadSourceBinary(src.file);
            if (set.size() == 1) {
                r.LoadImgMarkPic(*set[0].file);
                ASSERT_EQ(r.AddImgMark(path("marked.jpg"), set[0].x, set[0].y, set[0].key,
                                       set[0].opacity),
                          1)
                    << r.ErrorInfo();
            } else {
                for (const Layer& l : set) {
                    r.LoadImgMarkPic(*l.file);
                    ASSERT_EQ(r.AddMulImgMark(l.x, l.y, l.key, l.opacity), 1) << r.ErrorInfo();
                }
                ASSERT_EQ(std::get<std::int16_t>(r.SaveMulImgMark(path("marked.jpg"))), 1)
                    << r.ErrorInfo();
            }
            EXPECT_EQ(Mark(src.file, o), read_all(path("marked.jpg")))
                << src.name << ", " << set.size() << " marks";
        }
    }
}

// A picture that fails to decode part way fails as the method fails, after the rows before
// the fault went into the encoder, and before a setting the method checks once the picture is
// decoded: a text opacity out of range is reported only for a picture that decodes.
TEST_F(JobsTest, ABandedDecodeFailsAsTheWholeOne) {
    const Bytes whole = jpeg_sources()[0].file;
    const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3));
    for (const std::int32_t opacity : {50, 300}) {
        Resize r;
        r.LoadSourceBinary(cut);
        ASSERT_EQ(r.AddTxtMark(path("text.jpg"), "Cut", 0xFFFFFF, 10, 10, opacity, 0, 100, 45,
                               0, 0),
                  0);
        try {
            StampText(cut, {.text = "Cut", .opacity = opacity, .auto_orient = false});
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.description, kBadSourceMessage);
            EXPECT_EQ(e.cause, r.ErrorCause());
            EXPECT_NE(e.cause.find("truncated"), std::string::npos) << e.cause;
        }
    }
    try {
        StampText(whole, {.text = "Fine", .opacity = 300});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.cause.find("text opacity 300"), std::string::npos) << e.cause;
    }
    // Marks in the methods' order: the first of several is decoded before the source, the
    // others after it.
    const std::string logo = TAVRINE_SOURCE_DIR "/tests/data/identity/logo.png";
    const Bytes junk{'n', 'o', 'p', 'e'};
    struct Case {
        std::vector<MarkLayer> marks;
        const char* description;
    };
    const Case cases[] = {
        {{{.picture = logo}}, kBadSourceMessage},
        {{{.picture = junk}}, kBadSourceMessage},
        {{{.picture = junk}, {.picture = logo}}, kBadMarkMessage},
        {{{.picture = logo}, {.picture = junk}}, kBadSourceMessage},
        {{{.picture = logo, .opacity = 300}, {.picture = logo}}, kBadSourceMessage},
    };
    for (const Case& c : cases) {
        try {
            Mark(cut, {.marks = c.marks});
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.description, c.description) << c.marks.size() << " marks";
        }
    }
}

// A large uncompressed BMP gives its rows back while they are copied: the picture is whole,
// from a file and from the caller's bytes, which stay untouched.
TEST_F(JobsTest, ALargeBmpEncodesAsTheMethodDoes) {
    const Bytes bmp = test::bmp24_file(2050, 2100, [](std::size_t k) {  // 12.9 MB
        return std::uint32_t(k) * 2654435761u >> 24;
    });
    const std::string file = path("large.bmp");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    const Bytes copy = bmp;

    Resize r;
    r.LoadSoucePic(file);
    ASSERT_EQ(r.OutputSpic(path("method.jpg"), 1, 1, 3), 1) << r.ErrorInfo();
    const Bytes expected = read_all(path("method.jpg"));
    const ThumbnailOptions o{.width = 1, .height = 1, .fit = Fit::Scale};
    EXPECT_EQ(Thumbnail(file, o), expected);
    EXPECT_EQ(Thumbnail(bmp, o), expected);
    EXPECT_EQ(bmp, copy);
}

// A BMP thumbnailed at its own size is read row by row where it can be (uncompressed 24 and
// 32 bits, either row order), from a file or bytes: the bytes and failures of the method.
TEST_F(JobsTest, BmpRowsAtTheirOwnSizeAreTheMethodsBytes) {
    const std::string data = TAVRINE_SOURCE_DIR "/tests/data/decode/";
    const Bytes whole = read_all(data + "bmp24.bmp");
    const std::string cut = path("cut.bmp");
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() - 7));
    struct Case {
        std::string file;
        ThumbnailOptions options;
    };
    const Case cases[] = {
        {data + "bmp24.bmp", {.width = 1, .height = 1, .fit = Fit::Scale}},
        {data + "bmp24_top_down.bmp", {.width = 1, .height = 1, .fit = Fit::Scale}},
        {data + "bmp24_v4.bmp", {.width = 1, .height = 1, .fit = Fit::Scale, .quality = 90}},
        {data + "bmp32.bmp", {.width = 1, .height = 1, .fit = Fit::Scale}},
        {data + "bmp8.bmp", {.width = 1, .height = 1, .fit = Fit::Scale}},       // decoded whole
        {data + "bmp24.bmp", {.width = 2, .height = 2, .fit = Fit::Scale}},      // stretched
        {data + "bmp24.bmp", {.width = 1, .height = 1, .fit = Fit::Scale,
                              .limits = {.OutputPixels = 10}}},
        {cut, {.width = 1, .height = 1, .fit = Fit::Scale}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " x" + std::to_string(c.options.width));
        Resize r;
        r.Quality(c.options.quality);
        r.LimitOutputPixels(c.options.limits.OutputPixels);
        r.LoadSoucePic(c.file);
        const bool made = r.OutputSpic(path("method.jpg"), c.options.width, c.options.height,
                                       std::int32_t(c.options.fit)) == 1;
        const Bytes bytes = read_all(c.file);
        for (const Source& source : {Source(c.file), Source(bytes)}) {
            try {
                const Bytes got = Thumbnail(source, c.options);
                ASSERT_TRUE(made) << "no error";
                EXPECT_EQ(got, read_all(path("method.jpg")));
            } catch (const Error& e) {
                ASSERT_FALSE(made) << e.cause;
                EXPECT_NE(r.ErrorInfo().find(e.description), std::string::npos) << r.ErrorInfo();
                EXPECT_EQ(e.cause, r.ErrorCause());
            }
        }
    }
}

TEST_F(JobsTest, ThreadsRunJobsAtOnceAndEachGetsItsOwnResult) {
    const Bytes photo = read_all(kSample);
    std::vector<Bytes> expected;
    for (int w : {40, 56, 72, 88}) expected.push_back(Thumbnail(photo, {.width = float(w)}));
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                const int k = (t + i) % 4;
                if (Thumbnail(photo, {.width = float(40 + 16 * k)}) != expected[std::size_t(k)])
                    ++wrong[std::size_t(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST_F(JobsTest, FailuresCarryNumberDescriptionAndCause) {
    try {
        Crop(path("missing.jpg"), {.width = 10, .height = 10});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, 53);
        EXPECT_NE(e.cause.find("No such file"), std::string::npos) << e.cause;
    }
    const Bytes junk{'n', 'o', 'p', 'e'};
    try {
        Rotate(junk, {.angle = 10});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, 481);
        EXPECT_EQ(e.description, kBadSourceMessage);
    }
    EXPECT_THROW(Mark(kSample, {}), Error);  // no mark given
    EXPECT_FALSE(fs::exists(path("out.jpg")));
    EXPECT_THROW(Thumbnail(junk, {}, path("out.jpg")), Error);
    EXPECT_FALSE(fs::exists(path("out.jpg")));  // nothing half-written
}

TEST(ParseColor, HexShortHexAndCssNamesInTheInterfaceOrder) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> bgr;
    } cases[] = {
        {"#FF0000", 0x0000FF}, {"ff8000", 0x0080FF},   {"#f00", 0x0000FF},
        {"#0a5", 0x55AA00},    {"navy", 0x800000},     {"RebeccaPurple", 0x993366},
        {"white", 0xFFFFFF},   {"#ff00", std::nullopt}, {"f00", std::nullopt},
        {"", std::nullopt},    {"nosuch", std::nullopt}, {"#gggggg", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseColor(c.text), c.bgr) << c.text;
}

}  // namespace
