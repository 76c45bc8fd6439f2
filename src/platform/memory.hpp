// Large buffers: the kernel hands out and clears their pages one fault at a time; asked before
// the first touch, it backs them with huge pages instead, a fault per 2 MB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tavrine::platform {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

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

// Cleared memory for `bytes` (more than 0): blocks of 2 MB or more are mapped fresh from the
// system, which clears them itself page by page as they are first touched, and start on a
// 2 MB boundary so that all their whole 2 MB units take huge pages; smaller ones come from
// calloc, as all do under AddressSanitizer (which watches only its own allocations). *mapped
// is the length to give release_zeroed (0 for calloc's). Null when refused.
inline void* allocate_zeroed(std::size_t bytes, std::size_t& mapped) {
    constexpr std::size_t kLarge = std::size_t(2) << 20, kHuge = std::size_t(2) << 20;
    mapped = 0;
    if (bytes < kLarge || kAddressSanitizer) return std::calloc(bytes, 1);
    const std::size_t page = 4096, length = (bytes + page - 1) / page * page;
    if (length < bytes || length > ~std::size_t(0) - kHuge) return nullptr;
    void* m = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t begin = (at + kHuge - 1) & ~std::uintptr_t(kHuge - 1);
    if (begin > at) ::munmap(m, begin - at);
    ::munmap(reinterpret_cast<void*>(begin + length), at + kHuge - begin);
    void* p = reinterpret_cast<void*>(begin);
    advise_huge_pages(p, bytes);
    mapped = length;
    return p;
}

inline void release_zeroed(void* p, std::size_t mapped) noexcept {
    if (mapped)
        ::munmap(p, mapped);
    else
        std::free(p);
}

// Uninitialised memory for buffers written before they are read (a file's bytes, the JPEG
// encoder's entries): blocks of 1 MB or more start on a 2 MB boundary, on huge pages. A file of
// a few MB is then read in a few faults, not one fault and one clearing per 4 KB page. Given
// back by std::free; std::bad_alloc when refused.
inline void* allocate_bulk(std::size_t bytes) {
    constexpr std::size_t kLarge = std::size_t(1) << 20, kHuge = std::size_t(2) << 20;
    void* p = nullptr;
    if (bytes < kLarge)
        p = std::malloc(bytes ? bytes : 1);
    else if (::posix_memalign(&p, kHuge, bytes) != 0)
        p = nullptr;
    if (!p) throw std::bad_alloc();
    if (bytes >= kLarge) advise_huge_pages(p, bytes);
    return p;
}

struct FreeBulk {
    void operator()(void* p) const noexcept { std::free(p); }
};

// n uninitialised elements of a trivial type from allocate_bulk.
template <class T>
using BulkArray = std::unique_ptr<T[], FreeBulk>;
template <class T>
BulkArray<T> bulk_array(std::size_t n) {
    if (n > ~std::size_t(0) / sizeof(T)) throw std::bad_array_new_length();
    return BulkArray<T>(static_cast<T*>(allocate_bulk(n * sizeof(T))));
}

// A vector's allocator from allocate_bulk, whose new elements are left uninitialised.
template <class T>
struct BulkAllocator {
    using value_type = T;
    BulkAllocator() = default;
    template <class U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > ~std::size_t(0) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_bulk(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const BulkAllocator&, const BulkAllocator&) { return true; }
};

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

namespace tavrine {
// A file's bytes as the component reads them.
using FileBytes = std::vector<std::uint8_t, platform::BulkAllocator<std::uint8_t>>;
}  // namespace tavrine
