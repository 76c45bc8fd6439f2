// Placeholder: the blits, DIB transfer, colour tables, fills and the "#102" resource.
#include "gdi.hpp"

namespace tavrine::gdi {

bool BitBlt(Handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t, Handle,
            std::int32_t, std::int32_t, std::uint32_t) { return false; }
bool StretchBlt(Handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t, Handle,
                std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {
    return false;
}
bool PlgBlt(Handle, const Point[3], Handle, std::int32_t, std::int32_t, std::int32_t,
            std::int32_t, Handle, std::int32_t, std::int32_t) { return false; }
bool PatBlt(Handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {
    return false;
}
bool FillRect(Handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t, Handle) {
    return false;
}
bool Rectangle(Handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return false; }
int GetDIBits(Handle, Handle, std::uint32_t, std::uint32_t, void*, BitmapInfo*, std::uint32_t) {
    return 0;
}
int SetDIBitsToDevice(Handle, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t,
                      std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, const void*,
                      const BitmapInfo*, std::uint32_t) { return 0; }
std::uint32_t GetDIBColorTable(Handle, std::uint32_t, std::uint32_t, RGBQuad*) { return 0; }
std::uint32_t SetDIBColorTable(Handle, std::uint32_t, std::uint32_t, const RGBQuad*) {
    return 0;
}
Handle LoadBitmapResource102(std::int32_t, std::int32_t) { return 0; }

}  // namespace tavrine::gdi
