/* The Vulkan loader's round of the peer benchmark: with VK_DRIVER_FILES
 * naming the fake driver's manifest, every call reads the manifest, loads
 * the driver, asks it for its extensions and unloads it. */
#include "fakeDrivers.h"
#include "peerCases.h"

#include <stdio.h>
#include <string.h>
#include <vulkan/vulkan.h>

int peerVulkanRound(void) {
    VkExtensionProperties properties[16];
    uint32_t count = 16;
    if (vkEnumerateInstanceExtensionProperties(NULL, &count, properties) != VK_SUCCESS) {
        fputs("vulkan: vkEnumerateInstanceExtensionProperties failed\n", stderr);
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(properties[i].extensionName, OVTRELON_FAKE_VULKAN_EXTENSION) == 0) return 0;
    fputs("vulkan: the fake driver's extension is missing\n", stderr);
    return 1;
}
