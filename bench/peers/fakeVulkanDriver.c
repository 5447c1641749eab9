/* The smallest Vulkan driver that the Vulkan loader finds through a manifest
 * and calls: it negotiates the loader's interface and answers
 * vkEnumerateInstanceExtensionProperties with one extension, whose name the
 * benchmark checks so that it knows the driver was called. */
#include "fakeDrivers.h"

#include <string.h>
#include <vulkan/vulkan.h>

#define OVTRELON_DRIVER_EXPORT __attribute__((visibility("default")))

static VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(
    const char* layerName, uint32_t* count, VkExtensionProperties* properties) {
    if (layerName != NULL) return VK_ERROR_LAYER_NOT_PRESENT;
    if (properties == NULL) {
        *count = 1;
        return VK_SUCCESS;
    }
    if (*count < 1) return VK_INCOMPLETE;
    memset(&properties[0], 0, sizeof properties[0]);
    strcpy(properties[0].extensionName, OVTRELON_FAKE_VULKAN_EXTENSION);
    properties[0].specVersion = 1;
    *count = 1;
    return VK_SUCCESS;
}

/* The loader takes a driver only when it hands out vkCreateInstance; the
 * benchmark never creates an instance. */
static VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator,
                                                     VkInstance* instance) {
    (void)info;
    (void)allocator;
    (void)instance;
    return VK_ERROR_INITIALIZATION_FAILED;
}

/* Interface version 5: the driver exports the two functions below and no
 * other Vulkan symbol. */
OVTRELON_DRIVER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* supportedVersion) {
    if (*supportedVersion > 5) *supportedVersion = 5;
    return VK_SUCCESS;
}

OVTRELON_DRIVER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetInstanceProcAddr(VkInstance instance, const char* name) {
    (void)instance;
    if (strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
        return (PFN_vkVoidFunction)enumerateInstanceExtensionProperties;
    if (strcmp(name, "vkCreateInstance") == 0) return (PFN_vkVoidFunction)createInstance;
    return NULL;
}
