// The bit writer of the scans: a 64-bit accumulator that stores exactly the bytes of the
// byte-at-a-time writer (most significant bit first, 0x00 after every 0xFF, checked stores),
// eight at a time when none of them is 0xFF.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "jpeg/internal.hpp"

namespace tavrine::jpeg {

struct BitWriter {
    std::uint64_t acc = 0;  // pending bits, the newest at the low end (higher bits are stale)
    int room = 64;          // 64 less the pending bits, above 0 between calls
    std::uint8_t* out = nullptr;
    std::size_t pos = 0, size = 0;

    // Takes over the partial byte and the position of the encoder's fields.
    explicit BitWriter(cJpegFields& f) {
        out = f.OutputBytes.data();
        size = f.OutputBytes.size();
        pos = f.OutputPosition < 0 ? size : std::size_t(f.OutputPosition);
        const int mask = f.BitMask;
        const int count = (mask >= 1 && mask <= 128) ? 7 - (std::bit_width(unsigned(mask)) - 1) : 0;
        acc = count ? std::uint64_t(unsigned(f.BitBuffer) & 0xFF) >> (8 - count) : 0;
        room = 64 - count;
    }

    // Hands the partial byte and the position back.
    void store(cJpegFields& f) {
        while (room <= 56) emit_byte();
        const int count = 64 - room;
        f.OutputPosition = std::int32_t(pos);
        f.BitBuffer = count ? std::int32_t((acc & ((1u << count) - 1)) << (8 - count)) : 0;
        f.BitMask = 128 >> count;
    }

    void emit(std::uint8_t b) {
        if (pos >= size) raise_subscript();
        out[pos++] = b;
        if (b == 0xFF) {
            if (pos >= size) raise_subscript();
            out[pos++] = 0;
        }
    }

    void emit_byte() {
        room += 8;
        emit(std::uint8_t(acc >> (64 - room)));
    }

    // n <= 32 bits, already masked to n bits.
    void put(std::uint32_t bits, int n) {
        if (n < room) {
            acc = (acc << n) | bits;
            room -= n;
            return;
        }
        // The 64 bits are full: store them and keep the bits that did not fit.
        const int rest = n - room;
        store_word((acc << room) | (std::uint64_t(bits) >> rest));
        acc = bits;
        room = 64 - rest;
    }

    void store_word(std::uint64_t word) {
        const std::uint64_t ones = 0x0101010101010101u;
        if (pos + 16 <= size) [[likely]] {
            // No byte is 0xFF: store the eight at once.
            if (((~word - ones) & word & (ones << 7)) == 0) [[likely]] {
                const std::uint64_t big = __builtin_bswap64(word);
                std::memcpy(out + pos, &big, 8);
                pos += 8;
                return;
            }
            // Room for every stuffed zero: each byte is followed by a zero that only a 0xFF
            // keeps.
            for (int shift = 56; shift >= 0; shift -= 8) {
                const auto b = std::uint8_t(word >> shift);
                out[pos] = b;
                out[pos + 1] = 0;
                pos += 1 + (b == 0xFF);
            }
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8) emit(std::uint8_t(word >> shift));
    }

    // Fills the last byte with 1-bits and stores everything.
    void flush() {
        if (const int count = 64 - room; count % 8) {
            const int fill = 8 - count % 8;
            put((1u << fill) - 1, fill);
        }
        while (room <= 56) emit_byte();
    }
};

}  // namespace tavrine::jpeg
