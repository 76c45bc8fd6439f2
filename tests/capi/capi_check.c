/* The C interface driven from C: results, failures as number and text, library-allocated
 * outputs, and a picture carried from a decoder through cImage into cJpeg. Argument: a JPEG
 * file; the test writes into the working directory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavrine/tavrine.h"
#include "tavrine/version.h"

/* Counted by CHECK and turned into the exit status by main. */
static int failures = 0;

/* A failed check is reported and the test runs on, so code that needs a pointer must still guard
   it. The condition is evaluated once, which lets the calls under test stand inside it. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* The handlers reach these through their user pointer, set in check_handlers. */
static int notices = 0, yields = 0;
static void count_notice(const char* text, void* user) {
    if (text && text[0]) ++*(int*)user;
}
static void count_yield(void* user) { ++*(int*)user; }

/* One handle serves the whole function, so the order matters: the picture loaded from the file is
   the source for the size query, both thumbnails and the rotation that follow. */
static void check_resize(const char* jpeg) {
    tavrine_resize* r = tavrine_resize_create();
    CHECK(r != NULL);
    if (!r) return;

    /* Neither 0 nor 1, so the checks on result show that the call wrote it. */
    int32_t result = -5;
    tavrine_variant v = {0};
    CHECK(tavrine_resize_set_Quality(r, 80) == TAVRINE_OK);
    CHECK(tavrine_resize_set_TxtMarkBond(r, TAVRINE_TRUE) == TAVRINE_OK);

    /* A method's own failure: a TAVRINE_OK call, result 0, the reason in ErrorInfo. */
    CHECK(tavrine_resize_OutputSpic(r, "never.jpg", 10, 0, 1, &result) == TAVRINE_OK);
    CHECK(result == 0);
    /* ErrorInfo hands over a string that the caller owns and gives back through tavrine_free. */
    char* info = NULL;
    CHECK(tavrine_resize_ErrorInfo(r, &info) == TAVRINE_OK);
    CHECK(info != NULL && info[0] != '\0');
    tavrine_free(info);
    /* A failed output must leave no file behind. The fclose matters only when the check above has
       already failed. */
    FILE* f = fopen("never.jpg", "rb");
    CHECK(f == NULL);
    if (f) fclose(f);

    CHECK(tavrine_resize_LoadSoucePic(r, jpeg, &v) == TAVRINE_OK);
    CHECK(v.type == TAVRINE_VARIANT_EMPTY);

    tavrine_variant w = {0}, h = {0};
    /* The expected 48 x 32 is the size of the picture that main asks for. */
    CHECK(tavrine_resize_GetSourceInfo(r, &w, &h, &result) == TAVRINE_OK);
    CHECK(result == 1);
    CHECK(w.type == TAVRINE_VARIANT_LONG && w.number == 48);
    CHECK(h.type == TAVRINE_VARIANT_LONG && h.number == 32);
    tavrine_variant_clear(&w);
    tavrine_variant_clear(&h);

    /* 0xFF 0xD8 is the marker that opens a JPEG. v is kept until the thumbnail made from memory
       has been compared with it. */
    CHECK(tavrine_resize_OutputBinary(r, 24, 0, 1, &v) == TAVRINE_OK);
    CHECK(v.type == TAVRINE_VARIANT_BYTES && v.size > 4 && v.data[0] == 0xFF && v.data[1] == 0xD8);

    /* The same bytes loaded from memory give the same thumbnail. */
    FILE* in = fopen(jpeg, "rb");
    /* The whole picture has to fit in 64 KiB, or the memory source would be cut short and the
       comparison below would fail. If the file cannot be opened, the size is 0. */
    unsigned char file[65536];
    const size_t file_size = in ? fread(file, 1, sizeof file, in) : 0;
    if (in) fclose(in);
    tavrine_resize* m = tavrine_resize_create();
    tavrine_variant mv = {0};
    /* The same quality as on r, since the two thumbnails are compared byte for byte. */
    CHECK(tavrine_resize_set_Quality(m, 80) == TAVRINE_OK);
    CHECK(tavrine_resize_LoadSourceBinary(m, file, file_size, NULL) == TAVRINE_OK);
    CHECK(tavrine_resize_OutputBinary(m, 24, 0, 1, &mv) == TAVRINE_OK);
    /* Sizes are compared first, so memcmp runs only over a length that both buffers have. */
    CHECK(mv.size == v.size && memcmp(mv.data, v.data, v.size) == 0);
    tavrine_variant_clear(&mv);
    /* Bytes that are no picture: a failed output, with its number and its cause. */
    CHECK(tavrine_resize_LoadSourceBinary(m, "nope", 4, NULL) == TAVRINE_OK);
    CHECK(tavrine_resize_OutputBinary(m, 24, 0, 1, &mv) == TAVRINE_OK);
    CHECK(mv.type == TAVRINE_VARIANT_EMPTY);
    char* cause = NULL;
    CHECK(tavrine_resize_ErrorCause(m, &cause) == TAVRINE_OK && cause && cause[0] != '\0');
    tavrine_free(cause);
    tavrine_resize_destroy(m);

    tavrine_variant_clear(&v);
    CHECK(v.type == TAVRINE_VARIANT_EMPTY && v.data == NULL);

    /* A file left by an earlier run must not pass for this run's output. */
    remove("capi_thumb.jpg");
    CHECK(tavrine_resize_OutputSpic(r, "capi_thumb.jpg", 24, 0, 1, &result) == TAVRINE_OK);
    CHECK(result == 1);
    /* Width 24 from 48 x 32 keeps the proportions, so the height is 32 * 24 / 48 = 16. */
    tavrine_picture* thumb = NULL;
    CHECK(tavrine_picture_load("capi_thumb.jpg", &thumb) == TAVRINE_OK && thumb != NULL);
    int32_t tw = 0, th = 0;
    CHECK(tavrine_picture_get_Width(thumb, &tw) == TAVRINE_OK && tw == 24);
    CHECK(tavrine_picture_get_Height(thumb, &th) == TAVRINE_OK && th == 16);
    tavrine_picture_release(thumb);
    remove("capi_thumb.jpg");

    CHECK(tavrine_resize_RotateImg(r, "capi_turned.jpg", 30, 0xFFFFFF, TAVRINE_TRUE, &result) ==
          TAVRINE_OK);
    CHECK(result == 1);
    remove("capi_turned.jpg");

    /* FileDownload raises: TAVRINE_FAILED, number and text on the handle; the next call that
     * succeeds clears them. */
    static const char url[] = "ftp://127.0.0.1/x.jpg";
    /* The data starts out as this static array, which the library must not free. The checks below
       make sure it was replaced by the library's copy before tavrine_variant_clear is called on
       it. */
    tavrine_variant surl = {TAVRINE_VARIANT_STRING, 0, (unsigned char*)url, sizeof url - 1};
    /* An arbitrary start value; a failed call must leave it alone, as the check for 7 shows. */
    int downloaded = 7;
    CHECK(tavrine_resize_FileDownload(r, &surl, &downloaded) == TAVRINE_FAILED);
    const char* text = NULL;
    /* This text is borrowed from the handle and is not freed, unlike the string from ErrorInfo. */
    CHECK(tavrine_resize_error(r, &text) == 5);
    CHECK(text != NULL && strstr(text, "ftp://") != NULL);
    CHECK(downloaded == 7);
    /* The URL comes back as the library's own copy, however the call ended. */
    CHECK(surl.type == TAVRINE_VARIANT_STRING && surl.data != (unsigned char*)url &&
          surl.size == sizeof url - 1 && memcmp(surl.data, url, surl.size) == 0);
    tavrine_variant_clear(&surl);
    /* Any call that succeeds would do here; its only job is to reset the handle's error to number
       0 and empty text. */
    CHECK(tavrine_resize_CopyRight(r, &info) == TAVRINE_OK);
    tavrine_free(info);
    CHECK(tavrine_resize_error(r, &text) == 0 && text[0] == '\0');

    /* An Integer variant out of its range is an overflow, not a silent cut. */
    tavrine_variant big = {TAVRINE_VARIANT_INTEGER, 40000, NULL, 0};
    CHECK(tavrine_resize_GetSourceInfo(r, &big, NULL, &result) == TAVRINE_FAILED);
    CHECK(tavrine_resize_error(r, NULL) == 6);
    CHECK(big.type == TAVRINE_VARIANT_EMPTY);

    /* Null arguments fail cleanly; a null handle reports on the thread. */
    CHECK(tavrine_resize_OutputSpic(r, NULL, 10, 0, 1, &result) == TAVRINE_FAILED);
    CHECK(tavrine_resize_error(r, NULL) == 5);
    /* With no handle to keep the error, it is read back through tavrine_error and not
       tavrine_resize_error. */
    CHECK(tavrine_resize_set_Quality(NULL, 80) == TAVRINE_FAILED);
    CHECK(tavrine_error(&text) == 5 && strstr(text, "handle") != NULL);

    /* Free is one of the object's own methods and does not end the handle; destroy still has to
       follow. */
    CHECK(tavrine_resize_Free(r, &result) == TAVRINE_OK);
    tavrine_resize_destroy(r);
}

/* Carries pixels through the whole chain: decoded picture, image, its hDC, encoder, JPEG bytes,
   and a decoded picture again. The image has to outlive SampleHDC, which reads through its hDC, so
   everything is released at the end. */
static void check_encoder_and_image(const char* jpeg) {
    tavrine_picture* pic = NULL;
    CHECK(tavrine_picture_load(jpeg, &pic) == TAVRINE_OK && pic != NULL);
    const char* format = NULL;
    CHECK(tavrine_picture_get_Format(pic, &format) == TAVRINE_OK && strcmp(format, "jpeg") == 0);

    /* Rows as stored (B, G, R) and as R, G, B agree; rows outside the picture are refused. */
    int16_t pic_bits = 0;
    int32_t orientation = 0;
    /* -1 is neither true nor false, so the check on alpha proves that the getter wrote it. */
    int alpha = -1, ok = 0;
    CHECK(tavrine_picture_get_BitCount(pic, &pic_bits) == TAVRINE_OK && pic_bits == 24);
    CHECK(tavrine_picture_get_Orientation(pic, &orientation) == TAVRINE_OK && orientation == 1);
    CHECK(tavrine_picture_get_HasAlpha(pic, &alpha) == TAVRINE_OK && alpha == 0);
    const uint8_t* row = NULL;
    /* Exactly one row of the test picture, 144 bytes; the picture must therefore be 48 pixels
       wide. */
    uint8_t rgb[48 * 3];
    /* Row 31 is the last of 32, so the later calls with 32 and -1 test just beyond both ends. */
    CHECK(tavrine_picture_Row(pic, 31, &row) == TAVRINE_OK && row != NULL);
    CHECK(tavrine_picture_ReadRowRGB(pic, 31, rgb, &ok) == TAVRINE_OK && ok == 1);
    int same = 1;
    /* Compares red and blue, which change places: for x = 1, rgb[3] with row[5] and rgb[5] with
       row[3]. Green has the same index in both orders. A null row skips the loop, having failed
       its own check above. */
    for (int x = 0; row && x < 48; ++x)
        same &= rgb[3 * x] == row[3 * x + 2] && rgb[3 * x + 2] == row[3 * x];
    CHECK(same);
    /* A row out of range is no failure: the call returns TAVRINE_OK and the pointer is set to
       null. */
    CHECK(tavrine_picture_Row(pic, 32, &row) == TAVRINE_OK && row == NULL);
    CHECK(tavrine_picture_ReadRowRGB(pic, -1, rgb, &ok) == TAVRINE_OK && ok == 0);
    /* Row 0 exists, but a picture without alpha has no alpha row to give. */
    CHECK(tavrine_picture_AlphaRow(pic, 0, &row) == TAVRINE_OK && row == NULL);

    tavrine_image* img = tavrine_image_create();
    int16_t bits = 0;
    CHECK(tavrine_image_CopyStdPicture(img, pic, &bits, &ok) == TAVRINE_OK);
    CHECK(ok == 1 && bits == 24);
    int32_t width = 0, stride = 0;
    uint32_t hdc = 0;
    CHECK(tavrine_image_get_Width(img, &width) == TAVRINE_OK && width == 48);
    /* 48 pixels of 3 bytes are 144, already a multiple of 4, so the line has no padding. */
    CHECK(tavrine_image_get_BytesPerScanLine(img, &stride) == TAVRINE_OK && stride == 144);
    CHECK(tavrine_image_get_hDC(img, &hdc) == TAVRINE_OK && hdc != 0);

    /* Greyscale and Rotate each return a new image that the caller destroys; img itself stays in
       use for the encoder. */
    tavrine_image* grey = NULL;
    CHECK(tavrine_image_Greyscale(img, &grey) == TAVRINE_OK && grey != NULL);
    int16_t grey_bits = 0;
    CHECK(tavrine_image_get_BitCount(grey, &grey_bits) == TAVRINE_OK && grey_bits == 8);
    tavrine_image_destroy(grey);
    /* A non-null start value, so that the NULL after the 45 degree call proves the output was
       written. That angle gives no image and yet no failure, while 90 degrees swaps the sides and
       makes the width 32. */
    tavrine_image* turned = (tavrine_image*)1;
    CHECK(tavrine_image_Rotate(img, 45, &turned) == TAVRINE_OK && turned == NULL);
    CHECK(tavrine_image_Rotate(img, 90, &turned) == TAVRINE_OK && turned != NULL);
    int32_t turned_width = 0;
    CHECK(tavrine_image_get_Width(turned, &turned_width) == TAVRINE_OK && turned_width == 32);
    tavrine_image_destroy(turned);

    tavrine_jpeg* j = tavrine_jpeg_create();
    int32_t result = -1, quality = 0;
    CHECK(tavrine_jpeg_set_Quality(j, 90) == TAVRINE_OK);
    CHECK(tavrine_jpeg_get_Quality(j, &quality) == TAVRINE_OK && quality == 90);
    CHECK(tavrine_jpeg_set_Comment(j, "made in C") == TAVRINE_OK);
    char* comment = NULL;
    CHECK(tavrine_jpeg_get_Comment(j, &comment) == TAVRINE_OK && strcmp(comment, "made in C") == 0);
    tavrine_free(comment);

    /* cJpeg raises its own failures: number 1 with the encoder's message. */
    const char* text = NULL;
    CHECK(tavrine_jpeg_SetSamplingFrequencies(j, 5, 1, 1, 1, 1, 1) == TAVRINE_FAILED);
    CHECK(tavrine_jpeg_error(j, &text) == 1 && strcmp(text, "Invalid Sampling Value") == 0);

    /* Valid factors have to be set after the refused ones, before the encoder is used. */
    CHECK(tavrine_jpeg_SetSamplingFrequencies(j, 2, 2, 1, 1, 1, 1) == TAVRINE_OK);
    /* Here 0 is the good result, unlike the Resize methods above, which return 1. */
    CHECK(tavrine_jpeg_SampleHDC(j, hdc, 48, 32, 0, 0, &result) == TAVRINE_OK && result == 0);
    unsigned char* data = NULL;
    size_t size = 0;
    CHECK(tavrine_jpeg_SaveBinary(j, &data, &size) == TAVRINE_OK);
    CHECK(data != NULL && size > 4 && data[0] == 0xFF && data[1] == 0xD8);
    unsigned char* stream = NULL;
    size_t stream_size = 0;
    /* 0xFF 0xD9 is the marker that closes a JPEG, so these checks show that the stream is
       complete. */
    CHECK(tavrine_jpeg_SaveStream(j, &stream, &stream_size) == TAVRINE_OK);
    CHECK(stream != NULL && stream_size > 4 && stream[stream_size - 2] == 0xFF &&
          stream[stream_size - 1] == 0xD9);
    tavrine_free(stream);

    tavrine_picture* again = NULL;
    /* Decoding the encoder's own output closes the circle: the height must still be 32. */
    CHECK(tavrine_picture_from_bytes(data, size, &again) == TAVRINE_OK && again != NULL);
    int32_t again_height = 0;
    CHECK(tavrine_picture_get_Height(again, &again_height) == TAVRINE_OK && again_height == 32);
    tavrine_picture_release(again);
    tavrine_free(data);

    /* Bytes that are no picture: no picture, and no failure. */
    tavrine_picture* none = (tavrine_picture*)1;
    CHECK(tavrine_picture_from_bytes("nope", 4, &none) == TAVRINE_OK && none == NULL);

    tavrine_jpeg_destroy(j);
    tavrine_image_destroy(img);
    tavrine_picture_release(pic);
}

/* An empty file as source must give exactly one notice with text. The number of yields is not
   fixed, so at least one is enough. */
static void check_handlers(void) {
    FILE* f = fopen("capi_empty.jpg", "wb");
    if (f) fclose(f);
    CHECK(tavrine_set_notice_handler(count_notice, &notices) == TAVRINE_OK);
    CHECK(tavrine_set_yield_handler(count_yield, &yields) == TAVRINE_OK);
    tavrine_resize* r = tavrine_resize_create();
    CHECK(tavrine_resize_LoadSoucePic(r, "capi_empty.jpg", NULL) == TAVRINE_OK);
    /* The handlers are set without a handle and would stay for the checks that main runs next, so
       they are taken off before the counters are read. */
    CHECK(tavrine_set_notice_handler(NULL, NULL) == TAVRINE_OK);
    CHECK(tavrine_set_yield_handler(NULL, NULL) == TAVRINE_OK);
    CHECK(notices == 1);
    CHECK(yields >= 1);
    tavrine_resize_destroy(r);
    remove("capi_empty.jpg");
}

/* The limits: on a Resize as properties, on a job in its options; a picture beyond one fails
 * with a cause that gives the figures. */
static void check_limits(const char* jpeg) {
    tavrine_resize* r = tavrine_resize_create();
    int32_t result = 1;
    char* cause = NULL;
    /* 48 x 32 is 1536 pixels, so 1535 is one too few. The later call with 1536 succeeds, which
       shows that a picture exactly at the limit passes. */
    CHECK(tavrine_resize_set_LimitPixels(r, 1535) == TAVRINE_OK);
    /* Zero lifts a limit: the second output below succeeds with these three still at 0. */
    CHECK(tavrine_resize_set_LimitOutputPixels(r, 0) == TAVRINE_OK);
    CHECK(tavrine_resize_set_LimitInputBytes(r, 0) == TAVRINE_OK);
    CHECK(tavrine_resize_set_LimitScans(r, 0) == TAVRINE_OK);
    CHECK(tavrine_resize_LoadSoucePic(r, jpeg, NULL) == TAVRINE_OK);
    CHECK(tavrine_resize_OutputSpic(r, "limit.jpg", 10, 0, 1, &result) == TAVRINE_OK);
    CHECK(result == 0);
    CHECK(tavrine_resize_ErrorCause(r, &cause) == TAVRINE_OK && cause &&
          strstr(cause, "1536 pixels, over the pixel limit of 1535") != NULL);
    tavrine_free(cause);
    /* The source is not loaded again, so the output has to go by the limit as it stands now. */
    CHECK(tavrine_resize_set_LimitPixels(r, 1536) == TAVRINE_OK);
    CHECK(tavrine_resize_OutputSpic(r, "limit.jpg", 10, 0, 1, &result) == TAVRINE_OK);
    CHECK(result == 1);
    tavrine_resize_destroy(r);
    remove("limit.jpg");

    /* A source is either a path or a pointer with a size; the unused part stays null and zero. */
    tavrine_source file = {jpeg, NULL, 0};
    tavrine_rotate_options o;
    tavrine_rotate_options_init(&o);
    /* The shift binds tighter than the comparison, so input_bytes is compared with 268435456. */
    CHECK(o.limits.pixels == 268402689 && o.limits.output_pixels == 268402689 &&
          o.limits.input_bytes == 256 << 20 && o.limits.scans == 100);
    o.angle = 30;
    /* Even unturned, the 1536 pixels are over 1000, while the input stays far below its own limit.
       The cause must therefore name the output limit. */
    o.limits.output_pixels = 1000;
    unsigned char* out = NULL;
    size_t size = 0;
    CHECK(tavrine_rotate(&file, &o, NULL, &out, &size) == TAVRINE_FAILED && out == NULL);
    CHECK(strstr(tavrine_error_cause(), "over the output limit of 1000") != NULL);
    o.limits.output_pixels = 0;
    CHECK(tavrine_rotate(&file, &o, NULL, &out, &size) == TAVRINE_OK && size > 4);
    tavrine_free(out);
}

/* The one-call jobs: bytes back or a file written, the method's own bytes, failures with
 * their number and cause in the thread's record. */
static void check_jobs(const char* jpeg) {
    tavrine_source file = {jpeg, NULL, 0};
    tavrine_thumbnail_options t;
    tavrine_thumbnail_options_init(&t);
    CHECK(t.width == 200 && t.fit == TAVRINE_FIT_WIDTH && t.enlarge && t.auto_orient);
    /* The width that OutputSpic gets below, so the two results can be compared byte for byte;
       everything else stays at its defaults on both sides. */
    t.width = 24;
    unsigned char* out = NULL;
    size_t size = 0;
    CHECK(tavrine_thumbnail(&file, &t, NULL, &out, &size) == TAVRINE_OK);
    CHECK(out != NULL && size > 4 && out[0] == 0xFF && out[1] == 0xD8 && out[size - 1] == 0xD9);

    /* The same as the method writes, and from the bytes too. */
    tavrine_resize* r = tavrine_resize_create();
    tavrine_variant v = {0};
    int32_t result = 0;
    CHECK(tavrine_resize_LoadSoucePic(r, jpeg, &v) == TAVRINE_OK);
    CHECK(tavrine_resize_OutputSpic(r, "job_method.jpg", 24, 0, 1, &result) == TAVRINE_OK);
    CHECK(result == 1);
    tavrine_resize_destroy(r);
    FILE* f = fopen("job_method.jpg", "rb");
    CHECK(f != NULL);
    if (f) {
        /* The 16 spare bytes let a longer file show itself: with room for size bytes only, fread
           would stop there and n would match wrongly. */
        unsigned char* m = malloc(size + 16);
        size_t n = fread(m, 1, size + 16, f);
        fclose(f);
        CHECK(n == size && memcmp(m, out, size) == 0);
        /* This source points into m, so m is freed only after the job has run. */
        tavrine_source bytes = {NULL, m, n};
        unsigned char* again = NULL;
        size_t again_size = 0;
        CHECK(tavrine_thumbnail(&bytes, &t, NULL, &again, &again_size) == TAVRINE_OK);
        CHECK(again != NULL && again_size > 4);
        tavrine_free(again);
        free(m);
    }
    tavrine_free(out);

    tavrine_crop_options c;
    tavrine_crop_options_init(&c);
    c.width = 8;
    c.height = 4;
    /* With an output path the job writes the file itself, and the pointers for returned bytes may
       be null. */
    CHECK(tavrine_crop(&file, &c, "job_crop.jpg", NULL, NULL) == TAVRINE_OK);
    f = fopen("job_crop.jpg", "rb");
    CHECK(f != NULL);
    if (f) fclose(f);

    tavrine_text_options x;
    /* The initialised options hold no text, so the first call must fail; setting the text alone is
       enough for the second. */
    tavrine_text_options_init(&x);
    CHECK(tavrine_stamp_text(&file, &x, NULL, &out, &size) == TAVRINE_FAILED); /* no text */
    CHECK(tavrine_error(NULL) == 5);
    x.text = "C";
    CHECK(tavrine_stamp_text(&file, &x, NULL, &out, &size) == TAVRINE_OK);
    tavrine_free(out);

    uint32_t navy = 0;
    /* The colours come back with red in the lowest byte: navy, 000080 as RGB, gives 0x800000, and
       #f00 gives 0x0000FF. An unknown name returns 0. */
    CHECK(tavrine_parse_color("navy", &navy) == 1 && navy == 0x800000);
    CHECK(tavrine_parse_color("#f00", &navy) == 1 && navy == 0x0000FF);
    CHECK(tavrine_parse_color("nothing", &navy) == 0);

    tavrine_rotate_options ro;
    tavrine_rotate_options_init(&ro);
    ro.angle = 90;
    tavrine_mark_layer layer;
    tavrine_mark_layer_init(&layer);
    layer.picture = file;
    layer.opacity = 50;
    tavrine_mark_options mo;
    tavrine_mark_options_init(&mo);
    /* The options only point at the layer, so it must stay alive until tavrine_mark has returned. */
    mo.marks = &layer;
    mo.count = 1;
    CHECK(tavrine_rotate(&file, &ro, NULL, &out, &size) == TAVRINE_OK);
    tavrine_free(out);
    CHECK(tavrine_mark(&file, &mo, NULL, &out, &size) == TAVRINE_OK);
    tavrine_free(out);

    /* Failures: the method's number and text, and the cause. */
    const char* text = NULL;
    tavrine_source junk = {NULL, "junk", 4};
    CHECK(tavrine_thumbnail(&junk, &t, NULL, &out, &size) == TAVRINE_FAILED);
    CHECK(tavrine_error(&text) == 481 && text != NULL && text[0] != '\0');
    CHECK(strstr(tavrine_error_cause(), "unknown format") != NULL);
    tavrine_source missing = {"no/such/file.jpg", NULL, 0};
    CHECK(tavrine_crop(&missing, &c, NULL, &out, &size) == TAVRINE_FAILED);
    /* Both the directory and the file are missing, and the test accepts either number for it. */
    CHECK(tavrine_error(NULL) == 76 || tavrine_error(NULL) == 53);
    CHECK(tavrine_thumbnail(NULL, &t, NULL, &out, &size) == TAVRINE_FAILED);
    CHECK(tavrine_error(NULL) == 5);
}

int main(int argc, char** argv) {
    /* The sizes in the checks are fixed, so only a 48 x 32 picture can pass. Wrong usage exits
       with 2, to tell it from failed checks, which exit with 1. */
    if (argc != 2) {
        fprintf(stderr, "usage: capi_check PICTURE.jpg (48 x 32)\n");
        return 2;
    }
    /* Compares the library's version with that of the header compiled in here, so a mismatched
       pair shows up first. */
    CHECK(strcmp(tavrine_version(), TAVRINE_VERSION) == 0);
    check_resize(argv[1]);
    check_encoder_and_image(argv[1]);
    check_handlers();
    check_jobs(argv[1]);
    check_limits(argv[1]);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
