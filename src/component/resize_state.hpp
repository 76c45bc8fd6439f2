// The record behind each Resize object and the failure convention its methods run under;
// private to the component, its steps and its tests.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/gdi.hpp"
#include "platform/memory.hpp"
#include "tavrine/jpeg.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/resize.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

// Fields in the order the object's members introduce them.
struct ResizeState {
    std::shared_ptr<cJpeg> Encoder;
    std::string ErrorText;
    std::int32_t Quality = 0;
    std::string TxtMarkFont;
    std::int32_t TxtMarkWidth = 0;
    std::int32_t TxtMarkHeight = 0;
    std::int32_t MarkRotate = 0;
    std::int16_t TxtMarkItalic = kFalse;
    std::int16_t TxtMarkUnderline = kFalse;
    std::int16_t TxtMarkStrikethrough = kFalse;
    std::int16_t TxtMarkBond = kFalse;
    FileBytes SourceBytes;
    FileBytes MarkBytes;
    std::shared_ptr<Picture> SourcePicture;
    std::shared_ptr<Picture> MarkPicture;
    std::uint32_t CanvasDC = 0;
    std::uint32_t SourceDC = 0;
    std::uint32_t OutputBitmap = 0;
    std::uint32_t CanvasBitmap = 0;
    std::int16_t TxtMarkOutlineVisible = kFalse;
    std::int32_t TxtMarkOutlineColor = 0;
    std::int16_t TxtMarkOutlineWidth = 0;
    std::int32_t MulCanvasWidth = 0;
    std::int32_t MulCanvasHeight = 0;
    std::int16_t MulMarkCount = 0;
    // Beyond the published record.
    bool Released = false;  // Free has run: SourceDC stays 0 for good
    // A one-call job: after its one method nothing reads the source bytes or SourceDC, so
    // the bytes go once decoded and the canvas may be the decoded picture itself.
    bool OneShot = false;
    std::int16_t AllowPrivateHosts = kFalse;
    std::int64_t DownloadMaxBytes = std::int64_t(64) << 20;
    std::int32_t DownloadTimeout = 60;
    std::int64_t LimitPixels = 268402689;
    std::int64_t LimitOutputPixels = 268402689;
    std::int64_t LimitInputBytes = std::int64_t(256) << 20;
    std::int32_t LimitScans = 100;
    std::string ErrorCause;                 // the cause of the failure in ErrorText
    std::string SourceCause;                // why SourceBytes is empty after a load, if it is
    std::string MarkCause;                  // the same for MarkBytes
    std::int16_t AutoOrient = kFalse;
    std::int16_t ColorConvert = kTrue;
};

// The record of r.
ResizeState& state_of(Resize& r);

// Thrown inside a method to end it with a message that carries no number, and its cause.
struct FixedFailure {
    std::string text;
    std::string cause{};
};

// Writes the failure e into s.ErrorText: an Error as "number:description", a FixedFailure as
// its text, anything else as an internal error; its cause into s.ErrorCause. When the handle
// table refused an object since refusals was read (gdi::HandleRefusals), that is the failure,
// whatever e says.
void record_failure(ResizeState& s, const std::exception_ptr& e, std::uint64_t refusals);

// Runs one method body under the failure convention: a failure is recorded in s.ErrorText and
// the failure value returned. Success never clears ErrorText.
template <class R, class F>
R guarded(ResizeState& s, R failure, F&& body) {
    const std::uint64_t refusals = gdi::HandleRefusals();
    try {
        return body();
    } catch (...) {
        record_failure(s, std::current_exception(), refusals);
    }
    return failure;
}

}  // namespace tavrine
