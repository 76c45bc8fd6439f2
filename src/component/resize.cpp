// Resize: creation, the failure convention, the small methods and loading.
#include "tavrine/resize.hpp"

#include <new>

#include "component/failures.hpp"
#include "component/files.hpp"
#include "component/output_steps.hpp"
#include "component/resize_state.hpp"
#include "tavrine/services.hpp"
#include "tavrine/version.h"

namespace tavrine {

// s_ is a reference into the record that state_ owns, so state_ has to be initialised first, which
// depends on the order the two members are declared in.
Resize::Resize() : state_(std::make_unique<ResizeState>()), s_(*state_) {
    s_.SourceDC = gdi::CreateCompatibleDC(0);
}

// The record holds its surfaces and bitmaps as plain numbers with no destructor of their own, so
// without this call they would outlive the object.
Resize::~Resize() { Free(); }

ResizeState& state_of(Resize& r) { return r.s_; }

// The setters store what they are given without checking it and run outside guarded, so they never
// touch ErrorText.
void Resize::Quality(std::int32_t v) { s_.Quality = v; }
void Resize::TxtMarkFont(const std::string& v) { s_.TxtMarkFont = v; }
void Resize::TxtMarkWidth(std::int32_t v) { s_.TxtMarkWidth = v; }
void Resize::TxtMarkHeight(std::int32_t v) { s_.TxtMarkHeight = v; }
void Resize::MarkRotate(std::int32_t v) { s_.MarkRotate = v; }
void Resize::TxtMarkItalic(std::int16_t v) { s_.TxtMarkItalic = v; }
void Resize::TxtMarkUnderline(std::int16_t v) { s_.TxtMarkUnderline = v; }
void Resize::TxtMarkStrikethrough(std::int16_t v) { s_.TxtMarkStrikethrough = v; }
void Resize::TxtMarkBond(std::int16_t v) { s_.TxtMarkBond = v; }
void Resize::TxtMarkOutlineVisible(std::int16_t v) { s_.TxtMarkOutlineVisible = v; }
void Resize::TxtMarkOutlineColor(std::int32_t v) { s_.TxtMarkOutlineColor = v; }
void Resize::TxtMarkOutlineWidth(std::int16_t v) { s_.TxtMarkOutlineWidth = v; }
void Resize::LimitPixels(std::int64_t v) { s_.LimitPixels = v; }
void Resize::LimitOutputPixels(std::int64_t v) { s_.LimitOutputPixels = v; }
void Resize::LimitInputBytes(std::int64_t v) { s_.LimitInputBytes = v; }
void Resize::LimitScans(std::int32_t v) { s_.LimitScans = v; }
void Resize::AllowPrivateHosts(std::int16_t v) { s_.AllowPrivateHosts = v; }
void Resize::DownloadMaxBytes(std::int64_t v) { s_.DownloadMaxBytes = v; }
void Resize::DownloadTimeout(std::int32_t v) { s_.DownloadTimeout = v; }

void Resize::AutoOrient(std::int16_t v) { s_.AutoOrient = v; }
void Resize::ColorConvert(std::int16_t v) { s_.ColorConvert = v; }

std::string Resize::ErrorInfo() const { return s_.ErrorText; }
std::string Resize::ErrorCause() const { return s_.ErrorCause; }

void record_failure(ResizeState& s, const std::exception_ptr& e, std::uint64_t refusals) {
    // guarded read the count before the body ran, so a count that has moved means a handle was
    // refused during this call. That failure replaces e, which may be only a consequence of it.
    if (gdi::HandleRefusals() != refusals) {
        const Error err = failure::no_handles();
        s.ErrorText = std::to_string(err.number) + ":" + err.description;
        s.ErrorCause = err.description;
        return;
    }
    const failure::Described d = failure::describe(e);
    // An Error numbered 7 with description "x" becomes "7:x", while a FixedFailure with text "x"
    // stays "x".
    s.ErrorText = d.fixed ? d.error.description
                          : std::to_string(d.error.number) + ":" + d.error.description;
    s.ErrorCause = d.error.cause;
}

std::string Resize::CopyRight() const {
    return "Tavrine v" TAVRINE_VERSION "\r\n(c) 2026 the Tavrine developers\r\n";
}

std::int32_t Resize::Free() {
    s_.Released = true;
    // Surfaces go before bitmaps because GDI does not delete a bitmap that is still selected into
    // a surface. Zeroing each handle makes a second Free, such as the destructor's, harmless.
    for (std::uint32_t* dc : {&s_.SourceDC, &s_.CanvasDC}) {
        if (*dc) gdi::DeleteDC(*dc);
        *dc = 0;
    }
    for (std::uint32_t* bmp : {&s_.OutputBitmap, &s_.CanvasBitmap}) {
        if (*bmp) gdi::DeleteObject(*bmp);
        *bmp = 0;
    }
    return 1;
}

Variant Resize::LoadSoucePic(const std::string& FilePath) {
    return guarded<Variant>(s_, Variant{}, [&] {
        try {
            Yield();
            // If the read throws, the assignment is not reached and the bytes loaded earlier
            // remain.
            s_.SourceBytes = ReadFileBytes(FilePath, &s_.SourceCause, steps::input_byte_limit(s_));
        } catch (...) {
            // Whatever was thrown is reduced to one fixed message without a number; its cause
            // survives in ErrorCause.
            throw FixedFailure{kLoadFailedMessage, failure::cause_of(std::current_exception())};
        }
        return Variant{};
    });
}

Variant Resize::LoadSourceBinary(std::span<const std::uint8_t> bytes) {
    return guarded<Variant>(s_, Variant{}, [&] {
        try {
            s_.SourceBytes.assign(bytes.begin(), bytes.end());
            // Empty input still counts as a successful load; only this cause records why there are
            // no bytes.
            s_.SourceCause = bytes.empty() ? "the bytes given were empty" : "";
        } catch (...) {
            // Unlike a failed file load, a failed copy leaves no source at all, neither the
            // earlier one nor part of the new one.
            s_.SourceBytes = {};
            throw FixedFailure{kLoadFailedMessage, failure::cause_of(std::current_exception())};
        }
        return Variant{};
    });
}

Variant Resize::LoadImgMarkPic(const std::string& FilePath) {
    return guarded<Variant>(s_, Variant{}, [&] {
        Yield();
        // With no inner catch here, an Error from the read keeps its own number in ErrorText.
        s_.MarkBytes = ReadFileBytes(FilePath, &s_.MarkCause, steps::input_byte_limit(s_));
        return Variant{};
    });
}

std::int32_t Resize::GetSourceInfo(Variant& Width, Variant& Height) {
    return guarded<std::int32_t>(s_, 0, [&] {
        // Both outputs are assigned only after this succeeds, so a failure returns 0 and leaves
        // the caller's variables as they were.
        const steps::Size size = steps::probe_source(s_);
        Width = size.width;
        Height = size.height;
        return std::int32_t(1);
    });
}

}  // namespace tavrine
