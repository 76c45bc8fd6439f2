// What the harnesses share: reading parameters off the front of the input, a folder of the
// process's own for file outputs, and small BMP sources built from input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <unistd.h>

#include "../tests/bmp24.hpp"
#include "component/resize_state.hpp"
#include "decode/decode.hpp"
#include "tavrine/jobs.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/resize.hpp"
#include "tavrine/variant.hpp"

namespace fuzz {

// Parameters come off the front; past the end every read is 0.
struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::int32_t i16() { return std::int16_t(byte() | byte() << 8); }
    std::uint32_t u32() { return std::uint32_t(byte()) | std::uint32_t(byte()) << 8 |
                                 std::uint32_t(byte()) << 16 | std::uint32_t(byte()) << 24; }
    bool bit() { return byte() & 1; }
    template <class T, std::size_t N>
    T pick(const T (&table)[N]) { return table[byte() % N]; }
    tavrine::Bytes rest() { return tavrine::Bytes(p, p + n); }
};

// Larger pictures only make runs slower (and fill the memory with bitmaps the library may
// rightly make); the size arithmetic is the same for them.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 22;

inline tavrine::DecodeOptions small_pictures(std::uint64_t max_pixels = kMaxPixels) {
    tavrine::DecodeOptions o;
    o.limits.max_pixels = max_pixels;
    return o;
}

// Whether bytes that a decode would take hold a picture over kMaxPixels.
inline bool too_large(std::span<const std::uint8_t> bytes) {
    const tavrine::SourceInfo info = tavrine::probe_picture(bytes.data(), bytes.size());
    return info.ok && std::uint64_t(info.width) * std::uint64_t(info.height) > kMaxPixels;
}

// A place within a byte's reach of where, wrapping at the ends of the 32-bit range.
inline std::int32_t near(Input& in, std::int32_t where) {
    return std::int32_t(std::uint32_t(where) + std::uint32_t(std::int32_t(std::int8_t(in.byte()))));
}

// A folder of this process's own, removed at exit; in memory where the system has /dev/shm.
inline const std::filesystem::path& folder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
            pattern += "/tavrine-fuzz-XXXXXX";
            if (!mkdtemp(pattern.data())) std::abort();
            path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder f;
    return f.path;
}

inline bool folder_empty() {
    return std::filesystem::directory_iterator(folder()) == std::filesystem::directory_iterator();
}

// The sides in a baseline frame header of a stream the encoder wrote, 0 x 0 without one.
inline std::pair<std::uint32_t, std::uint32_t> frame_sides(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 2; i + 9 <= n && p[i] == 0xFF;) {
        const std::size_t len = std::size_t(p[i + 2]) << 8 | p[i + 3];
        if (p[i + 1] == 0xC0)
            return {std::uint32_t(p[i + 7]) << 8 | p[i + 8], std::uint32_t(p[i + 5]) << 8 | p[i + 6]};
        i += 2 + len;
    }
    return {0, 0};
}

// An output that decodes; one of 65501 to 65535 pixels a side is valid JPEG too, which
// libjpeg (the decoder here) refuses by its own build limit.
inline bool output_reads(const std::uint8_t* p, std::size_t n) {
    if (tavrine::DecodePicture(p, n)) return true;
    const auto [w, h] = frame_sides(p, n);
    return w > 65500 || h > 65500;
}

inline tavrine::Bytes file_bytes(const std::filesystem::path& file);

inline bool output_reads(const std::filesystem::path& file) {
    if (tavrine::LoadPicture(file.string())) return true;
    const tavrine::Bytes bytes = file_bytes(file);
    return output_reads(bytes.data(), bytes.size());
}

// A file method's outcome: 1 with a target that decodes, or 0 with nothing left behind; the
// folder is emptied for the next call either way.
inline void check_file(std::int32_t result, const std::filesystem::path& target) {
    if (result == 1) {
        if (!output_reads(target)) __builtin_trap();
        std::error_code ec;
        std::filesystem::remove(target, ec);
    } else if (result != 0) {
        __builtin_trap();
    }
    if (!folder_empty()) __builtin_trap();
}

// A bottom-up 24-bit BMP of width x height whose pixels are the next bytes of in.
inline tavrine::Bytes bmp24(Input& in, std::int32_t width, std::int32_t height) {
    return tavrine::test::bmp24_file(width, height, [&in](std::size_t) { return in.byte(); });
}


// A JPEG of the same picture at its own size: the source a one-call job decodes a band of
// rows at a time. Empty when it cannot be made.
inline tavrine::Bytes jpeg_of(const tavrine::Bytes& bmp) {
    try {
        return tavrine::Thumbnail(bmp, {.width = 1, .height = 1, .fit = tavrine::Fit::Scale,
                                        .auto_orient = false});
    } catch (const tavrine::Error&) {
        return {};
    }
}

inline tavrine::Bytes file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return tavrine::Bytes{std::istreambuf_iterator<char>(in), {}};
}

// The call of a method on an object of a one-call job (OneShot: its canvas drawn a band of
// rows at a time where it can be) has the method's outcome `result` and writes the bytes at
// `target`: set(r) prepares a fresh object like the method's, call(r, file) calls the method.
template <class Set, class Call>
void check_one_shot(std::int32_t result, const std::filesystem::path& target, Set&& set,
                    Call&& call) {
    tavrine::Resize r;
    set(r);
    tavrine::state_of(r).OneShot = true;
    const auto other = folder() / "one_shot.jpg";
    const std::int32_t got = call(r, other.string());
    if (got != result) __builtin_trap();
    if (got == 1 && file_bytes(other) != file_bytes(target)) __builtin_trap();
    std::error_code ec;
    std::filesystem::remove(other, ec);
}

}  // namespace fuzz
