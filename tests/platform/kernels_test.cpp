#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

// The one-pass halving against the column pass over weighed rows, the general way: every sum
// 0 .. 510 t for a table of totals t up to the largest, through weights (1, t - 1, 0) or
// (1, 511, t - 512) that reach each sum, then random rows of every width 1..100, each ending
// where unreadable memory begins, with one to three rows and guard bytes after the output.
TEST(Kernels, HalvedRowsMatchTheColumnPassOverWeighedRows) {
    const Kernels& ref = scalar_kernels();
    auto general = [&](const std::vector<const std::uint8_t*>& rows, const std::uint32_t* w,
                       std::size_t n) {
        std::vector<std::uint32_t> acc(6 * n), out(n);
        ref.weigh(acc.data(), rows[0], w[0], 6 * n);
        for (int k = 1; k < 3; ++k) ref.weigh_add(acc.data(), rows[std::size_t(k)], w[k], 6 * n);
        ref.halve(out.data(), acc.data(), n, w[0] + w[1] + w[2]);
        std::vector<std::uint8_t> bgr(3 * n);
        ref.xrgb_to_bgr(bgr.data(), out.data(), n);
        return bgr;
    };
    for (const Kernels* k : {&kernels(), &ref})
        for (const std::uint32_t t : {1u, 2u, 3u, 511u, 512u, 3677u, kHalveRowsMaxTotal}) {
            const std::uint32_t w[3] = {1, t < 512 ? t - 1 : 511, t < 512 ? 0 : t - 512};
            constexpr std::size_t n = 4096;
            std::vector<std::vector<std::uint8_t>> bytes(3, std::vector<std::uint8_t>(6 * n));
            for (std::uint64_t first = 0; first <= 510 * std::uint64_t(t); first += 3 * n) {
                for (std::size_t i = 0; i < 3 * n; ++i) {
                    std::uint64_t s = std::min<std::uint64_t>(first + i, 510 * std::uint64_t(t));
                    for (int r = 2; r >= 0; --r) {  // the sum's share of each row, as two bytes
                        const std::uint64_t p = w[r] ? std::min<std::uint64_t>(s / w[r], 510) : 0;
                        s -= p * w[r];
                        const std::size_t at = i / 3 * 6 + i % 3;
                        bytes[std::size_t(r)][at] = std::uint8_t(std::min<std::uint64_t>(p, 255));
                        bytes[std::size_t(r)][at + 3] =
                            std::uint8_t(p - std::min<std::uint64_t>(p, 255));
                    }
                    ASSERT_EQ(s, 0u);
                }
                const std::vector<const std::uint8_t*> rows = {bytes[0].data(), bytes[1].data(),
                                                               bytes[2].data()};
                std::vector<std::uint8_t> out(3 * n);
                k->halve_rows(out.data(), rows.data(), w, n);
                ASSERT_EQ(out, general(rows, w, n)) << "t " << t << " from sum " << first;
            }
        }
    std::mt19937 rng(5);
    for (std::size_t n = 1; n <= 100; ++n)
        for (std::uint32_t taps = 1; taps <= 3; ++taps) {
            std::vector<std::unique_ptr<EdgeBuffer>> buffers;
            std::vector<const std::uint8_t*> rows;
            std::uint32_t w[3] = {};
            for (std::uint32_t r = 0; r < 3; ++r) {
                buffers.push_back(std::make_unique<EdgeBuffer>(6 * n));
                const auto src = random_bytes(6 * n, rng());
                std::memcpy(buffers.back()->data(), src.data(), 6 * n);
                rows.push_back(buffers.back()->data());
                if (r < taps) w[r] = 1 + rng() % (kHalveRowsMaxTotal / 3);
            }
            if (n % 7 == 0)
                w[taps - 1] += kHalveRowsMaxTotal - w[0] - w[1] - w[2];  // the largest t
            std::vector<std::uint8_t> a(3 * n + kGuard, kFill), b = a;
            kernels().halve_rows(a.data(), rows.data(), w, n);
            ref.halve_rows(b.data(), rows.data(), w, n);
            ASSERT_EQ(a, b) << "halve_rows " << n << " taps " << taps;
            b.resize(3 * n);
            ASSERT_EQ(b, general(rows, w, n)) << "halve_rows " << n << " taps " << taps;
        }
}

// The odd-width halving against its definition: every width 2n - 1 for n 2..100 with rows
// ending where unreadable memory begins, one or two rows, guard bytes after the output; then
// the largest divisors t (2n - 1) near 2^14, odd and even, on random rows and on rows of
// extremes (each byte 255 or one value), whose sums sit on many rounding edges.
TEST(Kernels, HalvedOddRowsMatchTheWeightedMean) {
    auto mean = [](const std::vector<const std::uint8_t*>& rows, const std::uint32_t* w,
                   std::size_t n) {
        const std::uint64_t d = (w[0] + w[1]) * (2 * n - 1);
        std::vector<std::uint8_t> out(3 * n);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t c = 0; c < 3; ++c) {
                std::uint64_t s = d / 2;
                for (std::size_t k = 0; k < 2; ++k)
                    for (std::size_t p = j ? 2 * j - 1 : 0; p <= 2 * j + 1 && p < 2 * n - 1; ++p)
                        s += w[k] *
                             (p < 2 * j    ? j
                              : p == 2 * j ? n
                                           : n - 1 - j) *
                             rows[k][3 * p + c];
                out[3 * j + c] = std::uint8_t(s / d);
            }
        return out;
    };
    std::mt19937 rng(11);
    auto check = [&](std::size_t n, const std::uint32_t* w, int fill) {
        std::vector<std::unique_ptr<EdgeBuffer>> buffers;
        std::vector<const std::uint8_t*> rows;
        for (int r = 0; r < 2; ++r) {
            buffers.push_back(std::make_unique<EdgeBuffer>(6 * n - 3));
            auto bytes = random_bytes(6 * n - 3, rng());
            for (auto& b : bytes) b = fill == 0 ? b : (b & 1) ? 255 : std::uint8_t(fill - 1);
            std::memcpy(buffers.back()->data(), bytes.data(), bytes.size());
            rows.push_back(buffers.back()->data());
        }
        for (const Kernels* k : {&kernels(), &scalar_kernels()}) {
            std::vector<std::uint8_t> out(3 * n + kGuard, kFill);
            k->halve_odd_rows(out.data(), rows.data(), w, n);
            ASSERT_TRUE(std::all_of(out.begin() + 3 * std::ptrdiff_t(n), out.end(),
                                    [](std::uint8_t b) { return b == kFill; }));
            out.resize(3 * n);
            ASSERT_EQ(out, mean(rows, w, n)) << "n " << n << " rows " << w[0] << ", " << w[1];
        }
    };
    for (std::size_t n = 2; n <= 100; ++n)
        for (const bool two : {false, true}) {
            const auto w0 = std::uint32_t(1 + rng() % 127);
            const std::uint32_t w[2] = {w0, two ? std::uint32_t(1 + rng() % (128 - w0)) : 0};
            check(n, w, 0);
        }
    const struct {
        std::size_t n;
        std::uint32_t w0, w1;
    } heavy[] = {{8192, 1, 0}, {4096, 1, 1}, {2731, 2, 1}, {64, 1, 127}, {64, 127, 1}};
    for (const auto& h : heavy)
        for (int fill = -20; fill <= 255; fill += fill < 1 ? 1 : 127) {  // random 21 times
            const std::uint32_t w[2] = {h.w0, h.w1};
            check(h.n, w, std::max(fill, 0));
        }
}
