// Whether a Vulkan device can be reached, asked of the Vulkan loader itself and quietly. Dawn
// prints a warning to standard error whenever its default adapter request finds no Vulkan
// loader or no Vulkan device; asking first lets a machine without Vulkan go straight to the
// OpenGL family without a word. Any thread; costs a Vulkan instance where a loader exists.
#pragma once

namespace deruruzo::gpu {

// False when no Vulkan loader is found (beside the program or where the dynamic linker
// looks) or when it offers no physical device; always true where the default adapter is not
// Vulkan's (macOS).
bool vulkan_device_present();

}  // namespace deruruzo::gpu
