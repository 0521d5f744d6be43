// PNG through libpng, JPEG through libjpeg (libjpeg-turbo). Both libraries report errors by
// longjmp to a setjmp of the caller; each setjmp below sits in a small function whose own frame
// holds nothing with a destructor, and whatever must outlive the jump is owned by its caller.
// A picture over the budget is never held at its claimed size: a JPEG is decoded directly at a
// smaller scale, a PNG is shrunk row by row as it is inflated.
#include "settings/image_decode.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <string>
#include <utility>

namespace deruruzo::settings {
namespace {

constexpr std::array<std::uint8_t, 8> kPngMagic{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegMagic{0xFF, 0xD8, 0xFF};

// More than any encoder writes. Each scan of a progressive JPEG walks the whole picture, so a
// small file of thousands of scans would keep the decoder busy for minutes.
constexpr int kMaxJpegScans = 500;

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

Result<void> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return err("the image is empty (" + size_text(width, height) + ")");
    }
    if (width > kMaxImageSide || height > kMaxImageSide || width * height * 4 > kMaxImageBytes) {
        return err("the image is too large (" + size_text(width, height) + " pixels; at most " +
                   std::to_string(kMaxImageSide) + " per side and " +
                   std::to_string(kMaxImageBytes >> 20) + " MiB of pixels)");
    }
    return {};
}

std::uint64_t div_up(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

std::uint64_t rgba_bytes(std::uint64_t width, std::uint64_t height) {
    return width * height * 4;
}

std::uint64_t max_bytes_of(const DecodeLimits& limits) {
    return std::max<std::uint64_t>(limits.max_bytes, 4);
}

std::uint64_t max_side_of(const DecodeLimits& limits) {
    return std::max<std::uint32_t>(limits.max_side, 1);
}

// The factor a PNG is shrunk by: the smallest that fits the byte budget, or larger as long as
// the longer side stays at least max_side (more would only be shrunk again by the caller).
std::uint32_t png_factor(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits) {
    std::uint64_t factor =
        std::max<std::uint64_t>(1, std::max(width, height) / max_side_of(limits));
    while (rgba_bytes(div_up(width, factor), div_up(height, factor)) > max_bytes_of(limits)) {
        ++factor;
    }
    return static_cast<std::uint32_t>(factor);
}

// The JPEG scale m/8 chosen the same way; 0 when even 1/8 is over the byte budget.
int jpeg_eighths(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits) {
    int chosen = 0;
    for (int m = 8; m >= 1; --m) {
        const std::uint64_t w = div_up(std::uint64_t{width} * m, 8);
        const std::uint64_t h = div_up(std::uint64_t{height} * m, 8);
        if (rgba_bytes(w, h) > max_bytes_of(limits)) {
            continue;
        }
        if (chosen != 0 && std::max(w, h) < max_side_of(limits)) {
            break;
        }
        chosen = m;
    }
    return chosen;
}

// ---- PNG

// Shrinks a picture by an integer factor as its RGBA rows arrive in order, averaging each box
// with colours weighted by alpha (as fit_within does), so that only one output row of sums is
// held besides the result.
class BoxShrink {
  public:
    BoxShrink(std::uint32_t width, std::uint32_t height, std::uint32_t factor)
        : width_(width), height_(height), factor_(factor) {
        out_.width = static_cast<std::uint32_t>(div_up(width, factor));
        out_.height = static_cast<std::uint32_t>(div_up(height, factor));
        // Reserved, not filled: memory is touched only as rows arrive, so a file that claims
        // a large picture but holds little data costs little.
        out_.rgba.reserve(std::size_t{out_.width} * out_.height * 4);
        sums_.resize(std::size_t{out_.width} * 4);
    }

    void add_row(const std::uint8_t* rgba) {
        if (factor_ == 1) {
            // Unchanged, colour under zero alpha included.
            out_.rgba.insert(out_.rgba.end(), rgba, rgba + std::size_t{width_} * 4);
            return;
        }
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint8_t* p = rgba + std::size_t{x} * 4;
            std::uint64_t* sum = &sums_[std::size_t{x / factor_} * 4];
            sum[0] += std::uint64_t{p[0]} * p[3];
            sum[1] += std::uint64_t{p[1]} * p[3];
            sum[2] += std::uint64_t{p[2]} * p[3];
            sum[3] += p[3];
        }
        ++y_;
        if (y_ % factor_ == 0 || y_ == height_) {
            emit_row();
        }
    }

    DecodedImage take() && { return std::move(out_); }

  private:
    void emit_row() {
        const std::uint32_t out_y = (y_ - 1) / factor_;
        const std::uint64_t rows = y_ - std::uint64_t{out_y} * factor_;
        out_.rgba.resize(out_.rgba.size() + std::size_t{out_.width} * 4);
        std::uint8_t* q = out_.rgba.data() + std::size_t{out_y} * out_.width * 4;
        for (std::uint32_t x = 0; x < out_.width; ++x, q += 4) {
            std::uint64_t* sum = &sums_[std::size_t{x} * 4];
            const std::uint64_t columns =
                std::min<std::uint64_t>(factor_, width_ - std::uint64_t{x} * factor_);
            const std::uint64_t count = rows * columns;
            const std::uint64_t a = sum[3];
            if (a > 0) {
                q[0] = static_cast<std::uint8_t>((sum[0] + a / 2) / a);
                q[1] = static_cast<std::uint8_t>((sum[1] + a / 2) / a);
                q[2] = static_cast<std::uint8_t>((sum[2] + a / 2) / a);
            }
            q[3] = static_cast<std::uint8_t>((a + count / 2) / count);
            std::fill(sum, sum + 4, 0);
        }
    }

    std::uint32_t width_, height_, factor_;
    std::uint32_t y_ = 0;
    std::vector<std::uint64_t> sums_;  // per output column: r*a, g*a, b*a, a
    DecodedImage out_;
};

// Keeps the pixels at multiples of an integer factor of an Adam7-interlaced picture as the rows
// of its seven passes arrive; every kept pixel comes in exactly one pass. Averaging boxes would
// need sums for the whole result, as a box's pixels are spread over all passes.
class NearestShrink {
  public:
    NearestShrink(std::uint32_t width, std::uint32_t height, std::uint32_t factor)
        : factor_(factor) {
        out_.width = static_cast<std::uint32_t>(div_up(width, factor));
        out_.height = static_cast<std::uint32_t>(div_up(height, factor));
        out_.rgba.resize(std::size_t{out_.width} * out_.height * 4);
    }

    void add_pass_row(int pass, std::uint32_t pass_row, std::uint32_t pass_columns,
                      const std::uint8_t* rgba) {
        const std::uint32_t y = PNG_ROW_FROM_PASS_ROW(pass_row, pass);
        if (y % factor_ != 0) {
            return;
        }
        std::uint8_t* out_row = out_.rgba.data() + std::size_t{y / factor_} * out_.width * 4;
        for (std::uint32_t c = 0; c < pass_columns; ++c) {
            const std::uint32_t x = PNG_COL_FROM_PASS_COL(c, pass);
            if (x % factor_ == 0) {
                std::memcpy(out_row + std::size_t{x / factor_} * 4, rgba + std::size_t{c} * 4, 4);
            }
        }
    }

    DecodedImage take() && { return std::move(out_); }

  private:
    std::uint32_t factor_;
    DecodedImage out_;
};

// libpng's full interface, reading from memory.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> input;
    std::size_t offset = 0;
    char message[256] = "";

    explicit PngReader(std::span<const std::uint8_t> bytes) : input(bytes) {}
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are let go, as libpng's simplified reader lets them go.
void png_warned(png_structp, png_const_charp) {}

void png_read_input(png_structp png, png_bytep out, std::size_t size) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (size > reader->input.size() - reader->offset) {
        png_error(png, "read beyond end of data");
    }
    std::memcpy(out, reader->input.data() + reader->offset, size);
    reader->offset += size;
}

bool png_read_header(PngReader& reader) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    png_set_read_fn(reader.png, &reader, png_read_input);
    png_set_benign_errors(reader.png, 1);
    png_read_info(reader.png, reader.info);
    return true;
}

// Asks for 8-bit RGBA rows through the same transformations png_image_finish_read makes for
// PNG_FORMAT_RGBA, so colours come out as libpng's simplified reader gives them. (That reader
// itself is not used: libpng 1.6.39 scrambles the rows of interlaced 16-bit pictures in it, and
// it wants a buffer for the whole picture.)
bool png_ask_for_rgba(PngReader& reader) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    const int colour = png_get_color_type(reader.png, reader.info);
    const int depth = png_get_bit_depth(reader.png, reader.info);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) != 0;
    png_set_expand(reader.png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(reader.png);
    }
    // Without a gAMA or sRGB chunk, 16-bit samples count as linear and 8-bit ones as sRGB.
    png_set_alpha_mode_fixed(reader.png, PNG_ALPHA_PNG,
                             depth == 16 ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (depth == 16) {
        png_set_scale_16(reader.png);
    }
    if (!alpha) {
        png_set_add_alpha(reader.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_alpha_mode_fixed(reader.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(reader.png, reader.info);
    return true;
}

bool png_read_rows(PngReader& reader, std::uint8_t* row, BoxShrink& shrink) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    const std::uint32_t height = png_get_image_height(reader.png, reader.info);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_read_row(reader.png, row, nullptr);
        shrink.add_row(row);
    }
    return true;
}

// Without libpng's interlace handling each pass comes as a small picture of its own; libpng
// skips the passes that are empty for this size, and so does this loop.
bool png_read_passes(PngReader& reader, std::uint8_t* row, NearestShrink& shrink) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    const std::uint32_t width = png_get_image_width(reader.png, reader.info);
    const std::uint32_t height = png_get_image_height(reader.png, reader.info);
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint32_t columns = PNG_PASS_COLS(width, pass);
        const std::uint32_t rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0) {
            continue;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            png_read_row(reader.png, row, nullptr);
            shrink.add_pass_row(pass, r, columns, row);
        }
    }
    return true;
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    PngReader reader(bytes);
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_failed, png_warned);
    if (reader.png != nullptr) {
        reader.info = png_create_info_struct(reader.png);
    }
    if (reader.info == nullptr) {
        return err("cannot start the PNG decoder");
    }
    if (!png_read_header(reader)) {
        return err(std::string("invalid PNG: ") + reader.message);
    }
    const std::uint32_t width = png_get_image_width(reader.png, reader.info);
    const std::uint32_t height = png_get_image_height(reader.png, reader.info);
    TRY(check_size(width, height));
    if (!png_ask_for_rgba(reader)) {
        return err(std::string("invalid PNG: ") + reader.message);
    }
    if (png_get_rowbytes(reader.png, reader.info) != std::size_t{width} * 4) {
        return err("invalid PNG: its pixels do not convert to RGBA");
    }
    const std::uint32_t factor = png_factor(width, height, limits);
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    if (png_get_interlace_type(reader.png, reader.info) == PNG_INTERLACE_NONE) {
        BoxShrink shrink(width, height, factor);
        if (!png_read_rows(reader, row.data(), shrink)) {
            return err(std::string("invalid PNG: ") + reader.message);
        }
        return std::move(shrink).take();
    }
    NearestShrink shrink(width, height, factor);
    if (!png_read_passes(reader, row.data(), shrink)) {
        return err(std::string("invalid PNG: ") + reader.message);
    }
    return std::move(shrink).take();
}

// ---- JPEG

struct JpegReader {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX + 64] = "";

    JpegReader() = default;
    // Also right for a struct that was never created: libjpeg frees only what it allocated.
    ~JpegReader() { jpeg_destroy_decompress(&cinfo); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
};

[[noreturn]] void jpeg_failed(j_common_ptr cinfo) {
    auto* reader = static_cast<JpegReader*>(cinfo->client_data);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        // What libjpeg says when a multi-scan picture's coefficients exceed max_memory_to_use.
        std::snprintf(reader->message, sizeof reader->message,
                      "the image is too large (%u x %u pixels; decoding it needs more than %llu "
                      "MiB)",
                      reader->cinfo.image_width, reader->cinfo.image_height,
                      static_cast<unsigned long long>(kJpegWorkBudgetBytes >> 20));
    } else {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        std::snprintf(reader->message, sizeof reader->message, "invalid JPEG: %s", text);
    }
    std::longjmp(reader->jump, 1);
}

// Warnings are counted by libjpeg and otherwise let go: the picture is shown as decoded.
void jpeg_quiet(j_common_ptr) {}

void jpeg_progressed(j_common_ptr cinfo) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kMaxJpegScans) {
        auto* reader = static_cast<JpegReader*>(cinfo->client_data);
        std::snprintf(reader->message, sizeof reader->message, "invalid JPEG: more than %d scans",
                      kMaxJpegScans);
        std::longjmp(reader->jump, 1);
    }
}

bool jpeg_start(JpegReader& reader, std::span<const std::uint8_t> bytes) {
    reader.cinfo.err = jpeg_std_error(&reader.errors);
    reader.errors.error_exit = jpeg_failed;
    reader.errors.output_message = jpeg_quiet;
    reader.cinfo.client_data = &reader;
    if (setjmp(reader.jump)) {
        return false;
    }
    jpeg_create_decompress(&reader.cinfo);
    reader.cinfo.mem->max_memory_to_use = static_cast<long>(kJpegWorkBudgetBytes);
    reader.progress.progress_monitor = jpeg_progressed;
    reader.cinfo.progress = &reader.progress;
    jpeg_mem_src(&reader.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&reader.cinfo, TRUE);
    return true;
}

// Sets up the decoder for the chosen scale and colours; this is where a multi-scan picture's
// coefficients are allocated (and refused when over the budget) and its scans are read.
bool jpeg_begin(JpegReader& reader) {
    if (setjmp(reader.jump)) {
        return false;
    }
    jpeg_start_decompress(&reader.cinfo);
    return true;
}

bool jpeg_read_rows(JpegReader& reader, DecodedImage& out) {
    if (setjmp(reader.jump)) {
        return false;
    }
    while (reader.cinfo.output_scanline < reader.cinfo.output_height) {
        JSAMPROW row = out.rgba.data() + std::size_t{reader.cinfo.output_scanline} * out.width * 4;
        jpeg_read_scanlines(&reader.cinfo, &row, 1);
    }
    return true;
}

// Adobe's programs store CMYK inverted (255 is no ink) and mark their files with an APP14
// segment; libjpeg hands the stored values over as they are. Like other viewers, take marked
// files as inverted and the rest as plain ink amounts.
void cmyk_to_rgba(DecodedImage& image, bool inverted) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        std::uint8_t* p = &image.rgba[i];
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? p[c] : 255u - p[c];
            p[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
        }
        p[3] = 255;
    }
}

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    JpegReader reader;
    if (!jpeg_start(reader, bytes)) {
        return err(reader.message);
    }
    jpeg_decompress_struct& cinfo = reader.cinfo;
    TRY(check_size(cinfo.image_width, cinfo.image_height));
    const int eighths = jpeg_eighths(cinfo.image_width, cinfo.image_height, limits);
    if (eighths == 0) {
        return err("the image is too large (" + size_text(cinfo.image_width, cinfo.image_height) +
                   " pixels; even an eighth of it would take more than " +
                   std::to_string(max_bytes_of(limits)) + " bytes)");
    }
    cinfo.scale_num = static_cast<unsigned>(eighths);
    cinfo.scale_denom = 8;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;

    if (!jpeg_begin(reader)) {
        return err(reader.message);
    }
    DecodedImage out{cinfo.output_width, cinfo.output_height, {}};
    if (cinfo.output_components != 4 || rgba_bytes(out.width, out.height) > max_bytes_of(limits)) {
        return err("invalid JPEG: decoded as " + size_text(out.width, out.height) + " with " +
                   std::to_string(cinfo.output_components) + " channels");
    }
    out.rgba.resize(rgba_bytes(out.width, out.height));
    if (!jpeg_read_rows(reader, out)) {
        return err(reader.message);
    }
    if (cmyk) {
        cmyk_to_rgba(out, cinfo.saw_Adobe_marker != 0);
    }
    return out;
}

}  // namespace

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (starts_with(bytes, kPngMagic)) {
        return decode_png(bytes, limits);
    }
    if (starts_with(bytes, kJpegMagic)) {
        return decode_jpeg(bytes, limits);
    }
    if (bytes.empty()) {
        return err("the image file is empty");
    }
    return err("not a PNG or JPEG image");
}

}  // namespace deruruzo::settings
