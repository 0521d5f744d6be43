#include "main/shader_for_column.h"

#include <string>

#include "main/programs.h"

namespace deruruzo {

std::optional<ColumnPanel> shader_for_column(const ColumnType& column, GpuState gpu) {
    const ImageShaderConfig& config = column.config;
    switch (column.kind) {
        case ColumnKind::Oscilloscope:
            return ShaderResources::create(gpu, std::nullopt, programs::kOscilloscope);
        case ColumnKind::BasicShader:
            return ShaderResources::create(gpu, std::nullopt, programs::kBasicShader);
        case ColumnKind::ImageShader:
            return ShaderResources::create(gpu, config.image_path, programs::kImageShader);
        case ColumnKind::CustomShader: {
            if (!config.shader_src) {
                return std::nullopt;
            }
            const std::string program = programs::assemble_custom(*config.shader_src);
            return ShaderResources::create(gpu, std::nullopt, program);
        }
    }
    return std::nullopt;
}

}  // namespace deruruzo
