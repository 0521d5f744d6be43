// Cost of decoding pictures: the time of one decode and the peak memory it adds, for a tiny PNG
// whose header claims 32768 x 4096 pixels and for real pictures of 8192 x 16384 (PNG, baseline
// and progressive JPEG). Run by hand: ./bin/bench --benchmark_filter=Decode
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "settings/image_decode.h"

namespace deruruzo {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBigWidth = 8192;
constexpr std::uint32_t kBigHeight = 16384;

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A complete, valid-looking PNG of 32768 x 4096 RGBA whose image data is two bytes.
Bytes tiny_png_claiming_a_huge_picture() {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_be32(header, 32768);
    put_be32(header, 4096);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    const Bytes raw{0, 0};
    uLongf size = compressBound(raw.size());
    Bytes data(size);
    compress(data.data(), &size, raw.data(), raw.size());
    data.resize(size);
    put_chunk(out, "IDAT", data);
    put_chunk(out, "IEND", {});
    return out;
}

// Photo-like RGB: smooth ramps with a little noise, so the encoders work as on real pictures.
void fill_row(std::uint32_t y, std::uint8_t* row, std::uint32_t& noise) {
    for (std::uint32_t x = 0; x < kBigWidth; ++x) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const std::uint32_t n = noise & 7;
        row[3 * x] = static_cast<std::uint8_t>((x / 40 + y / 90 + n) & 255);
        row[3 * x + 1] = static_cast<std::uint8_t>((y / 70 + n) & 255);
        row[3 * x + 2] = static_cast<std::uint8_t>((x / 35 + 2 * n) & 255);
    }
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

Bytes big_png() {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png_bytes, nullptr);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_IHDR(png, info, kBigWidth, kBigHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(kBigWidth * 3);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kBigHeight; ++y) {
        fill_row(y, row.data(), noise);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes big_jpeg(bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kBigWidth;
    cinfo.image_height = kBigHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(kBigWidth * 3);
    std::uint32_t noise = 12345;
    while (cinfo.next_scanline < kBigHeight) {
        fill_row(cinfo.next_scanline, row.data(), noise);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The pictures are made once per run and kept: the big ones take seconds to encode.
const Bytes& picture(int which) {
    static const Bytes tiny = tiny_png_claiming_a_huge_picture();
    static std::optional<Bytes> png, jpeg, progressive;
    switch (which) {
        case 0:
            return tiny;
        case 1:
            if (!png) {
                png = big_png();
            }
            return *png;
        case 2:
            if (!jpeg) {
                jpeg = big_jpeg(false);
            }
            return *jpeg;
        default:
            if (!progressive) {
                progressive = big_jpeg(true);
            }
            return *progressive;
    }
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// Peak resident memory `work` adds, in MiB, measured in a child process so that what this
// process holds already does not count: the child's high-water mark at the end minus its
// resident size at the start.
std::optional<double> added_peak_mib(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const long before = status_kib("VmRSS");
        work();
        const long peak = status_kib("VmHWM") - before;
        [[maybe_unused]] const auto written = ::write(fds[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(fds[1]);
    long peak = -1;
    const bool got = child > 0 && ::read(fds[0], &peak, sizeof peak) == sizeof peak;
    ::close(fds[0]);
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    return got ? std::optional<double>(static_cast<double>(peak) / 1024.0) : std::nullopt;
}

void BM_Decode(benchmark::State& state) {
    const Bytes& bytes = picture(static_cast<int>(state.range(0)));
    if (bytes.empty()) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    std::string outcome;
    for (auto _ : state) {
        auto decoded = settings::decode_image(bytes);
        outcome = decoded.ok()
                      ? std::to_string(decoded->width) + "x" + std::to_string(decoded->height)
                      : decoded.error();
        benchmark::DoNotOptimize(decoded);
    }
    const auto peak =
        added_peak_mib([&] { benchmark::DoNotOptimize(settings::decode_image(bytes)); });
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
    state.counters["peak_MiB"] = peak.value_or(-1.0);
    state.SetLabel(outcome.substr(0, 60));
}
// 0: tiny PNG claiming 32768 x 4096, 1: 8192 x 16384 PNG, 2: the same as a baseline JPEG,
// 3: as a progressive JPEG.
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace deruruzo
