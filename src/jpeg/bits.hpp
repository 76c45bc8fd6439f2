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
    int count = 0;          // pending bits, below 64 between calls
    std::uint8_t* out = nullptr;
    std::size_t pos = 0, size = 0;

    // Takes over the partial byte and the position of the encoder's fields.
    explicit BitWriter(cJpegFields& f) {
        out = f.OutputBytes.data();
        size = f.OutputBytes.size();
        pos = f.OutputPosition < 0 ? size : std::size_t(f.OutputPosition);
        const int mask = f.BitMask;
        count = (mask >= 1 && mask <= 128) ? 7 - (std::bit_width(unsigned(mask)) - 1) : 0;
        acc = count ? std::uint64_t(unsigned(f.BitBuffer) & 0xFF) >> (8 - count) : 0;
    }

    // Hands the partial byte and the position back.
    void store(cJpegFields& f) {
        while (count >= 8) emit_byte();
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
        count -= 8;
        emit(std::uint8_t(acc >> count));
    }

    // n <= 32 bits, already masked to n bits.
    void put(std::uint32_t bits, int n) {
        const int room = 64 - count;
        if (n < room) {
            acc = (acc << n) | bits;
            count += n;
            return;
        }
        // The 64 bits are full: store them and keep the bits that did not fit.
        const int rest = n - room;
        store_word((acc << room) | (std::uint64_t(bits) >> rest));
        acc = bits;
        count = rest;
    }

    void store_word(std::uint64_t word) {
        // No byte is 0xFF and eight fit: store them at once.
        const std::uint64_t ones = 0x0101010101010101u;
        if (pos + 8 <= size && ((~word - ones) & word & (ones << 7)) == 0) [[likely]] {
            const std::uint64_t big = __builtin_bswap64(word);
            std::memcpy(out + pos, &big, 8);
            pos += 8;
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8) emit(std::uint8_t(word >> shift));
    }

    // Fills the last byte with 1-bits and stores everything.
    void flush() {
        if (count % 8) {
            const int fill = 8 - count % 8;
            put((1u << fill) - 1, fill);
        }
        while (count >= 8) emit_byte();
    }
};

}  // namespace tavrine::jpeg
