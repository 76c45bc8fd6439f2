// Resize: the thumbnail and watermark component that hosts create, load and call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tavrine/error.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

// The per-object record; internal to the library (src/component/resize_state.hpp).
struct ResizeState;

// Size modes of OutputSpic and OutputBinary (lngType); any other value sizes the output 0 x 0,
// which fails.
inline constexpr std::int32_t kSizeExact = 0;        // W x h
inline constexpr std::int32_t kSizeFixedWidth = 1;   // W wide, the height in proportion
inline constexpr std::int32_t kSizeFixedHeight = 2;  // h high, the width in proportion
inline constexpr std::int32_t kSizeScale = 3;        // W and h are factors of the source's sides

// The two fixed messages for pictures that cannot be decoded.
inline constexpr const char* kBadSourceMessage = "装载文件失败,请检查原文件的合法性!";
inline constexpr const char* kBadMarkMessage = "装载文件失败,请检查水印文件的合法性!";
inline constexpr const char* kLoadFailedMessage = "装载文件失败,请检查路径是否正确!";

class Resize {
public:
    Resize();
    ~Resize();  // also releases what Free would, so a C++ host cannot leak surfaces
    Resize(const Resize&) = delete;
    Resize& operator=(const Resize&) = delete;

    // Write-only properties.
    void Quality(std::int32_t v);
    void TxtMarkFont(const std::string& v);
    void TxtMarkWidth(std::int32_t v);
    void TxtMarkHeight(std::int32_t v);
    void MarkRotate(std::int32_t v);
    void TxtMarkItalic(std::int16_t v);
    void TxtMarkUnderline(std::int16_t v);
    void TxtMarkStrikethrough(std::int16_t v);
    void TxtMarkBond(std::int16_t v);
    void TxtMarkOutlineVisible(std::int16_t v);
    void TxtMarkOutlineColor(std::int32_t v);
    void TxtMarkOutlineWidth(std::int16_t v);

    // Write-only properties beyond the published twelve (Booleans, True = -1).
    // AutoOrient, False by default: True turns the decoded source upright by its EXIF
    // orientation before any step, so sizes and positions refer to the upright picture (the
    // output carries no orientation tag). The mark pictures are taken as stored.
    void AutoOrient(std::int16_t v);
    // ColorConvert, True by default: a picture with an embedded ICC profile has its pixels
    // converted to sRGB when decoded; False takes the numbers as stored.
    void ColorConvert(std::int16_t v);

    // Limits on what a call may cost (beyond the published properties), for pictures from
    // outside. A source or mark picture over a limit is refused before it is decoded, with
    // the fixed message and an ErrorCause that names the limit and the figures; an output or
    // canvas over LimitOutputPixels is refused with failure 7. 0 (or less) lifts a limit.
    //   LimitPixels        width x height of a decoded picture, default 268,402,689 (16383^2)
    //   LimitOutputPixels  width x height of an output or canvas, default 268,402,689
    //   LimitInputBytes    bytes of a picture file or byte string, default 256 MiB
    //   LimitScans         scans of a progressive JPEG, default 100
    void LimitPixels(std::int64_t v);
    void LimitOutputPixels(std::int64_t v);
    void LimitInputBytes(std::int64_t v);
    void LimitScans(std::int32_t v);

    // Downloads (beyond the published properties). A download connects only to public
    // addresses unless AllowPrivateHosts is True: loopback, private, link-local and unspecified
    // ones (IPv4 and IPv6) are refused, checked on every connection, redirects included.
    // DownloadMaxBytes caps the body (default 64 MiB) and DownloadTimeout bounds the whole
    // transfer in seconds (default 60); 0 lifts either. At most 5 redirects are followed.
    void AllowPrivateHosts(std::int16_t v);
    void DownloadMaxBytes(std::int64_t v);
    void DownloadTimeout(std::int32_t v);

    // Loading (raises Error from FileDownload only). FileDownload writes test.jpg in the
    // working directory, or TargetFile; a failed download leaves no file.
    bool FileDownload(Variant& surl);
    bool FileDownload(Variant& surl, const std::string& TargetFile);
    Variant LoadSoucePic(const std::string& FilePath);
    Variant LoadImgMarkPic(const std::string& FilePath);
    // The source from memory, for uploads: the bytes are copied and used as LoadSoucePic uses
    // a file's content. Returns an empty Variant; nothing is checked until a method decodes.
    Variant LoadSourceBinary(std::span<const std::uint8_t> bytes);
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

    std::string ErrorInfo() const;
    // Why the failure that ErrorInfo reports happened, in words ("" when there was none):
    // "'a.jpg': No such file or directory", "not a picture: ...", the decoder's own message.
    // Kept and left alone like ErrorInfo's text.
    std::string ErrorCause() const;
    std::string CopyRight() const;
    std::int32_t Free();

private:
    // The component's own steps and its tests reach the record through state_of.
    friend ResizeState& state_of(Resize& r);

    std::unique_ptr<ResizeState> state_;
    ResizeState& s_;
};

}  // namespace tavrine
