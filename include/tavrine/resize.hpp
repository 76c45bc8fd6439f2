// Resize: the thumbnail and watermark component that hosts create, load and call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavrine/error.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

class cJpeg;

// The per-object record, fields in their published order.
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
    Bytes SourceBytes;
    Bytes MarkBytes;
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
};

// The two fixed messages for pictures that cannot be decoded.
inline constexpr const char* kBadSourceMessage = "装载文件失败,请检查原文件的合法性!";
inline constexpr const char* kBadMarkMessage = "装载文件失败,请检查水印文件的合法性!";
inline constexpr const char* kLoadFailedMessage = "装载文件失败,请检查路径是否正确!";

// Thrown inside a method to end it with a message that carries no number.
struct FixedFailure {
    std::string text;
};

class Resize {
public:
    Resize();
    ~Resize();  // also releases what Free would, so a C++ host cannot leak surfaces
    Resize(const Resize&) = delete;
    Resize& operator=(const Resize&) = delete;

    // Write-only properties.
    void Quality(std::int32_t v) { s_.Quality = v; }
    void TxtMarkFont(const std::string& v) { s_.TxtMarkFont = v; }
    void TxtMarkWidth(std::int32_t v) { s_.TxtMarkWidth = v; }
    void TxtMarkHeight(std::int32_t v) { s_.TxtMarkHeight = v; }
    void MarkRotate(std::int32_t v) { s_.MarkRotate = v; }
    void TxtMarkItalic(std::int16_t v) { s_.TxtMarkItalic = v; }
    void TxtMarkUnderline(std::int16_t v) { s_.TxtMarkUnderline = v; }
    void TxtMarkStrikethrough(std::int16_t v) { s_.TxtMarkStrikethrough = v; }
    void TxtMarkBond(std::int16_t v) { s_.TxtMarkBond = v; }
    void TxtMarkOutlineVisible(std::int16_t v) { s_.TxtMarkOutlineVisible = v; }
    void TxtMarkOutlineColor(std::int32_t v) { s_.TxtMarkOutlineColor = v; }
    void TxtMarkOutlineWidth(std::int16_t v) { s_.TxtMarkOutlineWidth = v; }

    // Loading (raises Error from FileDownload only).
    bool FileDownload(Variant& surl);
    Variant LoadSoucePic(const std::string& FilePath);
    Variant LoadImgMarkPic(const std::string& FilePath);
    std::int32_t GetSourceInfo(Variant& Width, Variant& Height);

    // Outputs.
    std::int32_t OutputSpic(const std::string& strOutputPic, float W, float h,
                            std::int32_t lngType);
    Variant OutputBinary(std::int32_t W, std::int32_t h, std::int32_t lngType);
    std::int32_t CropImage(const std::string& TargetFile, std::int32_t lLeft, std::int32_t lTop,
                           std::int32_t lWidth, std::int32_t lHeight);
    std::int32_t AddTxtMark(const std::string& TargetFile, const std::string& strText,
                            std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft,
                            std::int32_t nTxtOpacity = 100, std::int32_t nShadeColor = 0,
                            std::int32_t nShadeOpacity = 100, std::int32_t nShadeAngle = 45,
                            std::int32_t nShadeDistance = 0, std::int32_t nShadeBlur = 0);
    std::int32_t AddImgMark(const std::string& TargetFile, std::int32_t lTop, std::int32_t lLeft,
                            std::int32_t TransColor, std::int32_t nOpacity);
    std::int32_t AddMulImgMark(std::int32_t lTop, std::int32_t lLeft, std::int32_t TransColor,
                               std::int32_t nOpacity);
    Variant SaveMulImgMark(const std::string& TargetFile);
    std::int32_t RotateImg(const std::string& TargetFile, std::int32_t nAngle,
                           std::int32_t bgColor, std::int16_t autoSize = kTrue);

    std::string ErrorInfo() const { return s_.ErrorText; }
    std::string CopyRight() const;
    std::int32_t Free();

    // The state record, for the component's own steps and for tests.
    ResizeState& state() { return s_; }
    const ResizeState& state() const { return s_; }

    // Runs one method body under the failure convention: an Error becomes
    // "number:description" in ErrorText, a FixedFailure its text, and the failure value is
    // returned. Success never clears ErrorText.
    template <class R, class F>
    R guarded(R failure, F&& body);

private:
    void record_failure(const std::exception_ptr& e);

    ResizeState s_;
};

template <class R, class F>
R Resize::guarded(R failure, F&& body) {
    try {
        return body();
    } catch (...) {
        record_failure(std::current_exception());
    }
    return failure;
}

}  // namespace tavrine
