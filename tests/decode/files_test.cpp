// Every fixture of tests/data/decode cut short at every length and with bytes overwritten: a
// cut file decodes to the whole picture or to nothing, and no byte string crashes the decoder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode/decode.hpp"
#include "platform/gdi.hpp"

namespace gdi = tavrine::gdi;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    std::string name;
    Bytes data;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    for (const auto& e : fs::directory_iterator(fs::path(TAVRINE_SOURCE_DIR) / "tests/data/decode")) {
        if (e.path().extension() == ".py") continue;
        std::ifstream in(e.path(), std::ios::binary);
        out.push_back({e.path().filename().string(),
                       Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    return out;
}

struct Decoded {
    std::shared_ptr<tavrine::Picture> picture;
    std::shared_ptr<gdi::Bitmap> bitmap;
};

Decoded decode(const std::uint8_t* data, std::size_t size) {
    Decoded d;
    d.picture = tavrine::DecodePicture(data, size);
    if (d.picture) d.bitmap = gdi::bitmap_of(d.picture->Handle());
    return d;
}

bool same(const gdi::Bitmap& a, const gdi::Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.bit_count == b.bit_count &&
           a.stride == b.stride && a.palette == b.palette && a.alpha == b.alpha &&
           a.red_mask == b.red_mask && a.green_mask == b.green_mask &&
           a.blue_mask == b.blue_mask && std::equal(a.bits, a.bits + a.byte_size(), b.bits);
}

// A decoded bitmap the rest of the layer can rely on.
void expect_sane(const gdi::Bitmap& b, const std::string& what) {
    EXPECT_GT(b.width, 0) << what;
    EXPECT_GT(b.height, 0) << what;
    EXPECT_EQ(b.stride, (std::uint32_t(b.width) * b.bit_count + 31) / 32 * 4) << what;
    EXPECT_TRUE(b.alpha.empty() || b.alpha.size() == std::size_t(b.width) * b.height) << what;
    if (b.bit_count <= 8) {
        EXPECT_EQ(b.palette.size(), std::size_t(1) << b.bit_count) << what;
    }
}

}  // namespace

TEST(Fixtures, CutFilesDecodeWholeOrNotAtAll) {
    const auto all = fixtures();
    ASSERT_GT(all.size(), 40u);
    for (const Fixture& f : all) {
        const Decoded whole = decode(f.data.data(), f.data.size());
        ASSERT_NE(whole.bitmap, nullptr) << f.name;
        expect_sane(*whole.bitmap, f.name);
        // Only GIF (its trailer, later frames), BMP (the last row's padding) and TIFF (tag
        // values that libtiff does without, such as chromaticities) have bytes that a picture
        // can do without.
        const auto format = tavrine::sniff_picture(f.data.data(), f.data.size());
        const bool may_end_early = format == tavrine::PictureFormat::Gif ||
                                   format == tavrine::PictureFormat::Bmp ||
                                   format == tavrine::PictureFormat::Tiff;
        for (std::size_t n = 0; n < f.data.size(); ++n) {
            const Decoded cut = decode(f.data.data(), n);
            if (!cut.bitmap) {
                const auto refused = tavrine::decode_picture(f.data.data(), n, {});
                EXPECT_EQ(refused.picture, nullptr) << f.name << " cut to " << n;
                EXPECT_FALSE(refused.cause.empty()) << f.name << " cut to " << n;
                continue;
            }
            EXPECT_TRUE(may_end_early) << f.name << " cut to " << n;
            EXPECT_TRUE(same(*cut.bitmap, *whole.bitmap)) << f.name << " cut to " << n;
        }
    }
}

TEST(Fixtures, OverwrittenBytesNeverCrash) {
    std::mt19937 rng(20240611);
    for (const Fixture& f : fixtures()) {
        for (int round = 0; round < 150; ++round) {
            Bytes data = f.data;
            const int changes = 1 + int(rng() % 8);
            for (int i = 0; i < changes; ++i) data[rng() % data.size()] = std::uint8_t(rng());
            const Decoded d = decode(data.data(), data.size());
            if (d.bitmap) expect_sane(*d.bitmap, f.name);
        }
    }
}

// A file larger than the memory left: refused with ENOMEM, its descriptor closed.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRINE_ASAN 1
#endif
#endif

TEST(PictureFiles, NoMemoryForTheFileLeavesNothingOpen) {
#ifdef TAVRINE_ASAN
    GTEST_SKIP() << "the address sanitizer ends the process where an allocation fails";
#endif
    const std::string path = testing::TempDir() + "tavrine-no-memory-" + std::to_string(getpid());
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);  // sparse: no disk is used
    ::close(fd);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only this process runs short of memory: address space for 256 MiB more.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t limit = rlim_t(pages * std::uint64_t(sysconf(_SC_PAGESIZE)) + (256u << 20));
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
        auto open_files = [] {
            return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
        };
        const auto before = open_files();
        std::vector<std::uint8_t> bytes;
        int error = 0;
        bool read = true;
        try {
            tavrine::DecodeLimits limits;
            limits.max_input_bytes = std::uint64_t(2) << 30;  // the file is within the limit
            read = tavrine::read_picture_file(path, bytes, &error, nullptr, limits);
        } catch (...) {
            read = true;
        }
        ::_exit(open_files() != before ? 1 : read || error != ENOMEM ? 2 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a descriptor stayed open; 2: not refused with ENOMEM";
}

// The header-only probe tells what a decode makes, for every fixture, and does not look at the
// pixels: with the coded data after the header spoilt it still answers.
TEST(Fixtures, ProbeAgreesWithDecodeWithoutDecoding) {
    for (const Fixture& f : fixtures()) {
        const Decoded whole = decode(f.data.data(), f.data.size());
        ASSERT_NE(whole.bitmap, nullptr) << f.name;
        const tavrine::SourceInfo info = tavrine::probe_picture(f.data.data(), f.data.size());
        ASSERT_TRUE(info.ok) << f.name << ": " << info.cause;
        EXPECT_EQ(info.format, tavrine::sniff_picture(f.data.data(), f.data.size())) << f.name;
        EXPECT_EQ(info.width, whole.bitmap->width) << f.name;
        EXPECT_EQ(info.height, whole.bitmap->height) << f.name;
        EXPECT_EQ(info.bits_per_pixel, whole.bitmap->bit_count) << f.name;
        if (!whole.bitmap->alpha.empty()) {
            EXPECT_TRUE(info.alpha) << f.name;
        }
        EXPECT_GE(info.bit_depth, 1) << f.name;
        EXPECT_LE(info.bit_depth, 32) << f.name;
        EXPECT_EQ(info.orientation, 1) << f.name;
    }
    const Bytes png = [] {
        std::ifstream in(fs::path(TAVRINE_SOURCE_DIR) / "tests/data/decode/png_grey8.png",
                         std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    // Overwrite the IDAT payload (its chunk CRC fails): only a decode reads that far.
    Bytes spoilt = png;
    const auto idat = std::search(spoilt.begin(), spoilt.end(), "IDAT", "IDAT" + 4);
    ASSERT_NE(idat, spoilt.end());
    std::fill(idat + 4, idat + 20, std::uint8_t(0x55));
    EXPECT_EQ(decode(spoilt.data(), spoilt.size()).bitmap, nullptr);
    const auto info = tavrine::probe_picture(spoilt.data(), spoilt.size());
    EXPECT_TRUE(info.ok) << info.cause;
    EXPECT_EQ(info.bit_depth, 8);
}
