// The drawing layer: bitmaps, memory surfaces, pens, brushes and fonts behind 32-bit handles,
// and the blits, DIB transfers, colour tables and fills that the component draws with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::gdi {

using Handle = std::uint32_t;  // 0 is "no object"

struct RGBQuad {
    std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
    bool operator==(const RGBQuad&) const = default;
};

// The 40-byte device-independent bitmap header.
struct BitmapInfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive: bottom row first; negative: top row first
    std::uint16_t planes = 1;
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;  // BI_RGB or BI_BITFIELDS
    std::uint32_t size_image = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    std::uint32_t clr_used = 0;
    std::uint32_t clr_important = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Header plus colour table. With BI_BITFIELDS the first three entries, read as uint32,
// are the red, green and blue masks.
struct BitmapInfo {
    BitmapInfoHeader header;
    RGBQuad colors[256];
};

// The 24-byte bitmap description (GetObject); all zero for a handle that is not a bitmap.
struct BitmapDesc {
    std::int32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t width_bytes = 0;  // bytes per row, padded to 4
    std::uint16_t planes = 0;
    std::uint16_t bits_pixel = 0;
    std::uint32_t bits = 0;  // an address does not fit here; always 0
};
static_assert(sizeof(BitmapDesc) == 24);

struct Point {
    std::int32_t x = 0, y = 0;
};

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t DIB_RGB_COLORS = 0;

// Raster operations (ternary: the high word's low byte is the truth table over P, S, D).
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t SRCPAINT = 0x00EE0086;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;
constexpr std::uint32_t SRCERASE = 0x00440328;
constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
constexpr std::uint32_t NOTSRCERASE = 0x001100A6;
constexpr std::uint32_t MERGECOPY = 0x00C000CA;
constexpr std::uint32_t MERGEPAINT = 0x00BB0226;
constexpr std::uint32_t PATCOPY = 0x00F00021;
constexpr std::uint32_t PATPAINT = 0x00FB0A09;
constexpr std::uint32_t PATINVERT = 0x005A0049;
constexpr std::uint32_t DSTINVERT = 0x00550009;
constexpr std::uint32_t BLACKNESS = 0x00000042;
constexpr std::uint32_t WHITENESS = 0x00FF0062;

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_BITMAP = 100;  // the 1 x 1 bitmap a new surface holds

// ---------------------------------------------------------------------------------------------
// Objects. Hosts only ever see handles; the layer's own code (and the subsystems' hot loops,
// which work on row spans) reach the objects through the lookups below.

struct PathState;  // recorded text outlines (text module)
struct FontState;  // a realised font (text module)

enum class Kind : std::uint8_t { Bitmap, Surface, Pen, Brush, Font };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    const Kind kind;
};

struct Bitmap final : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    ~Bitmap() override;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bit_count = 0;  // 1, 4, 8, 16, 24 or 32
    std::uint32_t stride = 0;     // bytes per row, padded to 4
    // 16 and 32 bits: channel masks (defaults 5-5-5 and 0x00RRGGBB).
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    std::vector<RGBQuad> palette;  // 2^bit_count entries for 1, 4 and 8 bits
    // Optional coverage of decoded pictures (PNG/WebP alpha, GIF transparency):
    // width * height bytes, top row first. Empty means fully opaque.
    std::vector<std::uint8_t> alpha;
    std::uint8_t* bits = nullptr;  // bottom row first, stride * height bytes, zero-filled
    std::size_t mapped = 0;        // how bits was allocated (platform::allocate_zeroed)

    // Row y counted from the top.
    std::uint8_t* row(std::int32_t y) { return bits + std::size_t(height - 1 - y) * stride; }
    const std::uint8_t* row(std::int32_t y) const {
        return bits + std::size_t(height - 1 - y) * stride;
    }
    std::size_t byte_size() const { return std::size_t(stride) * std::size_t(height); }
};

struct Pen final : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 0;  // 0 draws one pixel wide
    std::uint32_t color = 0;  // 0x00BBGGRR
};

struct Brush final : Object {
    Brush() : Object(Kind::Brush) {}
    bool null = false;
    std::uint32_t color = 0;  // 0x00BBGGRR
};

struct Font final : Object {
    Font() : Object(Kind::Font) {}
    ~Font() override;
    std::shared_ptr<FontState> state;
};

struct Surface final : Object {
    Surface() : Object(Kind::Surface) {}
    ~Surface() override;

    std::shared_ptr<Bitmap> bitmap;  // never null: a new surface holds its 1 x 1 default
    Handle bitmap_handle = 0;
    std::shared_ptr<Bitmap> default_bitmap;  // what the stock DEFAULT_BITMAP handle means here
    std::shared_ptr<Pen> pen;
    Handle pen_handle = 0;
    std::shared_ptr<Brush> brush;
    Handle brush_handle = 0;
    std::shared_ptr<Font> font;
    Handle font_handle = 0;
    int stretch_mode = BLACKONWHITE;
    std::uint32_t text_color = 0x000000;  // 0x00BBGGRR
    std::uint32_t bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    std::shared_ptr<PathState> path;  // set between BeginPath and the path's use
    bool path_open = false;
};

// Lookups: null for 0, a released handle, an unknown handle or one of another kind.
std::shared_ptr<Object> object_of(Handle h);
std::shared_ptr<Bitmap> bitmap_of(Handle h);
std::shared_ptr<Surface> surface_of(Handle h);
// The bitmap currently selected into a surface (the 1 x 1 default if nothing else).
std::shared_ptr<Bitmap> selected_bitmap(Handle dc);

// Puts an object into the handle table and returns its new handle (0 if the table is full).
Handle register_object(std::shared_ptr<Object> obj);
// How many times the table has refused a new object on this thread because it was full; a
// caller compares it before and after a step to tell that apart from other failures.
std::uint64_t HandleRefusals();

// A zero-filled bitmap of the given format, or null when the size is not positive, the depth
// is not one of 1, 4, 8, 16, 24, 32, or the memory cannot be had. Colour-table depths get a
// table of 2^bits entries (black); 16 and 32 bits get the default masks.
std::shared_ptr<Bitmap> make_bitmap(std::int32_t width, std::int32_t height, int bit_count);

// Largest pixel buffer the layer will allocate for one bitmap.
constexpr std::size_t kMaxBitmapBytes = std::size_t(1) << 32;

// ---------------------------------------------------------------------------------------------
// Surfaces and objects (the familiar platform calls; failures show only in return values).

Handle CreateCompatibleDC(Handle reference);  // 0: compatible with the screen
bool DeleteDC(Handle dc);
// A section with the format of bmi (1/4/8 bits take bmi's colour table; BI_BITFIELDS masks for
// 16/32). *bits receives the pixel memory. dc is only a reference and may be 0.
Handle CreateDIBSection(Handle dc, const BitmapInfo* bmi, std::uint32_t usage, void** bits);
// Same depth (and colour table) as the bitmap selected into dc; 32 bits for dc 0 or a surface
// that holds only its default bitmap.
Handle CreateCompatibleBitmap(Handle dc, std::int32_t width, std::int32_t height);
// The component's bitmap resource "#102", a 201 x 176 24-bit colour chart, as a 24-bit section
// stretched to width x height (its own size when both are 0).
Handle LoadBitmapResource102(std::int32_t width, std::int32_t height);
bool DeleteObject(Handle obj);  // stock objects are never deleted
Handle GetStockObject(int which);
// Selects a bitmap, pen, brush or font; returns the object of that kind selected before, or 0.
Handle SelectObject(Handle dc, Handle obj);
// Fills the description for a bitmap; returns the bytes written (24), 0 for anything else.
int GetObject(Handle obj, BitmapDesc* desc);

int SetStretchBltMode(Handle dc, int mode);  // previous mode, 0 when refused
int GetStretchBltMode(Handle dc);
std::uint32_t SetTextColor(Handle dc, std::uint32_t color);  // previous, 0xFFFFFFFF on failure
std::uint32_t SetBkColor(Handle dc, std::uint32_t color);
int SetBkMode(Handle dc, int mode);  // previous, 0 on failure
Handle CreatePen(int style, int width, std::uint32_t color);
Handle CreateSolidBrush(std::uint32_t color);

// ---------------------------------------------------------------------------------------------
// Blits. Rectangles are clipped to both bitmaps; destination pixels whose source lies outside
// the source bitmap stay unchanged. Depths convert through colour; into a colour-table bitmap
// each pixel takes the nearest entry of the destination's table.

bool BitBlt(Handle dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
            Handle src, std::int32_t sx, std::int32_t sy, std::uint32_t rop);
// Negative extents mirror. HALFTONE averages by area when reducing, copies exactly at equal
// size and interpolates smoothly when enlarging; other modes keep one source pixel.
bool StretchBlt(Handle dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                Handle src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                std::uint32_t rop);
// Copies the source rectangle onto the parallelogram whose corners receive the source's
// upper-left, upper-right and lower-left corners (pixel-edge coordinates), nearest sampling.
// Masks are not supported: any mask handle makes the call fail with nothing drawn.
bool PlgBlt(Handle dst, const Point points[3], Handle src, std::int32_t sx, std::int32_t sy,
            std::int32_t w, std::int32_t h, Handle mask = 0, std::int32_t mx = 0,
            std::int32_t my = 0);
// Fills with the brush selected into dc, by the raster operation (PATCOPY, ...).
bool PatBlt(Handle dc, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
            std::uint32_t rop);
// Fills the rectangle (right and bottom excluded) with a brush.
bool FillRect(Handle dc, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom, Handle brush);
// Draws a rectangle outlined with the selected pen and filled with the selected brush.
bool Rectangle(Handle dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom);

// ---------------------------------------------------------------------------------------------
// DIB transfer and colour tables.

// Reads scan lines [start, start + lines) (counted from the bottom for a positive height) of
// a bitmap into bits in the format of bmi (1, 4, 8, 24 or 32 bits, BI_RGB). With bits null,
// fills bmi's header (and colour table) with the bitmap's own format. Returns lines copied.
int GetDIBits(Handle dc, Handle bitmap, std::uint32_t start, std::uint32_t lines, void* bits,
              BitmapInfo* bmi, std::uint32_t usage);
// Writes the pixels of bits (format bmi) onto the surface's bitmap at (x, y), clipped.
// Returns the number of scan lines set.
int SetDIBitsToDevice(Handle dc, std::int32_t x, std::int32_t y, std::uint32_t w,
                      std::uint32_t h, std::int32_t sx, std::int32_t sy, std::uint32_t start,
                      std::uint32_t lines, const void* bits, const BitmapInfo* bmi,
                      std::uint32_t usage);
// Colour table of the bitmap selected into dc: entries read / set (0 for no table).
std::uint32_t GetDIBColorTable(Handle dc, std::uint32_t start, std::uint32_t count,
                               RGBQuad* colors);
std::uint32_t SetDIBColorTable(Handle dc, std::uint32_t start, std::uint32_t count,
                               const RGBQuad* colors);

// Vertical dots per inch of the (absent) display: 96.
int GetLogPixelsY();

}  // namespace tavrine::gdi
