/* The OpenCL ICD loader's round of the peer benchmark: with OCL_ICD_VENDORS
 * naming a folder that holds the fake driver's vendor file, the first call
 * of a process lists the folder, reads the file, loads the driver and asks
 * it for its platforms. */
#define CL_TARGET_OPENCL_VERSION 120
#include "fakeDrivers.h"
#include "peerCases.h"

#include <CL/cl.h>
#include <stdio.h>
#include <string.h>

int peerOpenclRound(void) {
    cl_platform_id platform;
    cl_uint count = 0;
    char name[64] = "";
    if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count != 1) {
        fputs("opencl: clGetPlatformIDs failed\n", stderr);
        return 1;
    }
    if (clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name, name, NULL) != CL_SUCCESS ||
        strcmp(name, OVTRELON_FAKE_OPENCL_PLATFORM) != 0) {
        fputs("opencl: the platform is not the fake driver's\n", stderr);
        return 1;
    }
    return 0;
}
