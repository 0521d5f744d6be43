// A column's image on the GPU: decoding encoded bytes, shrinking pictures larger than the
// device allows, and uploading them as an sRGB texture with its view and sampler; plus the
// reading of image files. Stateless functions; the GPU ones run on the thread that drives the
// device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"
#include "gpu/handle.h"
#include "gpu/webgpu_decl.h"
#include "settings/image_decode.h"

namespace deruruzo::shader_panel {

struct LoadedTexture {
    gpu::Texture texture;
    gpu::TextureView view;
    gpu::Sampler sampler;
};

// Decodes PNG or JPEG bytes within the decoder's memory budget and uploads the picture (shrunk
// to fit `max_side` when larger). Undecodable bytes are an error, and then nothing is created.
Result<LoadedTexture> load_texture(WGPUDevice device, WGPUQueue queue,
                                   std::span<const uint8_t> encoded, uint32_t max_side);

// Uploads an already decoded picture, whose sides must not exceed the device's limit.
LoadedTexture upload_texture(WGPUDevice device, WGPUQueue queue,
                             const settings::DecodedImage& image);

// The picture itself when neither side exceeds `max_side` (at least 1); otherwise a copy
// shrunk with a box filter so that the longer side is `max_side`, keeping the aspect ratio.
settings::DecodedImage fit_within(settings::DecodedImage image, uint32_t max_side);

// The whole content of an image file; the error names the reason (not the file). Anything but a
// regular file (a FIFO, a device) is refused at once, never waited on.
Result<std::vector<uint8_t>> read_image_file(const std::filesystem::path& path);

// The built-in white picture, decoded.
settings::DecodedImage white_image();

}  // namespace deruruzo::shader_panel
