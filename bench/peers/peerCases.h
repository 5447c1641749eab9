/* One round of each contender of the peer benchmark: the manager creating
 * and destroying one translator, the same work done directly (the floor),
 * and the Vulkan and the OpenCL ICD loaders finding, loading and calling one
 * fake driver from its manifest. The whole-process programs (peerProcess.c)
 * and the in-process benchmark (peer_bench.cpp) run the same rounds. Each
 * returns 0 on success and otherwise prints why to standard error and
 * returns 1. */
#pragma once

#include "ovtrelonmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the floor's registration comes from: the four ways the manager
 * finds one. */
typedef enum PeerFloorKind {
    kPeerFloorAbsolute,         /* a given file; the library by its path */
    kPeerFloorRegistryValues,   /* a given file; the library's folder from two values */
    kPeerFloorDefaultDirectory, /* the shared directory's value names the folder */
    kPeerFloorRegistrationPath  /* the folders of OVTRELON_REGISTRATION_PATH */
} PeerFloorKind;

typedef struct PeerFloor {
    PeerFloorKind kind;
    const char* name;         /* the translator's name */
    const char* registration; /* the registration file (absolute, registry values) */
    const char* library;      /* the library (absolute, default directory, registration path) */
    const char* sharedValue;  /* the file of the value OVSHAREDDIR (registry values, default) */
    const char* libDirValue;  /* the file of the value libDir (registry values) */
} PeerFloor;

/* The floor: read the registration file (open, fstat, one read, close),
 * and the registry values its kind needs in the same way, load the library,
 * resolve the entry point, call it, release the translator, unload. */
int peerFloorRound(const PeerFloor* floor);

/* ovtrelonmgr_createTrelon of name in directory (null: the manager's own
 * search), then ovtrelonmgr_destroyTrelon. */
int peerManagerRound(Session* session, const char* name, const char* directory);

/* vkEnumerateInstanceExtensionProperties, which must report the fake
 * driver's extension. */
int peerVulkanRound(void);

/* clGetPlatformIDs, which must report the fake driver's one platform. */
int peerOpenclRound(void);

#ifdef __cplusplus
}
#endif
