// Large buffers: the kernel hands out and clears their pages one fault at a time; asked before
// the first touch, it backs them with huge pages instead, a fault per 2 MB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrine::platform {

// Asks for huge pages over the whole 2 MB pages inside [p, p + bytes). Nothing for small
// buffers or where the system does not offer them.
inline void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1), end = (at + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Gives the whole 2 MB units inside [begin, end) back to the system (they read as zeros
// after) and returns where the next call may begin: the end of the last unit, else begin.
inline const std::uint8_t* release_pages(const std::uint8_t* begin, const std::uint8_t* end) {
    constexpr std::uintptr_t kUnit = std::uintptr_t(2) << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t b = (at + kUnit - 1) & ~(kUnit - 1),
                         e = reinterpret_cast<std::uintptr_t>(end) & ~(kUnit - 1);
    if (e <= b || ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED) != 0) return begin;
    return begin + (e - at);
}

// release_pages from the other end, for memory given back from its end down: returns where
// the next call may end, the start of the first unit given back, else end.
inline const std::uint8_t* release_pages_back(const std::uint8_t* begin, const std::uint8_t* end) {
    constexpr std::uintptr_t kUnit = std::uintptr_t(2) << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(begin) + kUnit - 1) & ~(kUnit - 1),
                         e = at & ~(kUnit - 1);
    if (e <= b || ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED) != 0) return end;
    return end - (at - b);
}

// n value-initialised elements in fresh memory, on huge pages where it is large.
template <class T>
std::vector<T> zeroed_vector(std::size_t n) {
    std::vector<T> v;
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(T));
    v.resize(n);
    return v;
}

}  // namespace tavrine::platform
