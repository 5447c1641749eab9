/* The whole-process contenders of the peer benchmark, one program each,
 * built from this file with one of the definitions below:
 *   OVTRELON_PEER_EMPTY    returns at once;
 *   OVTRELON_PEER_LINKED   links the manager's shared library and returns;
 *   OVTRELON_PEER_MANAGER  ROUNDS NAME [DIRECTORY]: creates and destroys the
 *                          translator NAME through the manager ROUNDS times;
 *   OVTRELON_PEER_FLOOR    ROUNDS KIND NAME FILE...: the same by hand, KIND
 *                          and the files as peerFloorArguments takes them;
 *   OVTRELON_PEER_VULKAN   ROUNDS: asks the Vulkan loader ROUNDS times;
 *   OVTRELON_PEER_OPENCL   asks the OpenCL ICD loader once.
 * Exit status 0 only when every round succeeded, 2 for bad arguments. */
#include "peerCases.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(OVTRELON_PEER_FLOOR)
/* KIND NAME and the files of that kind: absolute REGISTRATION LIBRARY,
 * registry REGISTRATION SHARED_VALUE LIBDIR_VALUE, default SHARED_VALUE
 * LIBRARY, path LIBRARY. */
static int peerFloorArguments(int count, char** arguments, PeerFloor* floor) {
    memset(floor, 0, sizeof *floor);
    if (count < 3) return 0;
    floor->name = arguments[1];
    if (strcmp(arguments[0], "absolute") == 0 && count == 4) {
        floor->kind = kPeerFloorAbsolute;
        floor->registration = arguments[2];
        floor->library = arguments[3];
    } else if (strcmp(arguments[0], "registry") == 0 && count == 5) {
        floor->kind = kPeerFloorRegistryValues;
        floor->registration = arguments[2];
        floor->sharedValue = arguments[3];
        floor->libDirValue = arguments[4];
    } else if (strcmp(arguments[0], "default") == 0 && count == 4) {
        floor->kind = kPeerFloorDefaultDirectory;
        floor->sharedValue = arguments[2];
        floor->library = arguments[3];
    } else if (strcmp(arguments[0], "path") == 0 && count == 3) {
        floor->kind = kPeerFloorRegistrationPath;
        floor->library = arguments[2];
    } else {
        return 0;
    }
    return 1;
}
#endif

int main(int argc, char** argv) {
#if defined(OVTRELON_PEER_EMPTY)
    (void)argc;
    (void)argv;
    return 0;
#elif defined(OVTRELON_PEER_LINKED)
    /* The address keeps the library among the program's needed ones. */
    Session* (*volatile create)(Status*) = ovtrelonmgr_createSession;
    (void)argc;
    (void)argv;
    return create == NULL;
#else
    const long rounds = argc > 1 ? strtol(argv[1], NULL, 10) : 1;
    long round;
#if defined(OVTRELON_PEER_MANAGER)
    Status status = {0, 0, NULL, NULL};
    Session* session;
    if (argc < 3 || argc > 4 || rounds < 1) return 2;
    session = ovtrelonmgr_createSession(&status);
    if (session == NULL) return 1;
    for (round = 0; round < rounds; ++round)
        if (peerManagerRound(session, argv[2], argc > 3 ? argv[3] : NULL) != 0) return 1;
    ovtrelonmgr_destroySession(session);
#elif defined(OVTRELON_PEER_FLOOR)
    PeerFloor floor;
    if (rounds < 1 || !peerFloorArguments(argc - 2, argv + 2, &floor)) return 2;
    for (round = 0; round < rounds; ++round)
        if (peerFloorRound(&floor) != 0) return 1;
#elif defined(OVTRELON_PEER_VULKAN)
    if (rounds < 1) return 2;
    for (round = 0; round < rounds; ++round)
        if (peerVulkanRound() != 0) return 1;
#elif defined(OVTRELON_PEER_OPENCL)
    /* The loader finds its drivers once per process. */
    if (rounds != 1) return 2;
    for (round = 0; round < rounds; ++round)
        if (peerOpenclRound() != 0) return 1;
#else
#error "peerProcess.c is built with one of the OVTRELON_PEER_ definitions"
#endif
    return 0;
#endif
}
