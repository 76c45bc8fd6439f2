/*
 * Checks the handle table behind surfaces, bitmaps and brushes, and the rules for creating and
 * selecting bitmaps. A handle is read as a slot number in its low 20 bits with a generation in the
 * 12 bits above, so a freed slot can be issued again without an old handle reaching the new
 * object. The tests go through the drawing calls and use object_of, surface_of and bitmap_of to
 * look behind a handle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/gdi.hpp"

using namespace tavrine::gdi;

TEST(Handles, ReleasedAndInventedHandlesAreRefused) {
    Handle dc = CreateCompatibleDC(0);
    ASSERT_NE(dc, 0u);
    Handle bmp = CreateCompatibleBitmap(dc, 4, 4);
    ASSERT_NE(bmp, 0u);
    EXPECT_NE(SelectObject(dc, bmp), 0u);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(dc));
    BitmapDesc d;
    for (Handle h : {dc, bmp, Handle(0), Handle(0xDEADBEEF), Handle(12345)}) {
        EXPECT_EQ(GetObject(h, &d), 0) << h;
        EXPECT_EQ(SelectObject(h, bmp), 0u) << h;
        EXPECT_FALSE(DeleteDC(h)) << h;
        EXPECT_EQ(SetStretchBltMode(h, HALFTONE), 0) << h;
    }
    // A new object in a reused slot does not answer to the old handle.
    Handle dc2 = CreateCompatibleDC(0);
    EXPECT_NE(dc2, dc);
    EXPECT_EQ(surface_of(dc), nullptr);
    DeleteDC(dc2);
}

TEST(Surfaces, SelectReturnsPreviousAndNewSurfaceHoldsOneByOne) {
    Handle dc = CreateCompatibleDC(0);
    // The new bitmap's handle is not kept here. It comes back below as the return value when the
    // default bitmap is selected again.
    Handle def = SelectObject(dc, CreateCompatibleBitmap(0, 3, 2));
    ASSERT_EQ(def, GetStockObject(DEFAULT_BITMAP));
    BitmapDesc d;
    ASSERT_EQ(GetObject(def, &d), 24);
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.height, 1);
    Handle mine = SelectObject(dc, def);
    ASSERT_EQ(GetObject(mine, &d), 24);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.bits_pixel, 32);
    EXPECT_EQ(d.width_bytes, 12);
    EXPECT_EQ(selected_bitmap(dc)->width, 1);
    EXPECT_TRUE(DeleteObject(mine));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(Bitmaps, SectionLayoutAndRefusedFormats) {
    BitmapInfo bi{};
    bi.header.width = 5;
    bi.header.height = 3;
    bi.header.bit_count = 24;
    void* bits = nullptr;
    Handle h = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits);
    ASSERT_NE(h, 0u);
    ASSERT_NE(bits, nullptr);
    // 5 pixels of 3 bytes make 15, and rows are padded to a multiple of 4.
    EXPECT_EQ(bitmap_of(h)->stride, 16u);
    DeleteObject(h);
    for (int bc : {0, 2, 7, 64}) {
        bi.header.bit_count = std::uint16_t(bc);
        EXPECT_EQ(CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits), 0u) << bc;
        // bits still held the first section's address before this loop, so a refusal has to
        // overwrite it with null.
        EXPECT_EQ(bits, nullptr);
    }
    bi.header.bit_count = 24;
    bi.header.width = 0;
    EXPECT_EQ(CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits), 0u);
    // More memory than a bitmap may take is refused, not attempted.
    bi.header.width = 60000;
    bi.header.height = 60000;
    // At 24 bits this would take 180000 * 60000 bytes, about 10.8 GB, which also overflows a
    // 32-bit size.
    EXPECT_EQ(CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits), 0u);
}

TEST(Handles, ASlotWhoseGenerationsAreUsedUpIsNeverReused) {
    // The free list hands the same slot back at once, so this runs one slot through all of
    // its generations and on into others.
    const Handle first = CreateSolidBrush(0);
    ASSERT_NE(first, 0u);
    const std::uint32_t slot = first & 0xFFFFF;
    std::vector<Handle> issued{first};
    Handle h = first;
    // 12 bits hold 4096 generations at most, so 5001 handles cannot all come from one slot.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(DeleteObject(h));
        h = CreateSolidBrush(0);
        ASSERT_NE(h, 0u);
        issued.push_back(h);
    }
    DeleteObject(h);
    std::vector<Handle> sorted = issued;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "a handle was issued twice";
    const auto in_slot = std::count_if(issued.begin(), issued.end(),
                                       [&](Handle x) { return (x & 0xFFFFF) == slot; });
    // Generations run from the first handle's up to 4095 inclusive: starting at 1 gives 4095
    // handles, starting at 10 gives 4086.
    EXPECT_EQ(in_slot, 4095 - std::int64_t(first >> 20) + 1);
    for (Handle stale : issued) EXPECT_EQ(object_of(stale), nullptr);
}

TEST(Handles, AFullTableRefusesAndCountsTheRefusal) {
    // The real table: fill every slot, then free one.
    std::vector<Handle> held;
    const std::uint64_t before = HandleRefusals();
    for (;;) {
        const Handle h = CreateSolidBrush(0x123456);
        if (h == 0) break;
        held.push_back(h);
        // Twice the 2^20 slots that 20 bits can number, so a table that fails to refuse ends the
        // test instead of eating memory.
        ASSERT_LT(held.size(), std::size_t(1) << 21);
    }
    EXPECT_GT(held.size(), 1000000u);
    // Read before the next creation, which is expected to be refused as well.
    EXPECT_EQ(HandleRefusals(), before + 1);
    EXPECT_EQ(CreateCompatibleDC(0), 0u);
    ASSERT_TRUE(DeleteObject(held.back()));
    held.pop_back();
    const Handle again = CreateSolidBrush(0);
    EXPECT_NE(again, 0u);
    held.push_back(again);
    for (Handle h : held) DeleteObject(h);
    EXPECT_NE(CreateCompatibleDC(0), 0u);
}
