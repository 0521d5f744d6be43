#include "gpu/vulkan_probe.h"

#if defined(__linux__)
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#endif

namespace deruruzo::gpu {

#if defined(__linux__)
namespace {

// The few Vulkan 1.0 declarations the question needs (no Vulkan headers are required to build).
using VkResult = std::int32_t;
using VkInstance = struct VkInstanceImpl*;
using VkPhysicalDevice = struct VkPhysicalDeviceImpl*;
constexpr VkResult kVkSuccess = 0;
constexpr VkResult kVkIncomplete = 5;
constexpr std::int32_t kTypeApplicationInfo = 0;
constexpr std::int32_t kTypeInstanceCreateInfo = 1;
constexpr std::uint32_t kApiVersion10 = 1u << 22;

struct VkApplicationInfo {
    std::int32_t sType = kTypeApplicationInfo;
    const void* pNext = nullptr;
    const char* pApplicationName = nullptr;
    std::uint32_t applicationVersion = 0;
    const char* pEngineName = nullptr;
    std::uint32_t engineVersion = 0;
    std::uint32_t apiVersion = kApiVersion10;
};
struct VkInstanceCreateInfo {
    std::int32_t sType = kTypeInstanceCreateInfo;
    const void* pNext = nullptr;
    std::uint32_t flags = 0;
    const VkApplicationInfo* pApplicationInfo = nullptr;
    std::uint32_t enabledLayerCount = 0;
    const char* const* ppEnabledLayerNames = nullptr;
    std::uint32_t enabledExtensionCount = 0;
    const char* const* ppEnabledExtensionNames = nullptr;
};
using PFN_vkVoidFunction = void (*)();
using PFN_vkGetInstanceProcAddr = PFN_vkVoidFunction (*)(VkInstance, const char*);
using PFN_vkCreateInstance = VkResult (*)(const VkInstanceCreateInfo*, const void*, VkInstance*);
using PFN_vkEnumeratePhysicalDevices = VkResult (*)(VkInstance, std::uint32_t*, VkPhysicalDevice*);
using PFN_vkDestroyInstance = void (*)(VkInstance, const void*);

// Where Dawn looks too: beside the program (where the build puts Dawn), then the linker's paths.
void* open_loader() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = program.parent_path() / "libvulkan.so.1";
        if (std::filesystem::exists(beside, error)) {
            if (void* loader = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                return loader;
            }
        }
    }
    return dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
}

bool any_physical_device(void* loader) {
    auto get = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
    if (get == nullptr) {
        return false;
    }
    auto create = reinterpret_cast<PFN_vkCreateInstance>(get(nullptr, "vkCreateInstance"));
    if (create == nullptr) {
        return false;
    }
    const VkApplicationInfo application{.pApplicationName = "deruruzo", .pEngineName = "deruruzo"};
    const VkInstanceCreateInfo info{.pApplicationInfo = &application};
    VkInstance instance = nullptr;
    // Without drivers the loader answers VK_ERROR_INCOMPATIBLE_DRIVER, and says nothing.
    if (create(&info, nullptr, &instance) != kVkSuccess || instance == nullptr) {
        return false;
    }
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        get(instance, "vkEnumeratePhysicalDevices"));
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get(instance, "vkDestroyInstance"));
    std::uint32_t count = 0;
    const VkResult listed = enumerate ? enumerate(instance, &count, nullptr) : -1;
    if (destroy != nullptr) {
        destroy(instance, nullptr);
    }
    return (listed == kVkSuccess || listed == kVkIncomplete) && count > 0;
}

}  // namespace

bool vulkan_device_present() {
    void* loader = open_loader();
    if (loader == nullptr) {
        return false;
    }
    const bool present = any_physical_device(loader);
    // Left loaded when Dawn will load it again anyway: some drivers do not survive unloading.
    if (!present) {
        dlclose(loader);
    }
    return present;
}

#else

bool vulkan_device_present() {
    return true;
}

#endif

}  // namespace deruruzo::gpu
