// Declarations of the part of the WebGPU C API that the program calls, matching the ABI of
// the prebuilt Dawn library we link (it ships no header; package.json pins its revision, and
// webgpu_abi_checks.h proves every layout and value against that revision's own header).
// Plain C types, no state; any thread may include it.
//
// Only what the program and its test tools (tests/support) use is declared. Struct fields
// keep the library's exact order; default member initialisers give the values the API treats
// as "not set", so `{}` or a designated initialiser that names only the interesting fields is
// a valid descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic types and sentinels ----

using WGPUBool = uint32_t;
using WGPUFlags = uint64_t;

inline constexpr size_t WGPU_STRLEN = SIZE_MAX;
inline constexpr size_t WGPU_WHOLE_MAP_SIZE = SIZE_MAX;
inline constexpr uint64_t WGPU_WHOLE_SIZE = UINT64_MAX;
inline constexpr uint32_t WGPU_COPY_STRIDE_UNDEFINED = UINT32_MAX;
inline constexpr uint32_t WGPU_DEPTH_SLICE_UNDEFINED = UINT32_MAX;
inline constexpr uint32_t WGPU_MIP_LEVEL_COUNT_UNDEFINED = UINT32_MAX;
inline constexpr uint32_t WGPU_ARRAY_LAYER_COUNT_UNDEFINED = UINT32_MAX;
inline constexpr uint32_t WGPU_LIMIT_U32_UNDEFINED = UINT32_MAX;
inline constexpr uint64_t WGPU_LIMIT_U64_UNDEFINED = UINT64_MAX;

// A string the API reads or writes: not NUL-terminated unless length is WGPU_STRLEN.
// {nullptr, WGPU_STRLEN} is "no string"; {nullptr, 0} is the empty string.
struct WGPUStringView {
    const char* data = nullptr;
    size_t length = WGPU_STRLEN;
};

// ---- Object handles ----

using WGPUInstance = struct WGPUInstanceImpl*;
using WGPUAdapter = struct WGPUAdapterImpl*;
using WGPUDevice = struct WGPUDeviceImpl*;
using WGPUQueue = struct WGPUQueueImpl*;
using WGPUShaderModule = struct WGPUShaderModuleImpl*;
using WGPUBindGroupLayout = struct WGPUBindGroupLayoutImpl*;
using WGPUBindGroup = struct WGPUBindGroupImpl*;
using WGPUPipelineLayout = struct WGPUPipelineLayoutImpl*;
using WGPURenderPipeline = struct WGPURenderPipelineImpl*;
using WGPUBuffer = struct WGPUBufferImpl*;
using WGPUTexture = struct WGPUTextureImpl*;
using WGPUTextureView = struct WGPUTextureViewImpl*;
using WGPUSampler = struct WGPUSamplerImpl*;
using WGPUCommandEncoder = struct WGPUCommandEncoderImpl*;
using WGPUCommandBuffer = struct WGPUCommandBufferImpl*;
using WGPURenderPassEncoder = struct WGPURenderPassEncoderImpl*;
using WGPUSurface = struct WGPUSurfaceImpl*;
using WGPUQuerySet = struct WGPUQuerySetImpl*;

// ---- Enumerations (32-bit; values are the library's) ----

enum WGPUAdapterType : uint32_t {
    WGPUAdapterType_DiscreteGPU = 1,
    WGPUAdapterType_IntegratedGPU = 2,
    WGPUAdapterType_CPU = 3,
    WGPUAdapterType_Unknown = 4,
};

enum WGPUAddressMode : uint32_t {
    WGPUAddressMode_Undefined = 0,
    WGPUAddressMode_ClampToEdge = 1,
    WGPUAddressMode_Repeat = 2,
    WGPUAddressMode_MirrorRepeat = 3,
};

enum WGPUBackendType : uint32_t {
    WGPUBackendType_Undefined = 0,
    WGPUBackendType_Null = 1,
    WGPUBackendType_WebGPU = 2,
    WGPUBackendType_D3D11 = 3,
    WGPUBackendType_D3D12 = 4,
    WGPUBackendType_Metal = 5,
    WGPUBackendType_Vulkan = 6,
    WGPUBackendType_OpenGL = 7,
    WGPUBackendType_OpenGLES = 8,
};

enum WGPUBlendFactor : uint32_t {
    WGPUBlendFactor_Undefined = 0,
    WGPUBlendFactor_Zero = 1,
    WGPUBlendFactor_One = 2,
    WGPUBlendFactor_Src = 3,
    WGPUBlendFactor_OneMinusSrc = 4,
    WGPUBlendFactor_SrcAlpha = 5,
    WGPUBlendFactor_OneMinusSrcAlpha = 6,
    WGPUBlendFactor_Dst = 7,
    WGPUBlendFactor_OneMinusDst = 8,
    WGPUBlendFactor_DstAlpha = 9,
    WGPUBlendFactor_OneMinusDstAlpha = 10,
    WGPUBlendFactor_SrcAlphaSaturated = 11,
    WGPUBlendFactor_Constant = 12,
    WGPUBlendFactor_OneMinusConstant = 13,
};

enum WGPUBlendOperation : uint32_t {
    WGPUBlendOperation_Undefined = 0,
    WGPUBlendOperation_Add = 1,
    WGPUBlendOperation_Subtract = 2,
    WGPUBlendOperation_ReverseSubtract = 3,
    WGPUBlendOperation_Min = 4,
    WGPUBlendOperation_Max = 5,
};

enum WGPUBufferBindingType : uint32_t {
    WGPUBufferBindingType_BindingNotUsed = 0,
    WGPUBufferBindingType_Undefined = 1,
    WGPUBufferBindingType_Uniform = 2,
    WGPUBufferBindingType_Storage = 3,
    WGPUBufferBindingType_ReadOnlyStorage = 4,
};

enum WGPUCallbackMode : uint32_t {
    WGPUCallbackMode_WaitAnyOnly = 1,
    WGPUCallbackMode_AllowProcessEvents = 2,
    WGPUCallbackMode_AllowSpontaneous = 3,
};

enum WGPUCompareFunction : uint32_t {
    WGPUCompareFunction_Undefined = 0,
    WGPUCompareFunction_Never = 1,
    WGPUCompareFunction_Less = 2,
    WGPUCompareFunction_Equal = 3,
    WGPUCompareFunction_LessEqual = 4,
    WGPUCompareFunction_Greater = 5,
    WGPUCompareFunction_NotEqual = 6,
    WGPUCompareFunction_GreaterEqual = 7,
    WGPUCompareFunction_Always = 8,
};

enum WGPUCompositeAlphaMode : uint32_t {
    WGPUCompositeAlphaMode_Auto = 0,
    WGPUCompositeAlphaMode_Opaque = 1,
    WGPUCompositeAlphaMode_Premultiplied = 2,
    WGPUCompositeAlphaMode_Unpremultiplied = 3,
    WGPUCompositeAlphaMode_Inherit = 4,
};

enum WGPUCullMode : uint32_t {
    WGPUCullMode_Undefined = 0,
    WGPUCullMode_None = 1,
    WGPUCullMode_Front = 2,
    WGPUCullMode_Back = 3,
};

enum WGPUDeviceLostReason : uint32_t {
    WGPUDeviceLostReason_Unknown = 1,
    WGPUDeviceLostReason_Destroyed = 2,
    WGPUDeviceLostReason_CallbackCancelled = 3,
    WGPUDeviceLostReason_FailedCreation = 4,
};

enum WGPUErrorFilter : uint32_t {
    WGPUErrorFilter_Validation = 1,
    WGPUErrorFilter_OutOfMemory = 2,
    WGPUErrorFilter_Internal = 3,
};

enum WGPUErrorType : uint32_t {
    WGPUErrorType_NoError = 1,
    WGPUErrorType_Validation = 2,
    WGPUErrorType_OutOfMemory = 3,
    WGPUErrorType_Internal = 4,
    WGPUErrorType_Unknown = 5,
};

// Requested capability level of an adapter; Compatibility admits OpenGL (ES) adapters.
enum WGPUFeatureLevel : uint32_t {
    WGPUFeatureLevel_Undefined = 0,
    WGPUFeatureLevel_Compatibility = 1,
    WGPUFeatureLevel_Core = 2,
};

// Optional device features; the program requests none, so no values are declared.
enum WGPUFeatureName : uint32_t {};

enum WGPUFilterMode : uint32_t {
    WGPUFilterMode_Undefined = 0,
    WGPUFilterMode_Nearest = 1,
    WGPUFilterMode_Linear = 2,
};

enum WGPUFrontFace : uint32_t {
    WGPUFrontFace_Undefined = 0,
    WGPUFrontFace_CCW = 1,
    WGPUFrontFace_CW = 2,
};

enum WGPUIndexFormat : uint32_t {
    WGPUIndexFormat_Undefined = 0,
    WGPUIndexFormat_Uint16 = 1,
    WGPUIndexFormat_Uint32 = 2,
};

enum WGPULoadOp : uint32_t {
    WGPULoadOp_Undefined = 0,
    WGPULoadOp_Load = 1,
    WGPULoadOp_Clear = 2,
};

enum WGPUMapAsyncStatus : uint32_t {
    WGPUMapAsyncStatus_Success = 1,
    WGPUMapAsyncStatus_CallbackCancelled = 2,
    WGPUMapAsyncStatus_Error = 3,
    WGPUMapAsyncStatus_Aborted = 4,
};

enum WGPUMipmapFilterMode : uint32_t {
    WGPUMipmapFilterMode_Undefined = 0,
    WGPUMipmapFilterMode_Nearest = 1,
    WGPUMipmapFilterMode_Linear = 2,
};

enum WGPUOptionalBool : uint32_t {
    WGPUOptionalBool_False = 0,
    WGPUOptionalBool_True = 1,
    WGPUOptionalBool_Undefined = 2,
};

enum WGPUPopErrorScopeStatus : uint32_t {
    WGPUPopErrorScopeStatus_Success = 1,
    WGPUPopErrorScopeStatus_CallbackCancelled = 2,
    WGPUPopErrorScopeStatus_Error = 3,
};

enum WGPUPowerPreference : uint32_t {
    WGPUPowerPreference_Undefined = 0,
    WGPUPowerPreference_LowPower = 1,
    WGPUPowerPreference_HighPerformance = 2,
};

enum WGPUPresentMode : uint32_t {
    WGPUPresentMode_Undefined = 0,
    WGPUPresentMode_Fifo = 1,
    WGPUPresentMode_FifoRelaxed = 2,
    WGPUPresentMode_Immediate = 3,
    WGPUPresentMode_Mailbox = 4,
};

enum WGPUPrimitiveTopology : uint32_t {
    WGPUPrimitiveTopology_Undefined = 0,
    WGPUPrimitiveTopology_PointList = 1,
    WGPUPrimitiveTopology_LineList = 2,
    WGPUPrimitiveTopology_LineStrip = 3,
    WGPUPrimitiveTopology_TriangleList = 4,
    WGPUPrimitiveTopology_TriangleStrip = 5,
};

enum WGPUQueueWorkDoneStatus : uint32_t {
    WGPUQueueWorkDoneStatus_Success = 1,
    WGPUQueueWorkDoneStatus_CallbackCancelled = 2,
    WGPUQueueWorkDoneStatus_Error = 3,
};

enum WGPURequestAdapterStatus : uint32_t {
    WGPURequestAdapterStatus_Success = 1,
    WGPURequestAdapterStatus_CallbackCancelled = 2,
    WGPURequestAdapterStatus_Unavailable = 3,
    WGPURequestAdapterStatus_Error = 4,
};

enum WGPURequestDeviceStatus : uint32_t {
    WGPURequestDeviceStatus_Success = 1,
    WGPURequestDeviceStatus_CallbackCancelled = 2,
    WGPURequestDeviceStatus_Error = 3,
};

enum WGPUSamplerBindingType : uint32_t {
    WGPUSamplerBindingType_BindingNotUsed = 0,
    WGPUSamplerBindingType_Undefined = 1,
    WGPUSamplerBindingType_Filtering = 2,
    WGPUSamplerBindingType_NonFiltering = 3,
    WGPUSamplerBindingType_Comparison = 4,
};

enum WGPUStatus : uint32_t {
    WGPUStatus_Success = 1,
    WGPUStatus_Error = 2,
};

enum WGPUStencilOperation : uint32_t {
    WGPUStencilOperation_Undefined = 0,
    WGPUStencilOperation_Keep = 1,
};

enum WGPUStorageTextureAccess : uint32_t {
    WGPUStorageTextureAccess_BindingNotUsed = 0,
    WGPUStorageTextureAccess_Undefined = 1,
    WGPUStorageTextureAccess_WriteOnly = 2,
    WGPUStorageTextureAccess_ReadOnly = 3,
    WGPUStorageTextureAccess_ReadWrite = 4,
};

enum WGPUStoreOp : uint32_t {
    WGPUStoreOp_Undefined = 0,
    WGPUStoreOp_Store = 1,
    WGPUStoreOp_Discard = 2,
};

// Tags of chained extension structs.
enum WGPUSType : uint32_t {
    WGPUSType_ShaderSourceWGSL = 0x00000002,
    WGPUSType_SurfaceSourceMetalLayer = 0x00000004,
    WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
    WGPUSType_SurfaceSourceWaylandSurface = 0x00000007,
};

enum WGPUSurfaceGetCurrentTextureStatus : uint32_t {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 3,
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 5,
    WGPUSurfaceGetCurrentTextureStatus_Error = 6,
};

enum WGPUTextureAspect : uint32_t {
    WGPUTextureAspect_Undefined = 0,
    WGPUTextureAspect_All = 1,
    WGPUTextureAspect_StencilOnly = 2,
    WGPUTextureAspect_DepthOnly = 3,
};

enum WGPUTextureDimension : uint32_t {
    WGPUTextureDimension_Undefined = 0,
    WGPUTextureDimension_1D = 1,
    WGPUTextureDimension_2D = 2,
    WGPUTextureDimension_3D = 3,
};

// The colour formats the program meets (its own textures and what surfaces offer).
enum WGPUTextureFormat : uint32_t {
    WGPUTextureFormat_Undefined = 0x00,
    WGPUTextureFormat_R8Unorm = 0x01,
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGB10A2Unorm = 0x1A,
    WGPUTextureFormat_RGBA16Float = 0x22,
    WGPUTextureFormat_RGBA32Float = 0x23,
};

enum WGPUTextureSampleType : uint32_t {
    WGPUTextureSampleType_BindingNotUsed = 0,
    WGPUTextureSampleType_Undefined = 1,
    WGPUTextureSampleType_Float = 2,
    WGPUTextureSampleType_UnfilterableFloat = 3,
    WGPUTextureSampleType_Depth = 4,
    WGPUTextureSampleType_Sint = 5,
    WGPUTextureSampleType_Uint = 6,
};

enum WGPUTextureViewDimension : uint32_t {
    WGPUTextureViewDimension_Undefined = 0,
    WGPUTextureViewDimension_1D = 1,
    WGPUTextureViewDimension_2D = 2,
    WGPUTextureViewDimension_2DArray = 3,
    WGPUTextureViewDimension_Cube = 4,
    WGPUTextureViewDimension_CubeArray = 5,
    WGPUTextureViewDimension_3D = 6,
};

// The vertex formats the program's pipelines read.
enum WGPUVertexFormat : uint32_t {
    WGPUVertexFormat_Unorm8x4 = 0x09,
    WGPUVertexFormat_Float32 = 0x1C,
    WGPUVertexFormat_Float32x2 = 0x1D,
    WGPUVertexFormat_Float32x3 = 0x1E,
    WGPUVertexFormat_Float32x4 = 0x1F,
};

// Undefined with no attributes marks an unused vertex buffer slot.
enum WGPUVertexStepMode : uint32_t {
    WGPUVertexStepMode_Undefined = 0,
    WGPUVertexStepMode_Vertex = 1,
    WGPUVertexStepMode_Instance = 2,
};

// ---- Bit flags (64-bit) ----

using WGPUBufferUsage = WGPUFlags;
inline constexpr WGPUBufferUsage WGPUBufferUsage_None = 0x000;
inline constexpr WGPUBufferUsage WGPUBufferUsage_MapRead = 0x001;
inline constexpr WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x002;
inline constexpr WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x004;
inline constexpr WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x008;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Index = 0x010;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Vertex = 0x020;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Uniform = 0x040;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Storage = 0x080;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Indirect = 0x100;

using WGPUColorWriteMask = WGPUFlags;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_None = 0x0;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Red = 0x1;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Green = 0x2;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Blue = 0x4;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Alpha = 0x8;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_All = 0xF;

using WGPUMapMode = WGPUFlags;
inline constexpr WGPUMapMode WGPUMapMode_None = 0x0;
inline constexpr WGPUMapMode WGPUMapMode_Read = 0x1;
inline constexpr WGPUMapMode WGPUMapMode_Write = 0x2;

using WGPUShaderStage = WGPUFlags;
inline constexpr WGPUShaderStage WGPUShaderStage_None = 0x0;
inline constexpr WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
inline constexpr WGPUShaderStage WGPUShaderStage_Fragment = 0x2;
inline constexpr WGPUShaderStage WGPUShaderStage_Compute = 0x4;

using WGPUTextureUsage = WGPUFlags;
inline constexpr WGPUTextureUsage WGPUTextureUsage_None = 0x00;
inline constexpr WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x01;
inline constexpr WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x02;
inline constexpr WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x04;
inline constexpr WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x08;
inline constexpr WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;

// ---- Callbacks ----
// userdata1 and userdata2 are handed back unchanged.

using WGPURequestAdapterCallback = void (*)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                            WGPUStringView message, void* userdata1,
                                            void* userdata2);
using WGPURequestDeviceCallback = void (*)(WGPURequestDeviceStatus status, WGPUDevice device,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice* device, WGPUErrorType type,
                                             WGPUStringView message, void* userdata1,
                                             void* userdata2);
using WGPUDeviceLostCallback = void (*)(const WGPUDevice* device, WGPUDeviceLostReason reason,
                                        WGPUStringView message, void* userdata1, void* userdata2);
using WGPUPopErrorScopeCallback = void (*)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
using WGPUBufferMapCallback = void (*)(WGPUMapAsyncStatus status, WGPUStringView message,
                                       void* userdata1, void* userdata2);
using WGPUQueueWorkDoneCallback = void (*)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                           void* userdata1, void* userdata2);

// ---- Structures ----

struct WGPUChainedStruct {
    WGPUChainedStruct* next = nullptr;
    WGPUSType sType{};
};

// Identifies one pending asynchronous operation. Returned by value from C functions, so it
// stays a plain C struct (no default member initialiser).
struct WGPUFuture {
    uint64_t id;
};

struct WGPURequestAdapterCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents;
    WGPURequestAdapterCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

struct WGPURequestDeviceCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents;
    WGPURequestDeviceCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

// Has no mode: the library calls it whenever an error is not caught by a scope.
struct WGPUUncapturedErrorCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUUncapturedErrorCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

struct WGPUDeviceLostCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode = WGPUCallbackMode_AllowSpontaneous;
    WGPUDeviceLostCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

struct WGPUPopErrorScopeCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents;
    WGPUPopErrorScopeCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

struct WGPUBufferMapCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents;
    WGPUBufferMapCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

struct WGPUQueueWorkDoneCallbackInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents;
    WGPUQueueWorkDoneCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

// This library's instance descriptor carries a capabilities block (newer headers replaced it
// with feature and limit lists of a different layout).
struct WGPUInstanceCapabilities {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUBool timedWaitAnyEnable = 0;
    size_t timedWaitAnyMaxCount = 0;
};

struct WGPUInstanceDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUInstanceCapabilities capabilities{};
};

struct WGPURequestAdapterOptions {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUFeatureLevel featureLevel = WGPUFeatureLevel_Core;
    WGPUPowerPreference powerPreference = WGPUPowerPreference_Undefined;
    WGPUBool forceFallbackAdapter = 0;
    WGPUBackendType backendType = WGPUBackendType_Undefined;
    WGPUSurface compatibleSurface = nullptr;
};

// Filled by the library; its strings are released with wgpuAdapterInfoFreeMembers.
struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView vendor{};
    WGPUStringView architecture{};
    WGPUStringView device{};
    WGPUStringView description{};
    WGPUBackendType backendType = WGPUBackendType_Undefined;
    WGPUAdapterType adapterType = WGPUAdapterType_Unknown;
    uint32_t vendorID = 0;
    uint32_t deviceID = 0;
    uint32_t subgroupMinSize = 0;
    uint32_t subgroupMaxSize = 0;
};

// Every limit starts "undefined", which as a device requirement means "the default".
struct WGPULimits {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t maxTextureDimension1D = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxTextureDimension2D = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxTextureDimension3D = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxTextureArrayLayers = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxBindGroups = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxBindGroupsPlusVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxBindingsPerBindGroup = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxDynamicUniformBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxSampledTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxSamplersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxStorageBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxStorageTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxUniformBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    uint64_t maxUniformBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
    uint64_t maxStorageBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
    uint32_t minUniformBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t minStorageBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
    uint64_t maxBufferSize = WGPU_LIMIT_U64_UNDEFINED;
    uint32_t maxVertexAttributes = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxVertexBufferArrayStride = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxInterStageShaderVariables = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxColorAttachments = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxColorAttachmentBytesPerSample = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupStorageSize = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeInvocationsPerWorkgroup = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupSizeX = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupSizeY = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupSizeZ = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxComputeWorkgroupsPerDimension = WGPU_LIMIT_U32_UNDEFINED;
    uint32_t maxImmediateSize = WGPU_LIMIT_U32_UNDEFINED;
};

struct WGPUQueueDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
};

struct WGPUDeviceDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t requiredFeatureCount = 0;
    const WGPUFeatureName* requiredFeatures = nullptr;
    const WGPULimits* requiredLimits = nullptr;
    WGPUQueueDescriptor defaultQueue{};
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo{};
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo{};
};

struct WGPUShaderModuleDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
};

// Chained into WGPUShaderModuleDescriptor.
struct WGPUShaderSourceWGSL {
    WGPUChainedStruct chain{nullptr, WGPUSType_ShaderSourceWGSL};
    WGPUStringView code{};
};

struct WGPUBufferBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUBufferBindingType type = WGPUBufferBindingType_BindingNotUsed;
    WGPUBool hasDynamicOffset = 0;
    uint64_t minBindingSize = 0;
};

struct WGPUSamplerBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUSamplerBindingType type = WGPUSamplerBindingType_BindingNotUsed;
};

struct WGPUTextureBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureSampleType sampleType = WGPUTextureSampleType_BindingNotUsed;
    WGPUTextureViewDimension viewDimension = WGPUTextureViewDimension_Undefined;
    WGPUBool multisampled = 0;
};

struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStorageTextureAccess access = WGPUStorageTextureAccess_BindingNotUsed;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureViewDimension viewDimension = WGPUTextureViewDimension_Undefined;
};

// Exactly one of buffer, sampler, texture, storageTexture is used; the others stay
// "binding not used".
struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t binding = 0;
    WGPUShaderStage visibility = WGPUShaderStage_None;
    uint32_t bindingArraySize = 0;
    WGPUBufferBindingLayout buffer{};
    WGPUSamplerBindingLayout sampler{};
    WGPUTextureBindingLayout texture{};
    WGPUStorageTextureBindingLayout storageTexture{};
};

struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t entryCount = 0;
    const WGPUBindGroupLayoutEntry* entries = nullptr;
};

struct WGPUBindGroupEntry {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t binding = 0;
    WGPUBuffer buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = WGPU_WHOLE_SIZE;
    WGPUSampler sampler = nullptr;
    WGPUTextureView textureView = nullptr;
};

struct WGPUBindGroupDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUBindGroupLayout layout = nullptr;
    size_t entryCount = 0;
    const WGPUBindGroupEntry* entries = nullptr;
};

struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t bindGroupLayoutCount = 0;
    const WGPUBindGroupLayout* bindGroupLayouts = nullptr;
    uint32_t immediateSize = 0;
};

// Only referenced through pointers the program leaves null.
struct WGPUConstantEntry;
struct WGPUDepthStencilState;
struct WGPURenderPassDepthStencilAttachment;
struct WGPUPassTimestampWrites;

struct WGPUVertexAttribute {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUVertexFormat format{};
    uint64_t offset = 0;
    uint32_t shaderLocation = 0;
};

struct WGPUVertexBufferLayout {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUVertexStepMode stepMode = WGPUVertexStepMode_Undefined;
    uint64_t arrayStride = 0;
    size_t attributeCount = 0;
    const WGPUVertexAttribute* attributes = nullptr;
};

struct WGPUVertexState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUShaderModule module = nullptr;
    WGPUStringView entryPoint{};
    size_t constantCount = 0;
    const WGPUConstantEntry* constants = nullptr;
    size_t bufferCount = 0;
    const WGPUVertexBufferLayout* buffers = nullptr;
};

struct WGPUPrimitiveState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUPrimitiveTopology topology = WGPUPrimitiveTopology_TriangleList;
    WGPUIndexFormat stripIndexFormat = WGPUIndexFormat_Undefined;
    WGPUFrontFace frontFace = WGPUFrontFace_CCW;
    WGPUCullMode cullMode = WGPUCullMode_None;
    WGPUBool unclippedDepth = 0;
};

struct WGPUMultisampleState {
    WGPUChainedStruct* nextInChain = nullptr;
    uint32_t count = 1;
    uint32_t mask = 0xFFFFFFFF;
    WGPUBool alphaToCoverageEnabled = 0;
};

struct WGPUBlendComponent {
    WGPUBlendOperation operation = WGPUBlendOperation_Add;
    WGPUBlendFactor srcFactor = WGPUBlendFactor_One;
    WGPUBlendFactor dstFactor = WGPUBlendFactor_Zero;
};

struct WGPUBlendState {
    WGPUBlendComponent color{};
    WGPUBlendComponent alpha{};
};

struct WGPUColorTargetState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    const WGPUBlendState* blend = nullptr;
    WGPUColorWriteMask writeMask = WGPUColorWriteMask_All;
};

struct WGPUFragmentState {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUShaderModule module = nullptr;
    WGPUStringView entryPoint{};
    size_t constantCount = 0;
    const WGPUConstantEntry* constants = nullptr;
    size_t targetCount = 0;
    const WGPUColorTargetState* targets = nullptr;
};

struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUPipelineLayout layout = nullptr;
    WGPUVertexState vertex{};
    WGPUPrimitiveState primitive{};
    const WGPUDepthStencilState* depthStencil = nullptr;
    WGPUMultisampleState multisample{};
    const WGPUFragmentState* fragment = nullptr;
};

struct WGPUBufferDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUBufferUsage usage = WGPUBufferUsage_None;
    uint64_t size = 0;
    WGPUBool mappedAtCreation = 0;
};

struct WGPUExtent3D {
    uint32_t width = 0;
    uint32_t height = 1;
    uint32_t depthOrArrayLayers = 1;
};

struct WGPUOrigin3D {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

struct WGPUTextureDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUTextureUsage usage = WGPUTextureUsage_None;
    WGPUTextureDimension dimension = WGPUTextureDimension_2D;
    WGPUExtent3D size{};
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    uint32_t mipLevelCount = 1;
    uint32_t sampleCount = 1;
    size_t viewFormatCount = 0;
    const WGPUTextureFormat* viewFormats = nullptr;
};

struct WGPUTextureViewDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureViewDimension dimension = WGPUTextureViewDimension_Undefined;
    uint32_t baseMipLevel = 0;
    uint32_t mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    uint32_t baseArrayLayer = 0;
    uint32_t arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    WGPUTextureAspect aspect = WGPUTextureAspect_All;
    WGPUTextureUsage usage = WGPUTextureUsage_None;
};

struct WGPUSamplerDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    WGPUAddressMode addressModeU = WGPUAddressMode_ClampToEdge;
    WGPUAddressMode addressModeV = WGPUAddressMode_ClampToEdge;
    WGPUAddressMode addressModeW = WGPUAddressMode_ClampToEdge;
    WGPUFilterMode magFilter = WGPUFilterMode_Nearest;
    WGPUFilterMode minFilter = WGPUFilterMode_Nearest;
    WGPUMipmapFilterMode mipmapFilter = WGPUMipmapFilterMode_Nearest;
    float lodMinClamp = 0.0f;
    float lodMaxClamp = 32.0f;
    WGPUCompareFunction compare = WGPUCompareFunction_Undefined;
    uint16_t maxAnisotropy = 1;
};

struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
};

struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
};

struct WGPUColor {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
};

struct WGPURenderPassColorAttachment {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureView view = nullptr;
    uint32_t depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    WGPUTextureView resolveTarget = nullptr;
    WGPULoadOp loadOp = WGPULoadOp_Undefined;
    WGPUStoreOp storeOp = WGPUStoreOp_Undefined;
    WGPUColor clearValue{};
};

struct WGPURenderPassDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
    size_t colorAttachmentCount = 0;
    const WGPURenderPassColorAttachment* colorAttachments = nullptr;
    const WGPURenderPassDepthStencilAttachment* depthStencilAttachment = nullptr;
    WGPUQuerySet occlusionQuerySet = nullptr;
    const WGPUPassTimestampWrites* timestampWrites = nullptr;
};

struct WGPUTexelCopyBufferLayout {
    uint64_t offset = 0;
    uint32_t bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
    uint32_t rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
};

struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout{};
    WGPUBuffer buffer = nullptr;
};

struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture = nullptr;
    uint32_t mipLevel = 0;
    WGPUOrigin3D origin{};
    WGPUTextureAspect aspect = WGPUTextureAspect_All;
};

// A surface is made from one chained, platform-specific source.
struct WGPUSurfaceDescriptor {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUStringView label{};
};

struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceXlibWindow};
    void* display = nullptr;  // Display*
    uint64_t window = 0;      // Window (an XID)
};

struct WGPUSurfaceSourceWaylandSurface {
    WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceWaylandSurface};
    void* display = nullptr;  // wl_display*
    void* surface = nullptr;  // wl_surface*
};

struct WGPUSurfaceSourceMetalLayer {
    WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceMetalLayer};
    void* layer = nullptr;  // CAMetalLayer*
};

// Filled by the library; arrays released with wgpuSurfaceCapabilitiesFreeMembers.
struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTextureUsage usages = WGPUTextureUsage_None;
    size_t formatCount = 0;
    const WGPUTextureFormat* formats = nullptr;
    size_t presentModeCount = 0;
    const WGPUPresentMode* presentModes = nullptr;
    size_t alphaModeCount = 0;
    const WGPUCompositeAlphaMode* alphaModes = nullptr;
};

struct WGPUSurfaceConfiguration {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUDevice device = nullptr;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t viewFormatCount = 0;
    const WGPUTextureFormat* viewFormats = nullptr;
    WGPUCompositeAlphaMode alphaMode = WGPUCompositeAlphaMode_Auto;
    WGPUPresentMode presentMode = WGPUPresentMode_Fifo;
};

struct WGPUSurfaceTexture {
    WGPUChainedStruct* nextInChain = nullptr;
    WGPUTexture texture = nullptr;
    WGPUSurfaceGetCurrentTextureStatus status = WGPUSurfaceGetCurrentTextureStatus_Error;
};

// ---- Functions ----

extern "C" {

WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor);
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance,
                                      const WGPURequestAdapterOptions* options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
void wgpuInstanceProcessEvents(WGPUInstance instance);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance,
                                      const WGPUSurfaceDescriptor* descriptor);
void wgpuInstanceRelease(WGPUInstance instance);

WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuAdapterRelease(WGPUAdapter adapter);
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo info);

WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits* limits);
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device,
                                              const WGPUShaderModuleDescriptor* descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(
    WGPUDevice device, const WGPUBindGroupLayoutDescriptor* descriptor);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device,
                                        const WGPUBindGroupDescriptor* descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device,
                                                  const WGPUPipelineLayoutDescriptor* descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device,
                                                  const WGPURenderPipelineDescriptor* descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, const WGPUBufferDescriptor* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, const WGPUTextureDescriptor* descriptor);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, const WGPUSamplerDescriptor* descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device,
                                                  const WGPUCommandEncoderDescriptor* descriptor);
void wgpuDeviceDestroy(WGPUDevice device);
void wgpuDeviceRelease(WGPUDevice device);

void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands);
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset,
                          const void* data, size_t size);
void wgpuQueueWriteTexture(WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination,
                           const void* data, size_t dataSize,
                           const WGPUTexelCopyBufferLayout* dataLayout,
                           const WGPUExtent3D* writeSize);
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue,
                                        WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueRelease(WGPUQueue queue);

WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
void* wgpuBufferGetMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
void wgpuBufferUnmap(WGPUBuffer buffer);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
void wgpuBufferDestroy(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);

WGPUTextureView wgpuTextureCreateView(WGPUTexture texture,
                                      const WGPUTextureViewDescriptor* descriptor);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
void wgpuTextureDestroy(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewRelease(WGPUTextureView textureView);
void wgpuSamplerRelease(WGPUSampler sampler);

void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);

WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder commandEncoder,
                                                        const WGPURenderPassDescriptor* descriptor);
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source,
                                          uint64_t sourceOffset, WGPUBuffer destination,
                                          uint64_t destinationOffset, uint64_t size);
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder,
                                           const WGPUTexelCopyTextureInfo* source,
                                           const WGPUTexelCopyBufferInfo* destination,
                                           const WGPUExtent3D* copySize);
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder,
                                           const WGPUCommandBufferDescriptor* descriptor);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder renderPassEncoder,
                                      WGPURenderPipeline pipeline);
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex,
                                       WGPUBindGroup group, size_t dynamicOffsetCount,
                                       const uint32_t* dynamicOffsets);
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder renderPassEncoder, float x, float y,
                                      float width, float height, float minDepth, float maxDepth);
void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder renderPassEncoder, uint32_t x,
                                         uint32_t y, uint32_t width, uint32_t height);
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount,
                               uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t firstInstance);
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder renderPassEncoder, uint32_t indexCount,
                                      uint32_t instanceCount, uint32_t firstIndex,
                                      int32_t baseVertex, uint32_t firstInstance);
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder renderPassEncoder, uint32_t slot,
                                          WGPUBuffer buffer, uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer buffer,
                                         WGPUIndexFormat format, uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder renderPassEncoder);

WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter,
                                      WGPUSurfaceCapabilities* capabilities);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities capabilities);
void wgpuSurfaceConfigure(WGPUSurface surface, const WGPUSurfaceConfiguration* config);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture);
// Returns nothing in this library (later headers return a WGPUStatus).
void wgpuSurfacePresent(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);

}  // extern "C"

// Compile-time proof that the declarations above match the library's ABI.
#include "gpu/webgpu_abi_checks.h"
