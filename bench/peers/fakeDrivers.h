/* What the fake drivers answer, which the benchmark's programs check so that
 * a loader that found no driver does not pass for a fast one. */
#pragma once

/* The one instance extension that the fake Vulkan driver reports. */
#define OVTRELON_FAKE_VULKAN_EXTENSION "VK_KHR_surface"

/* The name of the fake OpenCL driver's one platform. */
#define OVTRELON_FAKE_OPENCL_PLATFORM "peer bench platform"
