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
