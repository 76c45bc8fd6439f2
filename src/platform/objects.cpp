// Handle table, object lifetimes, selection and the per-surface drawing state.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "gdi.hpp"
#include "memory.hpp"

namespace tavrine::gdi {

// The pixels come from allocate_zeroed, and mapped tells release_zeroed whether to unmap them or
// free them, so bits and mapped must only change together. bits is null when the allocation in
// make_bitmap was refused.
Bitmap::~Bitmap() {
    if (bits) platform::release_zeroed(bits, mapped);
}
Font::~Font() = default;
Surface::~Surface() = default;

namespace {

// A handle is (generation << kIndexBits) | (slot + 1): a released slot gets a new generation,
// so a stale handle never reaches the object that took its place. A slot whose generations are
// used up is retired for good rather than started again at 1.
constexpr unsigned kIndexBits = 20;
// With 20 index bits the mask is 0xFFFFF, so handle 0x00200005 reads as generation 2, slot 4.
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kMaxSlots = kIndexMask;  // slot + 1 must fit the index bits
// The remaining 12 bits hold the generation, at most 4095.
constexpr std::uint32_t kGenMask = (1u << (32 - kIndexBits)) - 1;

// Counts, per thread, the objects turned away because the table was full; other failures that
// return 0 do not add to it.
thread_local std::uint64_t t_refusals = 0;

// A null obj marks a slot as empty, whatever its generation says.
struct Slot {
    std::shared_ptr<Object> obj;
    std::uint32_t gen = 1;
    bool stock = false;
};

// The mutex guards the slots only, not the objects in them. Lookups hand out a shared_ptr, so an
// object found here stays alive after the lock is dropped even if another thread removes its
// handle.
class HandleTable {
public:
    // Takes the most recently freed slot first and grows the table only when none is free. Index 0
    // is stored as 1, so no valid handle equals 0, which means failure.
    Handle add(std::shared_ptr<Object> obj, bool stock = false) {
        std::lock_guard lock(mu_);
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= kMaxSlots) {
                ++t_refusals;
                return 0;
            }
            index = std::uint32_t(slots_.size());
            slots_.emplace_back();
        }
        Slot& s = slots_[index];
        s.obj = std::move(obj);
        s.stock = stock;
        return (s.gen << kIndexBits) | (index + 1);
    }

    std::shared_ptr<Object> get(Handle h) {
        std::lock_guard lock(mu_);
        Slot* s = find(h);
        return s ? s->obj : nullptr;
    }

    bool is_stock(Handle h) {
        std::lock_guard lock(mu_);
        Slot* s = find(h);
        return s && s->stock;
    }

    // Removes a non-stock handle; the object lives on while something still holds it.
    std::shared_ptr<Object> remove(Handle h) {
        std::lock_guard lock(mu_);
        Slot* s = find(h);
        if (!s || s->stock) return nullptr;
        // Moving the pointer out empties the slot, so the handle is dead at once, even where the
        // generation can no longer rise. The object goes back to the caller, so if this was the
        // last reference it is destroyed after the lock is released.
        std::shared_ptr<Object> obj = std::move(s->obj);
        // Removing 0x00100005 raises slot 4 to generation 2, and its next user gets 0x00200005. At
        // generation 4095 the slot is not put on the free list, which is what retires it.
        if (s->gen < kGenMask) {
            ++s->gen;
            free_.push_back((h & kIndexMask) - 1);
        }
        return obj;
    }

private:
    // Call with mu_ held, and do not keep the pointer past the lock: adding a slot may move the
    // vector's storage. Index 0 has to be refused before the subtraction below.
    Slot* find(Handle h) {
        std::uint32_t index = h & kIndexMask;
        if (index == 0 || index > slots_.size()) return nullptr;
        Slot& s = slots_[index - 1];
        if (!s.obj || s.gen != (h >> kIndexBits)) return nullptr;
        return &s;
    }

    std::mutex mu_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

// Built on first use, so callers do not depend on the order in which static objects are
// initialised.
HandleTable& table() {
    static HandleTable t;
    return t;
}

struct Stock {
    Handle white_brush, black_brush, null_brush, white_pen, black_pen, null_pen, system_font,
        default_bitmap;
};

std::shared_ptr<Brush> new_brush(std::uint32_t color, bool null) {
    auto b = std::make_shared<Brush>();
    b->color = color & 0xFFFFFF;
    b->null = null;
    return b;
}

std::shared_ptr<Pen> new_pen(int style, int width, std::uint32_t color) {
    auto p = std::make_shared<Pen>();
    p->style = style;
    p->width = std::max(0, width);
    p->color = color & 0xFFFFFF;
    return p;
}

// The 1 x 1 monochrome bitmap a new surface holds (black and white table).
std::shared_ptr<Bitmap> make_default_bitmap() {
    // The new table is all zeros, so entry 0 is black already and only entry 1 needs a colour.
    auto b = make_bitmap(1, 1, 1);
    if (b) b->palette[1] = RGBQuad{255, 255, 255, 0};
    return b;
}

// Built once, on the first call from any thread. It adds to the table directly because
// register_object calls stock() itself, and re-entering the initialisation of a static is
// undefined. The functions below call stock() before they add anything, so these objects take the
// first eight slots, from 0x00100001 on.
const Stock& stock() {
    static const Stock s = [] {
        HandleTable& t = table();
        Stock st{};
        st.white_brush = t.add(new_brush(0xFFFFFF, false), true);
        st.black_brush = t.add(new_brush(0x000000, false), true);
        st.null_brush = t.add(new_brush(0, true), true);
        st.white_pen = t.add(new_pen(PS_SOLID, 0, 0xFFFFFF), true);
        st.black_pen = t.add(new_pen(PS_SOLID, 0, 0x000000), true);
        st.null_pen = t.add(new_pen(PS_NULL, 0, 0), true);
        st.system_font = t.add(std::make_shared<Font>(), true);
        st.default_bitmap = t.add(make_default_bitmap(), true);
        return st;
    }();
    return s;
}

// The kind field stands in for a dynamic cast: the static cast is valid only while each object's
// kind matches its real type. The result shares ownership with o.
template <class T>
std::shared_ptr<T> as(const std::shared_ptr<Object>& o, Kind k) {
    if (!o || o->kind != k) return nullptr;
    return std::static_pointer_cast<T>(o);
}

// Five bits per channel at 16 bits and eight at 32; other depths keep the masks they have.
void default_masks(Bitmap& b) {
    if (b.bit_count == 16) {
        b.red_mask = 0x7C00;
        b.green_mask = 0x03E0;
        b.blue_mask = 0x001F;
    } else if (b.bit_count == 32) {
        b.red_mask = 0xFF0000;
        b.green_mask = 0x00FF00;
        b.blue_mask = 0x0000FF;
    }
}

bool valid_depth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

// Null for 0, for a stale handle and for one already removed.
std::shared_ptr<Object> object_of(Handle h) {
    stock();
    return table().get(h);
}
std::shared_ptr<Bitmap> bitmap_of(Handle h) { return as<Bitmap>(object_of(h), Kind::Bitmap); }
std::shared_ptr<Surface> surface_of(Handle h) {
    return as<Surface>(object_of(h), Kind::Surface);
}
std::shared_ptr<Bitmap> selected_bitmap(Handle dc) {
    auto s = surface_of(dc);
    return s ? s->bitmap : nullptr;
}

std::uint64_t HandleRefusals() { return t_refusals; }

// A null object gives 0, so a failed creation can be passed straight in.
Handle register_object(std::shared_ptr<Object> obj) {
    stock();
    return obj ? table().add(std::move(obj)) : 0;
}

std::shared_ptr<Bitmap> make_bitmap(std::int32_t width, std::int32_t height, int bit_count) {
    if (width <= 0 || height <= 0 || !valid_depth(bit_count)) return nullptr;
    const std::uint64_t row_bits = std::uint64_t(width) * std::uint64_t(bit_count);
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
    // words, 16 bytes.
    const std::uint64_t stride = ((row_bits + 31) / 32) * 4;
    if (stride > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    // Cannot overflow: the stride is below 2^32 and the height below 2^31.
    const std::uint64_t bytes = stride * std::uint64_t(height);
    if (bytes > kMaxBitmapBytes) return nullptr;
    auto b = std::make_shared<Bitmap>();
    b->bits = static_cast<std::uint8_t*>(platform::allocate_zeroed(std::size_t(bytes), b->mapped));
    if (!b->bits) return nullptr;
    b->width = width;
    b->height = height;
    b->bit_count = std::uint16_t(bit_count);
    b->stride = std::uint32_t(stride);
    if (bit_count <= 8) b->palette.assign(std::size_t(1) << bit_count, RGBQuad{});
    default_masks(*b);
    return b;
}

// The reference is only checked to be a live surface; none of its state is copied.
Handle CreateCompatibleDC(Handle reference) {
    if (reference != 0 && !surface_of(reference)) return 0;
    auto s = std::make_shared<Surface>();
    const Stock& st = stock();
    // Each surface gets its own 1 x 1 bitmap, so drawing on one never shows on another, while all
    // report the same stock handle for it.
    s->default_bitmap = make_default_bitmap();
    if (!s->default_bitmap) return 0;
    s->bitmap = s->default_bitmap;
    s->bitmap_handle = st.default_bitmap;
    s->pen = as<Pen>(table().get(st.black_pen), Kind::Pen);
    s->pen_handle = st.black_pen;
    s->brush = as<Brush>(table().get(st.white_brush), Kind::Brush);
    s->brush_handle = st.white_brush;
    s->font = as<Font>(table().get(st.system_font), Kind::Font);
    s->font_handle = st.system_font;
    return register_object(std::move(s));
}

// The kind is checked first, so a bitmap, pen, brush or font handle is refused here and stays
// valid.
bool DeleteDC(Handle dc) {
    if (!surface_of(dc)) return false;
    return table().remove(dc) != nullptr;
}

Handle CreateDIBSection(Handle dc, const BitmapInfo* bmi, std::uint32_t usage, void** bits) {
    // Cleared before any check, so each refusal leaves the caller with null.
    if (bits) *bits = nullptr;
    if (!bmi || usage != DIB_RGB_COLORS) return 0;
    if (dc != 0 && !surface_of(dc)) return 0;
    const BitmapInfoHeader& h = bmi->header;
    if (h.size < 40 || h.planes != 1) return 0;
    if (h.compression != BI_RGB &&
        !(h.compression == BI_BITFIELDS && (h.bit_count == 16 || h.bit_count == 32)))
        return 0;
    // The lowest 32-bit value has no positive counterpart, so negating it below would overflow.
    if (h.height == std::numeric_limits<std::int32_t>::min()) return 0;
    auto b = make_bitmap(h.width, h.height < 0 ? -h.height : h.height, h.bit_count);
    if (!b) return 0;
    if (b->bit_count <= 8) {
        std::size_t n = b->palette.size();
        // A count of 0 or one beyond the table means the full table. An 8-bit header with clr_used
        // 16 has 16 colours read and leaves the other 240 entries black; the caller must supply as
        // many as are read.
        if (h.clr_used != 0 && h.clr_used < n) n = h.clr_used;
        std::copy(bmi->colors, bmi->colors + n, b->palette.begin());
    } else if (h.compression == BI_BITFIELDS) {
        // With BI_BITFIELDS three masks stand where the colour table would, and they replace the
        // defaults set by make_bitmap.
        std::uint32_t m[3];
        std::memcpy(m, bmi->colors, sizeof m);
        b->red_mask = m[0];
        b->green_mask = m[1];
        b->blue_mask = m[2];
    }
    // Taken now because the move below empties b. The pointer does not own the pixels: they last
    // as long as the bitmap, and if the table refuses it they are already gone, so *bits stays
    // null.
    std::uint8_t* p = b->bits;
    Handle hb = register_object(std::move(b));
    if (hb && bits) *bits = p;
    return hb;
}

Handle CreateCompatibleBitmap(Handle dc, std::int32_t width, std::int32_t height) {
    std::shared_ptr<Bitmap> ref;
    if (dc != 0) {
        auto s = surface_of(dc);
        if (!s) return 0;
        // A surface still holding its own default bitmap does not count as a reference, so the
        // result is 32 bits deep, not monochrome.
        if (s->bitmap != s->default_bitmap) ref = s->bitmap;
    }
    auto b = make_bitmap(width, height, ref ? ref->bit_count : 32);
    if (!b) return 0;
    if (ref) {
        b->palette = ref->palette;
        b->red_mask = ref->red_mask;
        b->green_mask = ref->green_mask;
        b->blue_mask = ref->blue_mask;
    }
    return register_object(std::move(b));
}

// Surfaces are refused, as DeleteDC removes those. A bitmap, pen, brush or font still selected
// loses its handle, but the surface's shared_ptr keeps it usable until another is selected.
bool DeleteObject(Handle obj) {
    auto o = object_of(obj);
    if (!o || o->kind == Kind::Surface) return false;
    if (table().is_stock(obj)) return true;  // stock objects stay
    return table().remove(obj) != nullptr;
}

Handle GetStockObject(int which) {
    const Stock& st = stock();
    switch (which) {
        case WHITE_BRUSH: return st.white_brush;
        case BLACK_BRUSH: return st.black_brush;
        case NULL_BRUSH: return st.null_brush;
        case WHITE_PEN: return st.white_pen;
        case BLACK_PEN: return st.black_pen;
        case NULL_PEN: return st.null_pen;
        case SYSTEM_FONT: return st.system_font;
        case DEFAULT_BITMAP: return st.default_bitmap;
        default: return 0;
    }
}

// Stores both the object, which keeps it alive, and its handle, which is returned on the next
// selection so that the caller can restore it. 0 means nothing changed.
Handle SelectObject(Handle dc, Handle obj) {
    auto s = surface_of(dc);
    auto o = object_of(obj);
    if (!s || !o) return 0;
    Handle prev = 0;
    switch (o->kind) {
        case Kind::Bitmap:
            prev = s->bitmap_handle;
            // The stock handle stands for the surface's own bitmap, not the shared one.
            // CreateCompatibleBitmap and the colour-table calls compare bitmap with default_bitmap
            // and rely on this.
            s->bitmap = obj == stock().default_bitmap ? s->default_bitmap
                                                      : std::static_pointer_cast<Bitmap>(o);
            s->bitmap_handle = obj;
            break;
        case Kind::Pen:
            prev = s->pen_handle;
            s->pen = std::static_pointer_cast<Pen>(o);
            s->pen_handle = obj;
            break;
        case Kind::Brush:
            prev = s->brush_handle;
            s->brush = std::static_pointer_cast<Brush>(o);
            s->brush_handle = obj;
            break;
        case Kind::Font:
            prev = s->font_handle;
            s->font = std::static_pointer_cast<Font>(o);
            s->font_handle = obj;
            break;
        case Kind::Surface: return 0;
    }
    return prev;
}

// Answers for bitmaps only, and reports the pixel pointer as 0; the width in bytes includes the
// row padding.
int GetObject(Handle obj, BitmapDesc* desc) {
    auto b = bitmap_of(obj);
    if (!b || !desc) return 0;
    desc->type = 0;
    desc->width = b->width;
    desc->height = b->height;
    desc->width_bytes = std::int32_t(b->stride);
    desc->planes = 1;
    desc->bits_pixel = b->bit_count;
    desc->bits = 0;
    return int(sizeof(BitmapDesc));
}

// An unknown mode or surface returns 0 and leaves the current mode as it was.
int SetStretchBltMode(Handle dc, int mode) {
    auto s = surface_of(dc);
    if (!s || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int prev = s->stretch_mode;
    s->stretch_mode = mode;
    return prev;
}

int GetStretchBltMode(Handle dc) {
    auto s = surface_of(dc);
    return s ? s->stretch_mode : 0;
}

std::uint32_t SetTextColor(Handle dc, std::uint32_t color) {
    auto s = surface_of(dc);
    // Colours are cut to 24 bits when set, so this value cannot be mistaken for one of them.
    if (!s) return 0xFFFFFFFFu;
    std::uint32_t prev = s->text_color;
    s->text_color = color & 0xFFFFFF;
    return prev;
}

std::uint32_t SetBkColor(Handle dc, std::uint32_t color) {
    auto s = surface_of(dc);
    if (!s) return 0xFFFFFFFFu;
    std::uint32_t prev = s->bk_color;
    s->bk_color = color & 0xFFFFFF;
    return prev;
}

int SetBkMode(Handle dc, int mode) {
    auto s = surface_of(dc);
    if (!s || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int prev = s->bk_mode;
    s->bk_mode = mode;
    return prev;
}

Handle CreatePen(int style, int width, std::uint32_t color) {
    return register_object(new_pen(style, width, color));
}

Handle CreateSolidBrush(std::uint32_t color) {
    return register_object(new_brush(color, false));
}

int GetLogPixelsY() { return 96; }

}  // namespace tavrine::gdi
