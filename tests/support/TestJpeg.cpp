/*
 * Wraps libjpeg for tests: it decodes a file into RGB rows plus its header fields, encodes RGB
 * rows as a reference file, and lists a file's markers without libjpeg. Both codec paths replace
 * libjpeg's error exit with a longjmp back to the setjmp in Decode or Encode. They silence
 * warnings and keep the formatted message. The public wrapper destroys the libjpeg object on
 * success and failure alike. DecodePayloadJpeg puts a Base64 step in front of DecodeJpeg.
 */
#include "support/TestJpeg.h"

#include "base/Base64.h"

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// base must be the first member: libjpeg keeps only a pointer to it, and JumpOut casts that
// pointer back to the whole struct.
struct TestErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JumpOut(j_common_ptr common) {
    auto* errors = reinterpret_cast<TestErrors*>(common->err);
    (*common->err->format_message)(common, errors->message);
    // Never returns into libjpeg; control resumes at the setjmp in Decode or Encode, which then
    // returns false.
    std::longjmp(errors->jump, 1);
}

// Drops warnings and trace messages so bad input prints nothing.
void Quiet(j_common_ptr) {}

// Nothing with a destructor between setjmp and the jump: the caller owns `out`.
bool Decode(jpeg_decompress_struct* info, TestErrors* errors, std::span<const uint8_t> file,
            DecodedJpeg* out) {
    // setjmp returns 0 on the way in; an error later jumps back here with 1, leaving out partly
    // filled.
    if (setjmp(errors->jump))
        return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, file.data(), static_cast<unsigned long>(file.size()));
    // TRUE requires an image, so a tables-only file counts as an error and jumps out.
    jpeg_read_header(info, TRUE);
    out->sawJfif = info->saw_JFIF_marker;
    out->jfifMajor = info->JFIF_major_version;
    out->jfifMinor = info->JFIF_minor_version;
    out->densityUnit = info->density_unit;
    out->xDensity = info->X_density;
    out->yDensity = info->Y_density;
    out->sawAdobe = info->saw_Adobe_marker;
    out->progressive = info->progressive_mode;
    out->arithmetic = info->arith_code;
    out->components = info->num_components;
    out->colourSpace = info->jpeg_color_space;
    out->restartInterval = static_cast<int>(info->restart_interval);
    for (int i = 0; i < info->num_components; ++i) {
        const jpeg_component_info& c = info->comp_info[i];
        out->componentInfo.push_back(
            {c.component_id, c.h_samp_factor, c.v_samp_factor, c.quant_tbl_no});
    }
    // Collects the defined quantisation tables from slot 0 up to the first empty slot, DCTSIZE2 =
    // 64 values each.
    for (int t = 0; t < NUM_QUANT_TBLS && info->quant_tbl_ptrs[t]; ++t)
        out->quantTables.emplace_back(info->quant_tbl_ptrs[t]->quantval,
                                      info->quant_tbl_ptrs[t]->quantval + DCTSIZE2);
    // Asking for RGB output makes libjpeg convert from the file's colour space, so every output
    // pixel is three bytes.
    info->out_color_space = JCS_RGB;
    jpeg_start_decompress(info);
    out->width = static_cast<int>(info->output_width);
    out->height = static_cast<int>(info->output_height);
    out->rgb.resize(size_t(out->width) * out->height * 3);
    while (info->output_scanline < info->output_height) {
        // Each row is read straight into its place in rgb: row y starts at y * width * 3, so row 2
        // of a 10-pixel-wide image starts at byte 60.
        JSAMPROW row = out->rgb.data() + size_t(info->output_scanline) * out->width * 3;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

bool Encode(jpeg_compress_struct* info, TestErrors* errors, const uint8_t* rgb, int width,
            int height, unsigned char** buffer, unsigned long* size) {
    if (setjmp(errors->jump))
        return false;
    jpeg_create_compress(info);
    jpeg_mem_dest(info, buffer, size);
    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    jpeg_set_defaults(info);
    // TRUE forces baseline tables, which keeps every quantisation value within 1..255.
    jpeg_set_quality(info, 95, TRUE);
    // Set after jpeg_set_defaults, which would reset it to the default DCT method.
    info->dct_method = JDCT_FLOAT;
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // jpeg_write_scanlines takes non-const row pointers, hence the cast.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(info->next_scanline) * width * 3);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

} // namespace

DecodedJpeg DecodeJpeg(std::span<const uint8_t> file) {
    DecodedJpeg out;
    jpeg_decompress_struct info{};
    TestErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    // Swapping error_exit after jpeg_std_error keeps the standard message formatting and replaces
    // only the exit.
    errors.base.error_exit = JumpOut;
    errors.base.output_message = Quiet;
    out.ok = Decode(&info, &errors, file, &out);
    // The message JumpOut formatted becomes the error text.
    if (!out.ok)
        out.error = errors.message;
    // Runs on both paths and frees what libjpeg allocated up to the point it stopped.
    jpeg_destroy_decompress(&info);
    return out;
}

DecodedJpeg DecodePayloadJpeg(const std::string& payload) {
    // Text that DecodeBase64 refuses gives no value; the result then has ok false and only error
    // set.
    const std::optional<std::string> file = DecodeBase64(payload);
    if (!file) {
        DecodedJpeg refused;
        refused.error = "not Base64 text";
        return refused;
    }
    return DecodeJpeg(std::span(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
}

std::vector<uint8_t> ReferenceJpeg(const std::vector<uint8_t>& rgb, int width, int height) {
    jpeg_compress_struct info{};
    TestErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpOut;
    errors.base.output_message = Quiet;
    // jpeg_mem_dest allocates and grows the buffer itself when it starts out null; it is released
    // with free once the compressor is destroyed.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> file;
    // A failed encode leaves file empty.
    if (Encode(&info, &errors, rgb.data(), width, height, &buffer, &size))
        file.assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return file;
}

std::vector<Marker> ReadMarkers(std::span<const uint8_t> file) {
    std::vector<Marker> markers;
    size_t at = 0;
    // Walks segments from the start. Each is FF and a code byte, then, for all but SOI, a two-byte
    // big-endian length that counts itself. A length of 00 10 is 16, leaving a 14-byte payload.
    while (at + 1 < file.size() && file[at] == 0xFF) {
        const uint8_t code = file[at + 1];
        at += 2;
        if (code == 0xD8) { // SOI has no payload
            markers.push_back({code, {}});
            continue;
        }
        // A cut-off length field, or a length that runs past the file, ends the walk and keeps the
        // markers read so far.
        if (at + 2 > file.size())
            break;
        const size_t length = size_t(file[at]) << 8 | file[at + 1];
        if (length < 2 || at + length > file.size())
            break;
        markers.push_back({code, {file.begin() + at + 2, file.begin() + at + length}});
        at += length;
        // The bytes after SOS are entropy-coded data, not segments, so the walk stops.
        if (code == 0xDA) // SOS: entropy-coded data follows
            break;
    }
    // The final marker is taken from the last two bytes: if the second-to-last byte is FF, the
    // last byte is recorded as a code with an empty payload.
    if (file.size() >= 2 && file[file.size() - 2] == 0xFF)
        markers.push_back({file.back(), {}});
    return markers;
}
