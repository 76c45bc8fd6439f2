// Reads our streams back with libjpeg-turbo: the quantized coefficients of every block, as an
// independent check of the scans, tables and frame.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace tavrine {

struct DecodedComponent {
    int h = 0, v = 0, blocks_wide = 0, blocks_high = 0;
    std::vector<std::int16_t> coefficients;  // natural order, 64 per block, raster order
};

struct Decoded {
    std::string error;  // empty when the stream decoded
    int width = 0, height = 0;
    std::vector<DecodedComponent> components;
    int warnings = 0;
};

namespace detail {
struct ReaderError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
}  // namespace detail

// Every C++ object is made before setjmp, so a longjmp skips no destructor.
inline Decoded read_coefficients(const std::vector<std::uint8_t>& stream) {
    Decoded out;
    DecodedComponent d;
    jpeg_decompress_struct cinfo;
    detail::ReaderError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<detail::ReaderError*>(c->err);
        (*c->err->format_message)(c, e->message);
        std::longjmp(e->jump, 1);
    };
    err.mgr.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) ++c->err->num_warnings;
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.error = err.message;
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.width = int(cinfo.image_width);
    out.height = int(cinfo.image_height);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        d = DecodedComponent{};
        d.h = info.h_samp_factor;
        d.v = info.v_samp_factor;
        d.blocks_wide = int(info.width_in_blocks);
        d.blocks_high = int(info.height_in_blocks);
        for (int by = 0; by < d.blocks_high; ++by) {
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < d.blocks_wide; ++bx)
                for (int k = 0; k < 64; ++k) d.coefficients.push_back(std::int16_t(row[0][bx][k]));
        }
        out.components.push_back(std::move(d));
    }
    out.warnings = int(err.mgr.num_warnings);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

}  // namespace tavrine
