#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/pixels.hpp"

using namespace tavrine::gdi::px;

namespace {

// Input bytes that end exactly where an unreadable page begins: a kernel that reads past its
// row faults instead of passing.
class EdgeBuffer {
public:
    explicit EdgeBuffer(std::size_t bytes) : page_(std::size_t(sysconf(_SC_PAGESIZE))) {
        pages_ = (bytes + page_ - 1) / page_ + 1;
        base_ = static_cast<std::uint8_t*>(mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
        data_ = base_ + (pages_ - 1) * page_ - bytes;
    }
    ~EdgeBuffer() { munmap(base_, pages_ * page_); }
    std::uint8_t* data() { return data_; }

private:
    std::size_t page_, pages_;
    std::uint8_t* base_;
    std::uint8_t* data_;
};

constexpr std::size_t kGuard = 19;
constexpr std::uint8_t kFill = 0xA5;

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = std::uint8_t(rng());
    return v;
}

}  // namespace

// Each kernel of the table against the scalar reference, widths 1..100, every byte alignment
// of the byte rows, with guard values after the output that must stay untouched.
TEST(Kernels, MatchScalarReferenceAtEveryWidthAndAlignment) {
    const Kernels& fast = kernels();
    const Kernels& ref = scalar_kernels();
    for (std::size_t n = 1; n <= 100; ++n)
        for (std::size_t off = 0; off < 4; ++off) {
            const auto src = random_bytes(4 * n + 4, std::uint32_t(n * 4 + off));
            {  // B,G,R -> 0x00RRGGBB; input at the end of readable memory, start at any byte
                EdgeBuffer in(3 * n);
                std::memcpy(in.data(), src.data() + off, 3 * n);
                std::vector<std::uint32_t> a(n + kGuard, 0xA5A5A5A5u), b = a;
                fast.bgr_to_xrgb(a.data(), in.data(), n);
                ref.bgr_to_xrgb(b.data(), in.data(), n);
                ASSERT_EQ(a, b) << "bgr_to_xrgb " << n << " at " << off;
            }
            {  // 0x00RRGGBB -> B,G,R
                EdgeBuffer in(4 * n);
                std::memcpy(in.data(), src.data(), 4 * n);
                std::vector<std::uint8_t> a(3 * n + 4 + kGuard, kFill), b = a;
                const auto* words = reinterpret_cast<const std::uint32_t*>(in.data());
                fast.xrgb_to_bgr(a.data() + off, words, n);
                ref.xrgb_to_bgr(b.data() + off, words, n);
                ASSERT_EQ(a, b) << "xrgb_to_bgr " << n << " at " << off;
            }
            for (std::uint32_t w : {1u, 113u, 65535u, 16843009u}) {  // weights up to 2^32 / 255
                EdgeBuffer in(n);
                std::memcpy(in.data(), src.data() + off, n);
                std::vector<std::uint32_t> a(n + kGuard, 7), b = a;
                fast.weigh(a.data(), in.data(), w, n);
                ref.weigh(b.data(), in.data(), w, n);
                ASSERT_EQ(a, b) << "weigh " << n;
                fast.weigh_add(a.data(), in.data(), w / 3, n);
                ref.weigh_add(b.data(), in.data(), w / 3, n);
                ASSERT_EQ(a, b) << "weigh_add " << n;
            }
            // Halving: sums to 255 times the rows' weight t, at every rounding edge
            // (sums k * 2t + t - 1 .. + 1) and anywhere.
            for (const std::uint32_t t : {1u, 2u, 3u, 2048u, 3677u, 8388607u}) {
                std::mt19937 rng(std::uint32_t(n * 31 + off + t));
                std::vector<std::uint32_t> acc(6 * n);
                for (std::size_t p = 0; p < n; ++p)
                    for (std::size_t c = 0; c < 3; ++c) {
                        std::uint64_t sum = (rng() % 256) * 2 * std::uint64_t(t) + t + rng() % 3;
                        sum = rng() % 4 == 0 ? rng() : sum - 1;
                        sum = std::min<std::uint64_t>(sum, 2 * 255 * std::uint64_t(t));
                        acc[6 * p + c] = std::uint32_t(std::min<std::uint64_t>(sum, 255ull * t));
                        acc[6 * p + c + 3] = std::uint32_t(sum - acc[6 * p + c]);
                    }
                std::vector<std::uint32_t> a(n + kGuard, 7), b = a;
                fast.halve(a.data(), acc.data(), n, t);
                ref.halve(b.data(), acc.data(), n, t);
                ASSERT_EQ(a, b) << "halve " << n << " t " << t;
            }
        }
}
