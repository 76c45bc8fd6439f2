// The C interface of Resize: one function per member.
#include "capi/capi.hpp"

using namespace tavrine;
using capi::call;
using capi::need;
using capi::put;
using capi::write_variant;

namespace {

// Exposes a Resize object to C: settings first, then a source picture, then an output, crop, mark
// or rotation. Simple settings pass through set, the rest through a lambda given to call, and both
// leave a failure in the handle's record. Method results come back through the last pointer, apart
// from the return code, which only reports a throw. Variants are copied on the way in and handed
// out as library memory.
template <class T>
int set(tavrine_resize* r, void (Resize::*setter)(T), T value) {
    return call(r, [&](Resize& o) { (o.*setter)(value); });
}

}  // namespace

extern "C" {

tavrine_resize* tavrine_resize_create(void) {
    tavrine_resize* r = nullptr;
    // If new throws, r stays null and the thread's record says why.
    capi::run(capi::thread_error(), [&] { r = new tavrine_resize; });
    return r;
}

void tavrine_resize_destroy(tavrine_resize* r) { delete r; }

int32_t tavrine_resize_error(const tavrine_resize* r, const char** text) {
    return capi::error_of(r, text);
}

int tavrine_resize_set_Quality(tavrine_resize* r, int32_t value) {
    // Resize::Quality is overloaded, and the type of value picks the setter. That type must match
    // the setter's parameter exactly, as set makes no conversion; the same goes for the other
    // setters passed this way.
    return set(r, &Resize::Quality, value);
}
int tavrine_resize_set_TxtMarkFont(tavrine_resize* r, const char* value) {
    // Not passed through set, since the pointer has to be checked for null first.
    return call(r, [&](Resize& o) { o.TxtMarkFont(need(value, "value")); });
}
int tavrine_resize_set_TxtMarkWidth(tavrine_resize* r, int32_t value) {
    return set(r, &Resize::TxtMarkWidth, value);
}
int tavrine_resize_set_TxtMarkHeight(tavrine_resize* r, int32_t value) {
    return set(r, &Resize::TxtMarkHeight, value);
}
int tavrine_resize_set_MarkRotate(tavrine_resize* r, int32_t value) {
    return set(r, &Resize::MarkRotate, value);
}
int tavrine_resize_set_TxtMarkItalic(tavrine_resize* r, int16_t value) {
    // The number goes through as given, without being turned into 0 or 1.
    return set(r, &Resize::TxtMarkItalic, value);
}
int tavrine_resize_set_TxtMarkUnderline(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::TxtMarkUnderline, value);
}
int tavrine_resize_set_TxtMarkStrikethrough(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::TxtMarkStrikethrough, value);
}
int tavrine_resize_set_TxtMarkBond(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::TxtMarkBond, value);
}
int tavrine_resize_set_TxtMarkOutlineVisible(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::TxtMarkOutlineVisible, value);
}
int tavrine_resize_set_TxtMarkOutlineColor(tavrine_resize* r, int32_t value) {
    return set(r, &Resize::TxtMarkOutlineColor, value);
}
int tavrine_resize_set_TxtMarkOutlineWidth(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::TxtMarkOutlineWidth, value);
}

int tavrine_resize_set_LimitPixels(tavrine_resize* r, int64_t value) {
    return set(r, &Resize::LimitPixels, value);
}
int tavrine_resize_set_LimitOutputPixels(tavrine_resize* r, int64_t value) {
    return set(r, &Resize::LimitOutputPixels, value);
}
int tavrine_resize_set_LimitInputBytes(tavrine_resize* r, int64_t value) {
    return set(r, &Resize::LimitInputBytes, value);
}
int tavrine_resize_set_LimitScans(tavrine_resize* r, int32_t value) {
    return set(r, &Resize::LimitScans, value);
}

int tavrine_resize_set_AutoOrient(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::AutoOrient, value);
}
int tavrine_resize_set_ColorConvert(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::ColorConvert, value);
}
int tavrine_resize_set_AllowPrivateHosts(tavrine_resize* r, int16_t value) {
    return set(r, &Resize::AllowPrivateHosts, value);
}
int tavrine_resize_set_DownloadMaxBytes(tavrine_resize* r, int64_t value) {
    return set(r, &Resize::DownloadMaxBytes, std::int64_t(value));
}
int tavrine_resize_set_DownloadTimeout(tavrine_resize* r, int32_t value) {
    return set(r, &Resize::DownloadTimeout, value);
}

int tavrine_resize_FileDownloadTo(tavrine_resize* r, tavrine_variant* surl, const char* TargetFile,
                                  int* result) {
    return call(r, [&](Resize& o) {
        // Takes the host's value and empties *surl, so the host needs its own pointer to free a
        // buffer it passed in. If anything below throws, the destructor still puts a library copy
        // of the current value back.
        capi::InOutVariant url(surl);
        const bool ok = o.FileDownload(url.value, need(TargetFile, "TargetFile"));
        // Written here and not left to the destructor, which swallows errors: a copy that fails
        // must fail the call. It comes before result, so result is set only when the URL was
        // delivered.
        url.write();
        put(result, ok ? 1 : 0);
    });
}

int tavrine_resize_FileDownload(tavrine_resize* r, tavrine_variant* surl, int* result) {
    return call(r, [&](Resize& o) {
        capi::InOutVariant url(surl);
        const bool ok = o.FileDownload(url.value);
        url.write();
        put(result, ok ? 1 : 0);
    });
}

int tavrine_resize_LoadSoucePic(tavrine_resize* r, const char* FilePath,
                                tavrine_variant* result) {
    // The old contents of *result are not freed, so the host clears the variant before using it
    // again. Should copying the value fail, the call fails although the load has already run.
    return call(r, [&](Resize& o) { write_variant(result, o.LoadSoucePic(need(FilePath, "FilePath"))); });
}

int tavrine_resize_LoadSourceBinary(tavrine_resize* r, const void* data, size_t size,
                                    tavrine_variant* result) {
    return call(r, [&](Resize& o) {
        // Null with size 0 passes as an empty span; null with a size would be read through.
        if (!data && size) capi::null_argument("data");
        const auto* p = static_cast<const std::uint8_t*>(data);
        write_variant(result, o.LoadSourceBinary(std::span<const std::uint8_t>(p, size)));
    });
}

int tavrine_resize_LoadImgMarkPic(tavrine_resize* r, const char* FilePath,
                                  tavrine_variant* result) {
    return call(r, [&](Resize& o) {
        write_variant(result, o.LoadImgMarkPic(need(FilePath, "FilePath")));
    });
}

int tavrine_resize_GetSourceInfo(tavrine_resize* r, tavrine_variant* Width,
                                 tavrine_variant* Height, int32_t* result) {
    return call(r, [&](Resize& o) {
        // If Height cannot be read, w is already built and its destructor gives Width its value
        // back. An Integer Height of 40000, for example, throws an overflow and is left empty.
        capi::InOutVariant w(Width), h(Height);
        const std::int32_t rc = o.GetSourceInfo(w.value, h.value);
        w.write();
        h.write();
        put(result, rc);
    });
}

int tavrine_resize_OutputSpic(tavrine_resize* r, const char* strOutputPic, float W, float h,
                              int32_t lngType, int32_t* result) {
    return call(r, [&](Resize& o) {
        // W and h are floats here but whole numbers in tavrine_resize_OutputBinary.
        put(result, o.OutputSpic(need(strOutputPic, "strOutputPic"), W, h, lngType));
    });
}

int tavrine_resize_OutputBinary(tavrine_resize* r, int32_t W, int32_t h, int32_t lngType,
                                tavrine_variant* result) {
    return call(r, [&](Resize& o) { write_variant(result, o.OutputBinary(W, h, lngType)); });
}

int tavrine_resize_CropImage(tavrine_resize* r, const char* TargetFile, int32_t lLeft,
                             int32_t lTop, int32_t lWidth, int32_t lHeight, int32_t* result) {
    return call(r, [&](Resize& o) {
        put(result, o.CropImage(need(TargetFile, "TargetFile"), lLeft, lTop, lWidth, lHeight));
    });
}

int tavrine_resize_AddTxtMark(tavrine_resize* r, const char* TargetFile, const char* strText,
                              int32_t TextColor, int32_t lTop, int32_t lLeft, int32_t nTxtOpacity,
                              int32_t nShadeColor, int32_t nShadeOpacity, int32_t nShadeAngle,
                              int32_t nShadeDistance, int32_t nShadeBlur, int32_t* result) {
    return call(r, [&](Resize& o) {
        // The order in which the two names are checked is not fixed by the language, so with both
        // null the error may name either. Top comes before left here, the reverse of
        // tavrine_resize_CropImage, and the compiler cannot notice a swap as both are int32_t.
        put(result, o.AddTxtMark(need(TargetFile, "TargetFile"), need(strText, "strText"),
                                 TextColor, lTop, lLeft, nTxtOpacity, nShadeColor, nShadeOpacity,
                                 nShadeAngle, nShadeDistance, nShadeBlur));
    });
}

int tavrine_resize_AddImgMark(tavrine_resize* r, const char* TargetFile, int32_t lTop,
                              int32_t lLeft, int32_t TransColor, int32_t nOpacity,
                              int32_t* result) {
    return call(r, [&](Resize& o) {
        put(result, o.AddImgMark(need(TargetFile, "TargetFile"), lTop, lLeft, TransColor, nOpacity));
    });
}

int tavrine_resize_AddMulImgMark(tavrine_resize* r, int32_t lTop, int32_t lLeft,
                                 int32_t TransColor, int32_t nOpacity, int32_t* result) {
    // Takes no target file; that is given to tavrine_resize_SaveMulImgMark.
    return call(r, [&](Resize& o) { put(result, o.AddMulImgMark(lTop, lLeft, TransColor, nOpacity)); });
}

int tavrine_resize_SaveMulImgMark(tavrine_resize* r, const char* TargetFile,
                                  tavrine_variant* result) {
    return call(r, [&](Resize& o) {
        write_variant(result, o.SaveMulImgMark(need(TargetFile, "TargetFile")));
    });
}

int tavrine_resize_RotateImg(tavrine_resize* r, const char* TargetFile, int32_t nAngle,
                             int32_t bgColor, int16_t autoSize, int32_t* result) {
    return call(r, [&](Resize& o) {
        put(result, o.RotateImg(need(TargetFile, "TargetFile"), nAngle, bgColor, autoSize));
    });
}

int tavrine_resize_ErrorInfo(const tavrine_resize* r, char** text) {
    // This text is the object's own, not the handle's record. Success here clears that record, so
    // tavrine_resize_error has to be read first. The copy is the host's to release with
    // tavrine_free.
    return call(r, [&](const Resize& o) { capi::put_text(text, o.ErrorInfo()); });
}

int tavrine_resize_ErrorCause(const tavrine_resize* r, char** text) {
    return call(r, [&](const Resize& o) { capi::put_text(text, o.ErrorCause()); });
}

int tavrine_resize_CopyRight(const tavrine_resize* r, char** text) {
    return call(r, [&](const Resize& o) { capi::put_text(text, o.CopyRight()); });
}

int tavrine_resize_Free(tavrine_resize* r, int32_t* result) {
    // Calls the object's Free and leaves the handle itself in place; it still has to go to
    // tavrine_resize_destroy.
    return call(r, [&](Resize& o) { put(result, o.Free()); });
}

}  // extern "C"
