/* Tavrine's C interface: the classes Resize, cJpeg and cImage and decoded pictures behind
 * opaque handles, for hosts written in C or reaching the library through a foreign-function
 * interface. It wraps the C++ classes one function per member and keeps their behaviour.
 *
 * Conventions
 * - Names: tavrine_<class>_<Member> with the member's own name and parameters in its order;
 *   properties are tavrine_<class>_set_<Name> / tavrine_<class>_get_<Name>.
 * - Status: every function that returns int returns TAVRINE_OK (0) when the member ran, or
 *   TAVRINE_FAILED (-1) when it failed as a C++ member would have by raising (cJpeg's errors,
 *   Resize.FileDownload, an exhausted memory, a null argument). The member's own result comes
 *   back through its last pointer argument, which may be NULL when it is not wanted. Resize's
 *   members keep their convention inside a TAVRINE_OK call: a result of 0 and the reason in
 *   tavrine_resize_ErrorInfo.
 * - Last error: each handle keeps the number and text of the failure of the last call made on
 *   it (0 and "" after a call that succeeded); tavrine_<class>_error reads them. Calls that had
 *   no handle to keep it in (a NULL handle, a failed create, the picture loaders) keep it per
 *   thread, read with tavrine_error. No C++ exception crosses this interface.
 * - Numbers: those of tavrine::Error, TAVRINE_ERROR_* below; TAVRINE_ERROR_INTERNAL for
 *   anything unexpected.
 * - Booleans: the interface's own Boolean (properties TxtMark*, RotateImg's autoSize) is an
 *   int16_t, TAVRINE_TRUE (-1) or TAVRINE_FALSE (0), passed through as the value itself; a C++
 *   bool (cImage's results, FileDownload, Mirror's Vertical) is an int, 1 or 0 out, any
 *   non-zero value meaning true in.
 * - Text is UTF-8, NUL-terminated. Text and bytes that a call returns are allocated by the
 *   library: release them with tavrine_free (tavrine_variant_clear for a variant).
 * - Threads: a handle is used by one thread at a time; different handles may be used on
 *   different threads at once. The notice and yield handlers are process-wide.
 */
#ifndef TAVRINE_TAVRINE_H
#define TAVRINE_TAVRINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TAVRINE_CAPI __attribute__((visibility("default")))
#else
#define TAVRINE_CAPI
#endif

#define TAVRINE_OK 0
#define TAVRINE_FAILED (-1)

#define TAVRINE_TRUE ((int16_t)-1)
#define TAVRINE_FALSE ((int16_t)0)

/* Size modes of OutputSpic and OutputBinary (lngType). */
#define TAVRINE_SIZE_EXACT 0        /* W x h */
#define TAVRINE_SIZE_FIXED_WIDTH 1  /* W wide, the height in proportion */
#define TAVRINE_SIZE_FIXED_HEIGHT 2 /* h high, the width in proportion */
#define TAVRINE_SIZE_SCALE 3        /* W and h are factors of the source's sides */

/* Failure numbers (tavrine::failure in C++). A download that the server answers with an
 * error status carries that status. */
#define TAVRINE_ERROR_ENCODER 1 /* with the encoder's message */
#define TAVRINE_ERROR_INVALID_ARGUMENT 5
#define TAVRINE_ERROR_OVERFLOW 6
#define TAVRINE_ERROR_OUT_OF_MEMORY 7
#define TAVRINE_ERROR_SUBSCRIPT 9
#define TAVRINE_ERROR_DIVISION_BY_ZERO 11
#define TAVRINE_ERROR_TYPE_MISMATCH 13
#define TAVRINE_ERROR_INTERNAL 51
#define TAVRINE_ERROR_FILE_NOT_FOUND 53
#define TAVRINE_ERROR_DEVICE_IO 57
#define TAVRINE_ERROR_DISK_FULL 61
#define TAVRINE_ERROR_PERMISSION_DENIED 70
#define TAVRINE_ERROR_PATH_FILE_ACCESS 75
#define TAVRINE_ERROR_PATH_NOT_FOUND 76
#define TAVRINE_ERROR_OBJECT_NOT_SET 91
#define TAVRINE_ERROR_INVALID_PICTURE 481 /* bytes that are not a picture that decodes */

/* Raster operation of cImage.PaintHDC: copy the source. */
#define TAVRINE_SRCCOPY 0x00CC0020u

typedef struct tavrine_resize tavrine_resize;
typedef struct tavrine_jpeg tavrine_jpeg;
typedef struct tavrine_image tavrine_image;
typedef struct tavrine_picture tavrine_picture;

/* ----- Library ---------------------------------------------------------------------------- */

/* The library's version, e.g. "4.0"; a static string. */
TAVRINE_CAPI const char* tavrine_version(void);

/* Releases text or bytes that a call returned; NULL is ignored. */
TAVRINE_CAPI void tavrine_free(void* p);

/* The failure of the calling thread's last call that had no handle to keep it: its number
 * (0 for none) and, through text when not NULL, its text (valid until that thread's next
 * such call). */
TAVRINE_CAPI int32_t tavrine_error(const char** text);

/* A notice (a message for a person) goes to fn(text, user); NULL restores the default, one
 * line on standard error. A yield (Resize's loads and thumbnails call it mid-way) calls
 * fn(user); NULL restores the default, nothing. The handlers may be called on any thread that
 * uses the library and must return normally. */
typedef void (*tavrine_notice_fn)(const char* text, void* user);
typedef void (*tavrine_yield_fn)(void* user);
TAVRINE_CAPI int tavrine_set_notice_handler(tavrine_notice_fn fn, void* user);
TAVRINE_CAPI int tavrine_set_yield_handler(tavrine_yield_fn fn, void* user);

/* ----- Variant ---------------------------------------------------------------------------- */

/* A Variant of the interface: empty, Integer (16 bits), Long (32 bits), String or bytes. */
typedef enum tavrine_variant_type {
    TAVRINE_VARIANT_EMPTY = 0,
    TAVRINE_VARIANT_INTEGER = 1, /* number, -32768..32767 */
    TAVRINE_VARIANT_LONG = 2,    /* number */
    TAVRINE_VARIANT_STRING = 3,  /* data: UTF-8 with a NUL after size bytes */
    TAVRINE_VARIANT_BYTES = 4    /* data: size bytes */
} tavrine_variant_type;

typedef struct tavrine_variant {
    int32_t type; /* a tavrine_variant_type */
    int32_t number;
    unsigned char* data;
    size_t size;
} tavrine_variant;

/* A variant a call wrote holds memory of the library's: release it with tavrine_variant_clear,
 * which leaves it empty. A variant passed in and out (FileDownload's surl, GetSourceInfo's
 * Width and Height) comes back holding a value of the library's whether the call succeeded
 * or not: memory the caller put into it stays the caller's (keep a pointer to it), and the
 * variant is cleared after the call. Start every variant as {0} (empty). */
TAVRINE_CAPI void tavrine_variant_clear(tavrine_variant* v);

/* ----- Pictures ----------------------------------------------------------------------------- */

/* Reads and decodes a picture file (JPEG, PNG, GIF, BMP, WebP, ...). *out is NULL when the file
 * cannot be read or decoded; the status is TAVRINE_OK then too. */
TAVRINE_CAPI int tavrine_picture_load(const char* path, tavrine_picture** out);
/* Decodes picture bytes; *out is NULL when they are not a picture that can be decoded. */
TAVRINE_CAPI int tavrine_picture_from_bytes(const void* data, size_t size, tavrine_picture** out);
/* Lets the picture go (its bitmap stays while a surface still holds it); NULL is ignored. */
TAVRINE_CAPI void tavrine_picture_release(tavrine_picture* p);
TAVRINE_CAPI int32_t tavrine_picture_error(const tavrine_picture* p, const char** text);

/* The bitmap handle, for cImage and the drawing layer. */
TAVRINE_CAPI int tavrine_picture_get_Handle(const tavrine_picture* p, uint32_t* value);
/* "jpeg", "png", "gif", "bmp", "webp", ...: a string that lives as long as the picture. */
TAVRINE_CAPI int tavrine_picture_get_Format(const tavrine_picture* p, const char** value);
/* The EXIF orientation 1..8 the file gives its pixels (1 when none); the bitmap is as stored. */
TAVRINE_CAPI int tavrine_picture_get_Orientation(const tavrine_picture* p, int32_t* value);
/* The bitmap as decoded; 0 once the handle no longer names a bitmap. */
TAVRINE_CAPI int tavrine_picture_get_Width(const tavrine_picture* p, int32_t* value);
TAVRINE_CAPI int tavrine_picture_get_Height(const tavrine_picture* p, int32_t* value);
/* Bits per pixel: 1, 4, 8, 16, 24 or 32. */
TAVRINE_CAPI int tavrine_picture_get_BitCount(const tavrine_picture* p, int16_t* value);
/* 1 when a coverage plane lies beside the pixels (PNG, WebP, GIF), else 0. */
TAVRINE_CAPI int tavrine_picture_get_HasAlpha(const tavrine_picture* p, int* value);
/* Row y from the top in the bitmap's own layout (24 bits B, G, R; 32 bits 0x00RRGGBB
 * little-endian; 1, 4, 8 bits colour-table indices, first pixel in the high bits); NULL for y
 * outside the picture. Valid while the picture lives. */
TAVRINE_CAPI int tavrine_picture_Row(const tavrine_picture* p, int32_t y, const uint8_t** row);
/* Row y as 3 x Width bytes R, G, B into rgb, whatever the depth; result 0 for y outside. */
TAVRINE_CAPI int tavrine_picture_ReadRowRGB(const tavrine_picture* p, int32_t y, uint8_t* rgb,
                                            int* result);
/* Width coverage bytes of row y (0 transparent .. 255 opaque); NULL without alpha or for y
 * outside the picture. */
TAVRINE_CAPI int tavrine_picture_AlphaRow(const tavrine_picture* p, int32_t y,
                                          const uint8_t** row);

/* ----- Resize: the thumbnail and watermark component ---------------------------------------- */

/* NULL when the object cannot be made (tavrine_error says why). */
TAVRINE_CAPI tavrine_resize* tavrine_resize_create(void);
/* Releases what Free would and the object; NULL is ignored. */
TAVRINE_CAPI void tavrine_resize_destroy(tavrine_resize* r);
TAVRINE_CAPI int32_t tavrine_resize_error(const tavrine_resize* r, const char** text);

/* Write-only properties. */
TAVRINE_CAPI int tavrine_resize_set_Quality(tavrine_resize* r, int32_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkFont(tavrine_resize* r, const char* value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkWidth(tavrine_resize* r, int32_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkHeight(tavrine_resize* r, int32_t value);
TAVRINE_CAPI int tavrine_resize_set_MarkRotate(tavrine_resize* r, int32_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkItalic(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkUnderline(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkStrikethrough(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkBond(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkOutlineVisible(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkOutlineColor(tavrine_resize* r, int32_t value);
TAVRINE_CAPI int tavrine_resize_set_TxtMarkOutlineWidth(tavrine_resize* r, int16_t value);

/* Write-only properties beyond the twelve (Booleans). AutoOrient (False at first): turn the
 * decoded source upright by its EXIF orientation first. ColorConvert (True at first): convert
 * pictures with an embedded ICC profile to sRGB. */
TAVRINE_CAPI int tavrine_resize_set_AutoOrient(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_ColorConvert(tavrine_resize* r, int16_t value);

/* Downloads: AllowPrivateHosts (False at first) lets them reach loopback, private, link-local
 * and unspecified addresses; DownloadMaxBytes caps the body (64 MiB at first) and
 * DownloadTimeout bounds the transfer in seconds (60 at first); 0 lifts either. */
TAVRINE_CAPI int tavrine_resize_set_AllowPrivateHosts(tavrine_resize* r, int16_t value);
TAVRINE_CAPI int tavrine_resize_set_DownloadMaxBytes(tavrine_resize* r, int64_t value);
TAVRINE_CAPI int tavrine_resize_set_DownloadTimeout(tavrine_resize* r, int32_t value);

/* Limits on what a Resize reads, decodes and makes; 0 lifts one. LimitPixels: width x height
 * of a decoded picture (268402689 at first); LimitOutputPixels: of an output or canvas (the
 * same; beyond it a call fails with 7 before allocating); LimitInputBytes: of a picture file
 * or byte string (256 MiB); LimitScans: of a progressive JPEG (100). A picture beyond a limit
 * fails with the fixed message and a cause that names the limit and the figures. */
TAVRINE_CAPI int tavrine_resize_set_LimitPixels(tavrine_resize* r, int64_t value);
TAVRINE_CAPI int tavrine_resize_set_LimitOutputPixels(tavrine_resize* r, int64_t value);
TAVRINE_CAPI int tavrine_resize_set_LimitInputBytes(tavrine_resize* r, int64_t value);
TAVRINE_CAPI int tavrine_resize_set_LimitScans(tavrine_resize* r, int32_t value);

/* Loading. surl is in and out (the member may change it); FileDownload writes test.jpg in the
 * working directory, and a failure is TAVRINE_FAILED with the reason in tavrine_resize_error. */
TAVRINE_CAPI int tavrine_resize_FileDownload(tavrine_resize* r, tavrine_variant* surl,
                                             int* result);
/* The same into the file TargetFile instead of test.jpg. */
TAVRINE_CAPI int tavrine_resize_FileDownloadTo(tavrine_resize* r, tavrine_variant* surl,
                                               const char* TargetFile, int* result);
TAVRINE_CAPI int tavrine_resize_LoadSoucePic(tavrine_resize* r, const char* FilePath,
                                             tavrine_variant* result);
/* The source from memory (size bytes at data, copied), used as LoadSoucePic uses a file's
 * content; nothing is checked until a method decodes it. */
TAVRINE_CAPI int tavrine_resize_LoadSourceBinary(tavrine_resize* r, const void* data,
                                                 size_t size, tavrine_variant* result);
TAVRINE_CAPI int tavrine_resize_LoadImgMarkPic(tavrine_resize* r, const char* FilePath,
                                               tavrine_variant* result);
/* Width and Height are in and out (either may be NULL); result 1 when they were measured. */
TAVRINE_CAPI int tavrine_resize_GetSourceInfo(tavrine_resize* r, tavrine_variant* Width,
                                              tavrine_variant* Height, int32_t* result);

/* Outputs: result 1 written (0 failed, reason in ErrorInfo) unless said otherwise. */
TAVRINE_CAPI int tavrine_resize_OutputSpic(tavrine_resize* r, const char* strOutputPic, float W,
                                           float h, int32_t lngType, int32_t* result);
/* result: the JPEG bytes, or empty after a failure. */
TAVRINE_CAPI int tavrine_resize_OutputBinary(tavrine_resize* r, int32_t W, int32_t h,
                                             int32_t lngType, tavrine_variant* result);
TAVRINE_CAPI int tavrine_resize_CropImage(tavrine_resize* r, const char* TargetFile,
                                          int32_t lLeft, int32_t lTop, int32_t lWidth,
                                          int32_t lHeight, int32_t* result);
/* The C++ defaults: nTxtOpacity 100, nShadeColor 0, nShadeOpacity 100, nShadeAngle 45,
 * nShadeDistance 0, nShadeBlur 0. */
TAVRINE_CAPI int tavrine_resize_AddTxtMark(tavrine_resize* r, const char* TargetFile,
                                           const char* strText, int32_t TextColor, int32_t lTop,
                                           int32_t lLeft, int32_t nTxtOpacity,
                                           int32_t nShadeColor, int32_t nShadeOpacity,
                                           int32_t nShadeAngle, int32_t nShadeDistance,
                                           int32_t nShadeBlur, int32_t* result);
TAVRINE_CAPI int tavrine_resize_AddImgMark(tavrine_resize* r, const char* TargetFile,
                                           int32_t lTop, int32_t lLeft, int32_t TransColor,
                                           int32_t nOpacity, int32_t* result);
TAVRINE_CAPI int tavrine_resize_AddMulImgMark(tavrine_resize* r, int32_t lTop, int32_t lLeft,
                                              int32_t TransColor, int32_t nOpacity,
                                              int32_t* result);
TAVRINE_CAPI int tavrine_resize_SaveMulImgMark(tavrine_resize* r, const char* TargetFile,
                                               tavrine_variant* result);
/* autoSize: TAVRINE_TRUE in C++ by default. */
TAVRINE_CAPI int tavrine_resize_RotateImg(tavrine_resize* r, const char* TargetFile,
                                          int32_t nAngle, int32_t bgColor, int16_t autoSize,
                                          int32_t* result);

/* *text: allocated, release with tavrine_free. */
TAVRINE_CAPI int tavrine_resize_ErrorInfo(const tavrine_resize* r, char** text);
/* Why the failure ErrorInfo reports happened, in words ("" when there was none). */
TAVRINE_CAPI int tavrine_resize_ErrorCause(const tavrine_resize* r, char** text);
TAVRINE_CAPI int tavrine_resize_CopyRight(const tavrine_resize* r, char** text);
TAVRINE_CAPI int tavrine_resize_Free(tavrine_resize* r, int32_t* result);

/* One-call jobs (thumbnail, crop, rotate, text, mark from a path or bytes) go here. */

/* ----- cJpeg: the baseline JPEG encoder ---------------------------------------------------- */

TAVRINE_CAPI tavrine_jpeg* tavrine_jpeg_create(void);
TAVRINE_CAPI void tavrine_jpeg_destroy(tavrine_jpeg* j);
TAVRINE_CAPI int32_t tavrine_jpeg_error(const tavrine_jpeg* j, const char** text);

TAVRINE_CAPI int tavrine_jpeg_set_Quality(tavrine_jpeg* j, int32_t value);
TAVRINE_CAPI int tavrine_jpeg_get_Quality(const tavrine_jpeg* j, int32_t* value);
TAVRINE_CAPI int tavrine_jpeg_set_Comment(tavrine_jpeg* j, const char* value);
TAVRINE_CAPI int tavrine_jpeg_get_Comment(const tavrine_jpeg* j, char** value);
TAVRINE_CAPI int tavrine_jpeg_SetSamplingFrequencies(tavrine_jpeg* j, int32_t H1, int32_t V1,
                                                     int32_t H2, int32_t V2, int32_t H3,
                                                     int32_t V3);
/* result 0 sampled, 1 when the working surface cannot be made. C++ defaults of lSrcLeft and
 * lSrcTop: 0. */
TAVRINE_CAPI int tavrine_jpeg_SampleHDC(tavrine_jpeg* j, uint32_t lHDC, int32_t lWidth,
                                        int32_t lHeight, int32_t lSrcLeft, int32_t lSrcTop,
                                        int32_t* result);
/* result 0 written, 1 empty name, 2 a file of that name exists, 3 failed (no file left). */
TAVRINE_CAPI int tavrine_jpeg_SaveFile(tavrine_jpeg* j, const char* FileName, int32_t* result);
/* *data: the stream followed by two zero bytes, *size bytes; release with tavrine_free. */
TAVRINE_CAPI int tavrine_jpeg_SaveBinary(tavrine_jpeg* j, unsigned char** data, size_t* size);
/* *data: the stream SaveFile writes (its comment, no trailing bytes); release with
 * tavrine_free. */
TAVRINE_CAPI int tavrine_jpeg_SaveStream(tavrine_jpeg* j, unsigned char** data, size_t* size);

/* ----- cImage: one device-independent bitmap ----------------------------------------------- */

TAVRINE_CAPI tavrine_image* tavrine_image_create(void);
TAVRINE_CAPI void tavrine_image_destroy(tavrine_image* img);
TAVRINE_CAPI int32_t tavrine_image_error(const tavrine_image* img, const char** text);

TAVRINE_CAPI int tavrine_image_Create(tavrine_image* img, int32_t lWidth, int32_t lHeight,
                                      int16_t iBitCount, int* result);
/* iBitCount is in and out: 0 (or NULL) takes the picture's depth, written back. */
TAVRINE_CAPI int tavrine_image_CopyStdPicture(tavrine_image* img,
                                              const tavrine_picture* TheStdPicture,
                                              int16_t* iBitCount, int* result);
/* C++ defaults: iBitCount 0, lSrcLeft 0, lSrcTop 0. */
TAVRINE_CAPI int tavrine_image_CopyHDC(tavrine_image* img, uint32_t lHDC, int32_t lWidth,
                                       int32_t lHeight, int16_t iBitCount, int32_t lSrcLeft,
                                       int32_t lSrcTop, int* result);
TAVRINE_CAPI int tavrine_image_CopyPalletHDC(tavrine_image* img, uint32_t lHDC, int* result);
/* C++ defaults: lDestLeft 0, lDestTop 0, eRop TAVRINE_SRCCOPY. */
TAVRINE_CAPI int tavrine_image_PaintHDC(tavrine_image* img, uint32_t lHDC, int32_t lDestLeft,
                                        int32_t lDestTop, uint32_t eRop);

TAVRINE_CAPI int tavrine_image_get_Width(const tavrine_image* img, int32_t* value);
TAVRINE_CAPI int tavrine_image_get_Height(const tavrine_image* img, int32_t* value);
TAVRINE_CAPI int tavrine_image_get_BitCount(const tavrine_image* img, int16_t* value);
TAVRINE_CAPI int tavrine_image_get_hDC(const tavrine_image* img, uint32_t* value);
TAVRINE_CAPI int tavrine_image_get_DIBitsPtr(const tavrine_image* img, uintptr_t* value);
/* Fails with 6 when the row size leaves the 32-bit range. */
TAVRINE_CAPI int tavrine_image_get_BytesPerScanLine(const tavrine_image* img, int32_t* value);

/* Each makes a new image (*out, release with tavrine_image_destroy) and leaves img as it is;
 * *out is NULL where the C++ member gives none (Rotate by an angle that is not a quarter,
 * half or three-quarter turn). */
TAVRINE_CAPI int tavrine_image_Greyscale(const tavrine_image* img, tavrine_image** out);
TAVRINE_CAPI int tavrine_image_Resample(const tavrine_image* img, int32_t lWidth,
                                        int32_t lHeight, tavrine_image** out);
TAVRINE_CAPI int tavrine_image_Mirror(const tavrine_image* img, int Vertical,
                                      tavrine_image** out);
TAVRINE_CAPI int tavrine_image_Rotate(const tavrine_image* img, int32_t Degrees,
                                      tavrine_image** out);

/* ----- One call per job ------------------------------------------------------------------- */

/* A whole thumbnail, crop, rotation, text stamp or marking in one call, safe on any number of
 * threads at once (each call has its own Resize; the JPEG is the one the method writes for
 * the same arguments). The source is a file (path) or bytes in memory (path NULL, size bytes
 * at data, read during the call only). With output not NULL the JPEG is written there
 * (complete or not at all) and *jpeg is left alone; otherwise *jpeg (release with
 * tavrine_free) and *size receive it. A failure is TAVRINE_FAILED with the method's number
 * and text in tavrine_error (481 and the fixed message for a picture that cannot be decoded)
 * and the cause in tavrine_error_cause. Make each options struct with its _init function:
 * that gives the command's defaults; then change the fields wanted. Colours are 0x00BBGGRR.
 * Fields are only ever added with a new major version of the library. */
typedef struct tavrine_source {
    const char* path;
    const void* data;
    size_t size;
} tavrine_source;

/* Why the calling thread's last failed call failed, in words (valid until its next call). */
TAVRINE_CAPI const char* tavrine_error_cause(void);

/* 1 and *bgr = 0x00BBGGRR for "#rgb", "#rrggbb" or a CSS colour name, else 0. */
TAVRINE_CAPI int tavrine_parse_color(const char* text, uint32_t* bgr);

/* fit: how width and height give the size; the first four are OutputSpic's size modes. */
#define TAVRINE_FIT_EXACT 0
#define TAVRINE_FIT_WIDTH 1
#define TAVRINE_FIT_HEIGHT 2
#define TAVRINE_FIT_SCALE 3
#define TAVRINE_FIT_INSIDE 4 /* the largest size inside width x height, proportions kept */

/* Every job has quality (1..100, 0 the encoder's default), auto_orient (1: the source turned
 * upright by its EXIF orientation first; the output carries no tag), convert_colours (1:
 * an embedded ICC profile converts the pixels to sRGB) and limits (the Resize limits above,
 * with their defaults; 0 lifts one). */
typedef struct tavrine_limits {
    int64_t pixels, output_pixels, input_bytes; /* 268402689, 268402689, 256 MiB */
    int32_t scans;                              /* 100 */
} tavrine_limits;

typedef struct tavrine_thumbnail_options {
    float width, height; /* 200, 0 */
    int32_t fit;         /* TAVRINE_FIT_WIDTH */
    int enlarge;         /* 1; 0: never larger than the source */
    int32_t quality;
    int auto_orient, convert_colours;
    tavrine_limits limits;
} tavrine_thumbnail_options;

typedef struct tavrine_crop_options {
    int32_t left, top, width, height; /* 0, 0 and the size (required) */
    int32_t quality;
    int auto_orient, convert_colours;
    tavrine_limits limits;
} tavrine_crop_options;

typedef struct tavrine_rotate_options {
    int32_t angle;       /* degrees clockwise */
    uint32_t background; /* 0xFFFFFF */
    int keep_size;       /* 0: the bounding box of the turned picture */
    int32_t quality;
    int auto_orient, convert_colours;
    tavrine_limits limits;
} tavrine_rotate_options;

typedef struct tavrine_text_options {
    const char* text; /* UTF-8, one line (required) */
    int32_t x, y;     /* 10, 10 */
    uint32_t color;   /* 0xFFFFFF */
    int32_t opacity;  /* 100 */
    const char* font; /* NULL: the default face */
    int32_t size, width, rotate; /* 0: the face's own height and width; degrees */
    int bold, italic, underline, strike;
    int outline; /* 0; 1 draws the outline in outline_color */
    uint32_t outline_color;
    int16_t outline_width; /* 1 */
    uint32_t shade;        /* 0x000000 */
    int32_t shade_opacity, shade_angle, shade_distance, shade_blur; /* 100, 45, 0, 0 */
    int32_t quality;
    int auto_orient, convert_colours;
    tavrine_limits limits;
} tavrine_text_options;

typedef struct tavrine_mark_layer {
    tavrine_source picture;
    int32_t x, y;
    int has_key;  /* 1: mark pixels of colour key are left out */
    uint32_t key; /* 0x00BBGGRR */
    int32_t opacity; /* per cent */
} tavrine_mark_layer;

typedef struct tavrine_mark_options {
    const tavrine_mark_layer* marks; /* count of them, laid in order (at least one) */
    size_t count;
    int32_t quality;
    int auto_orient, convert_colours;
    tavrine_limits limits;
} tavrine_mark_options;

TAVRINE_CAPI void tavrine_thumbnail_options_init(tavrine_thumbnail_options* o);
TAVRINE_CAPI void tavrine_crop_options_init(tavrine_crop_options* o);
TAVRINE_CAPI void tavrine_rotate_options_init(tavrine_rotate_options* o);
TAVRINE_CAPI void tavrine_text_options_init(tavrine_text_options* o);
/* A layer at (0, 0), no key, opacity 100, with no picture yet. */
TAVRINE_CAPI void tavrine_mark_layer_init(tavrine_mark_layer* m);
TAVRINE_CAPI void tavrine_mark_options_init(tavrine_mark_options* o);

TAVRINE_CAPI int tavrine_thumbnail(const tavrine_source* source,
                                   const tavrine_thumbnail_options* options, const char* output,
                                   unsigned char** jpeg, size_t* size);
TAVRINE_CAPI int tavrine_crop(const tavrine_source* source, const tavrine_crop_options* options,
                              const char* output, unsigned char** jpeg, size_t* size);
TAVRINE_CAPI int tavrine_rotate(const tavrine_source* source,
                                const tavrine_rotate_options* options, const char* output,
                                unsigned char** jpeg, size_t* size);
TAVRINE_CAPI int tavrine_stamp_text(const tavrine_source* source,
                                    const tavrine_text_options* options, const char* output,
                                    unsigned char** jpeg, size_t* size);
TAVRINE_CAPI int tavrine_mark(const tavrine_source* source, const tavrine_mark_options* options,
                              const char* output, unsigned char** jpeg, size_t* size);

#ifdef __cplusplus
}
#endif

#endif /* TAVRINE_TAVRINE_H */
