#include "gpu/strings.h"

#include <cstring>

namespace deruruzo::gpu {

std::string to_string(WGPUStringView view) {
    if (view.data == nullptr) {
        return {};
    }
    if (view.length == WGPU_STRLEN) {
        return std::string(view.data, std::strlen(view.data));
    }
    return std::string(view.data, view.length);
}

std::string_view backend_name(WGPUBackendType backend) {
    switch (backend) {
        case WGPUBackendType_Undefined:
            return "undefined";
        case WGPUBackendType_Null:
            return "Null";
        case WGPUBackendType_WebGPU:
            return "WebGPU";
        case WGPUBackendType_D3D11:
            return "D3D11";
        case WGPUBackendType_D3D12:
            return "D3D12";
        case WGPUBackendType_Metal:
            return "Metal";
        case WGPUBackendType_Vulkan:
            return "Vulkan";
        case WGPUBackendType_OpenGL:
            return "OpenGL";
        case WGPUBackendType_OpenGLES:
            return "OpenGL ES";
    }
    return "unknown backend";
}

std::string_view error_type_name(WGPUErrorType type) {
    switch (type) {
        case WGPUErrorType_NoError:
            return "no error";
        case WGPUErrorType_Validation:
            return "validation error";
        case WGPUErrorType_OutOfMemory:
            return "out-of-memory error";
        case WGPUErrorType_Internal:
            return "internal error";
        case WGPUErrorType_Unknown:
            return "unknown error";
    }
    return "unknown error";
}

}  // namespace deruruzo::gpu
