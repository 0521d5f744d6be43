#include "shader_panel/panel_texture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/posix_file.h"
#include "gpu/strings.h"
#include "settings/assets.h"

namespace deruruzo::shader_panel {
namespace {

// [begin, end) of the source pixels that destination pixel `i` of `out` covers; never empty.
std::pair<uint64_t, uint64_t> source_span(uint64_t i, uint64_t in, uint64_t out) {
    const uint64_t begin = i * in / out;
    const uint64_t end = std::max(begin + 1, (i + 1) * in / out);
    return {begin, end};
}

gpu::Sampler create_sampler(WGPUDevice device) {
    const WGPUSamplerDescriptor descriptor{
        .addressModeU = WGPUAddressMode_Repeat,
        .addressModeV = WGPUAddressMode_Repeat,
        .addressModeW = WGPUAddressMode_ClampToEdge,
        .magFilter = WGPUFilterMode_Linear,
        .minFilter = WGPUFilterMode_Linear,
        .mipmapFilter = WGPUMipmapFilterMode_Nearest,
        .lodMinClamp = 0.0f,
        .lodMaxClamp = 32.0f,
        .compare = WGPUCompareFunction_Undefined,
        .maxAnisotropy = 1,
    };
    return gpu::Sampler(wgpuDeviceCreateSampler(device, &descriptor));
}

}  // namespace

settings::DecodedImage fit_within(settings::DecodedImage image, uint32_t max_side) {
    max_side = std::max<uint32_t>(max_side, 1);
    const uint32_t longer = std::max(image.width, image.height);
    if (longer <= max_side) {
        return image;
    }
    const double scale = static_cast<double>(max_side) / longer;
    auto scaled_side = [&](uint32_t side) {
        const auto s = static_cast<uint32_t>(std::lround(side * scale));
        return std::clamp<uint32_t>(s, 1, max_side);
    };
    settings::DecodedImage out;
    out.width = scaled_side(image.width);
    out.height = scaled_side(image.height);
    out.rgba.resize(size_t{out.width} * out.height * 4);

    // Colours are averaged weighted by their alpha, so transparent pixels lend no colour.
    for (uint32_t y = 0; y < out.height; ++y) {
        const auto [y0, y1] = source_span(y, image.height, out.height);
        for (uint32_t x = 0; x < out.width; ++x) {
            const auto [x0, x1] = source_span(x, image.width, out.width);
            uint64_t r = 0, g = 0, b = 0, a = 0;
            for (uint64_t sy = y0; sy < y1; ++sy) {
                const uint8_t* row = image.rgba.data() + sy * image.width * 4;
                for (uint64_t sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = row + sx * 4;
                    r += uint64_t{p[0]} * p[3];
                    g += uint64_t{p[1]} * p[3];
                    b += uint64_t{p[2]} * p[3];
                    a += p[3];
                }
            }
            const uint64_t count = (y1 - y0) * (x1 - x0);
            uint8_t* q = out.rgba.data() + (size_t{y} * out.width + x) * 4;
            if (a > 0) {
                q[0] = static_cast<uint8_t>((r + a / 2) / a);
                q[1] = static_cast<uint8_t>((g + a / 2) / a);
                q[2] = static_cast<uint8_t>((b + a / 2) / a);
            }
            q[3] = static_cast<uint8_t>((a + count / 2) / count);
        }
    }
    return out;
}

LoadedTexture upload_texture(WGPUDevice device, WGPUQueue queue,
                             const settings::DecodedImage& image) {
    const WGPUExtent3D extent{
        .width = image.width, .height = image.height, .depthOrArrayLayers = 1};
    const WGPUTextureDescriptor descriptor{
        .label = gpu::to_view("spongebob"),
        .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
        .dimension = WGPUTextureDimension_2D,
        .size = extent,
        // Not an sRGB format: columns are drawn in the display's own encoding (the background
        // colour is written as the picker shows it), so a picture's bytes must reach the target
        // as they are in the file, without a decode to linear light.
        .format = WGPUTextureFormat_RGBA8Unorm,
        .mipLevelCount = 1,
        .sampleCount = 1,
        .viewFormatCount = 0,
        .viewFormats = nullptr,
    };
    LoadedTexture loaded;
    loaded.texture.reset(wgpuDeviceCreateTexture(device, &descriptor));

    const WGPUTexelCopyTextureInfo destination{.texture = loaded.texture.get(),
                                               .mipLevel = 0,
                                               .origin = {0, 0, 0},
                                               .aspect = WGPUTextureAspect_All};
    const WGPUTexelCopyBufferLayout layout{
        .offset = 0, .bytesPerRow = 4 * image.width, .rowsPerImage = image.height};
    wgpuQueueWriteTexture(queue, &destination, image.rgba.data(), image.rgba.size(), &layout,
                          &extent);

    loaded.view.reset(wgpuTextureCreateView(loaded.texture.get(), nullptr));
    loaded.sampler = create_sampler(device);
    return loaded;
}

Result<LoadedTexture> load_texture(WGPUDevice device, WGPUQueue queue,
                                   std::span<const uint8_t> encoded, uint32_t max_side) {
    // Decoding already brings a large picture close to max_side, within the memory budget;
    // fit_within takes it the rest of the way.
    const settings::DecodedImage image =
        fit_within(TRY(settings::decode_image(encoded, {.max_side = max_side})), max_side);
    return upload_texture(device, queue, image);
}

Result<std::vector<uint8_t>> read_image_file(const std::filesystem::path& path) {
    const UniqueFd fd = TRY(open_regular_file(path.c_str()));
    return read_all_bytes(fd.get(), static_cast<size_t>(settings::kMaxImageBytes));
}

settings::DecodedImage white_image() {
    Result<settings::DecodedImage> decoded = settings::decode_image(settings::white_png());
    if (decoded.ok()) {
        return std::move(decoded).value();
    }
    // The built-in picture always decodes; this keeps the column drawable regardless.
    return settings::DecodedImage{.width = 1, .height = 1, .rgba = {255, 255, 255, 255}};
}

}  // namespace deruruzo::shader_panel
