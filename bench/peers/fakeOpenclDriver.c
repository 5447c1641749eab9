/* The smallest OpenCL driver that the OpenCL ICD loader finds through a
 * vendor file and calls: clGetExtensionFunctionAddress hands out
 * clIcdGetPlatformIDsKHR, which answers one platform, and clGetPlatformInfo,
 * which the loader asks for the platform's extensions, version and function
 * suffix before it keeps it; the platform's dispatch table holds the same
 * functions for the calls that the loader passes on. */
#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#include "fakeDrivers.h"

#include <CL/cl_icd.h>
#include <string.h>

#define OVTRELON_DRIVER_EXPORT __attribute__((visibility("default")))

struct _cl_platform_id {
    cl_icd_dispatch* dispatch;
};

static cl_int CL_API_CALL getPlatformInfo(cl_platform_id platform, cl_platform_info name,
                                          size_t size, void* value, size_t* sizeReturned);
static cl_int CL_API_CALL getPlatformIds(cl_uint entries, cl_platform_id* platforms,
                                         cl_uint* count);
static void* CL_API_CALL getExtensionFunctionAddress(const char* name);

static cl_icd_dispatch dispatch = {
    .clGetPlatformIDs = getPlatformIds,
    .clGetPlatformInfo = getPlatformInfo,
    .clGetExtensionFunctionAddress = getExtensionFunctionAddress,
};

static struct _cl_platform_id platform = {&dispatch};

static cl_int CL_API_CALL getPlatformInfo(cl_platform_id which, cl_platform_info name, size_t size,
                                          void* value, size_t* sizeReturned) {
    const char* text;
    size_t length;
    if (which != &platform) return CL_INVALID_PLATFORM;
    switch (name) {
        case CL_PLATFORM_PROFILE:
            text = "FULL_PROFILE";
            break;
        case CL_PLATFORM_VERSION:
            text = "OpenCL 1.2 " OVTRELON_FAKE_OPENCL_PLATFORM;
            break;
        case CL_PLATFORM_NAME:
            text = OVTRELON_FAKE_OPENCL_PLATFORM;
            break;
        case CL_PLATFORM_VENDOR:
            text = OVTRELON_FAKE_OPENCL_PLATFORM;
            break;
        case CL_PLATFORM_EXTENSIONS:
            text = "cl_khr_icd";
            break;
        case CL_PLATFORM_ICD_SUFFIX_KHR:
            text = "PEER";
            break;
        default:
            return CL_INVALID_VALUE;
    }
    length = strlen(text) + 1;
    if (value != NULL) {
        if (size < length) return CL_INVALID_VALUE;
        memcpy(value, text, length);
    }
    if (sizeReturned != NULL) *sizeReturned = length;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL getPlatformIds(cl_uint entries, cl_platform_id* platforms,
                                         cl_uint* count) {
    if (platforms != NULL && entries == 0) return CL_INVALID_VALUE;
    if (platforms == NULL && count == NULL) return CL_INVALID_VALUE;
    if (platforms != NULL) platforms[0] = &platform;
    if (count != NULL) *count = 1;
    return CL_SUCCESS;
}

static void* CL_API_CALL getExtensionFunctionAddress(const char* name) {
    if (strcmp(name, "clIcdGetPlatformIDsKHR") == 0) return (void*)getPlatformIds;
    if (strcmp(name, "clGetPlatformInfo") == 0) return (void*)getPlatformInfo;
    return NULL;
}

/* The loader's own functions of these names would take the driver's calls
 * if the table above named the exported ones: it names the static twins. */
OVTRELON_DRIVER_EXPORT cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint entries,
                                                                 cl_platform_id* platforms,
                                                                 cl_uint* count) {
    return getPlatformIds(entries, platforms, count);
}

OVTRELON_DRIVER_EXPORT void* CL_API_CALL clGetExtensionFunctionAddress(const char* name) {
    return getExtensionFunctionAddress(name);
}
