// Resize: creation, the failure convention, the small methods and loading.
#include "tavrine/resize.hpp"

#include <new>

#include "component/failures.hpp"
#include "component/files.hpp"
#include "component/output_steps.hpp"
#include "tavrine/services.hpp"

namespace tavrine {

Resize::Resize() { s_.SourceDC = gdi::CreateCompatibleDC(0); }

Resize::~Resize() { Free(); }

void Resize::record_failure(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const FixedFailure& f) {
        s_.ErrorText = f.text;
        return;
    } catch (const Error& err) {
        s_.ErrorText = std::to_string(err.number) + ":" + err.description;
        return;
    } catch (const std::bad_alloc&) {
        s_.ErrorText = std::to_string(failure::kOutOfMemory) + ":" +
                       failure::text_of(failure::kOutOfMemory);
        return;
    } catch (const std::exception& x) {
        const Error err = failure::make(failure::kInternal, x.what());
        s_.ErrorText = std::to_string(err.number) + ":" + err.description;
        return;
    } catch (...) {
    }
    s_.ErrorText = std::to_string(failure::kInternal) + ":" + failure::text_of(failure::kInternal);
}

std::string Resize::CopyRight() const {
    return "Tavrine v4.0\r\n(c) 2026 the Tavrine developers\r\n";
}

std::int32_t Resize::Free() {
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
    return guarded<Variant>(Variant{}, [&] {
        try {
            Yield();
            s_.SourceBytes = ReadFileBytes(FilePath);
        } catch (...) {
            throw FixedFailure{kLoadFailedMessage};
        }
        return Variant{};
    });
}

Variant Resize::LoadImgMarkPic(const std::string& FilePath) {
    return guarded<Variant>(Variant{}, [&] {
        Yield();
        s_.MarkBytes = ReadFileBytes(FilePath);
        return Variant{};
    });
}

std::int32_t Resize::GetSourceInfo(Variant& Width, Variant& Height) {
    return guarded<std::int32_t>(0, [&] {
        const steps::Size size = steps::measure(steps::decode_source(s_));
        Width = size.width;
        Height = size.height;
        return std::int32_t(1);
    });
}

}  // namespace tavrine
