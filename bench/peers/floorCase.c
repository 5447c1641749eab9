/* The floor of the peer benchmark: what creating and destroying a translator
 * costs when a host does it by hand, each file read as cheaply as the system
 * allows. */
#define _GNU_SOURCE
#include "peerCases.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kPeerPathMax = 4096 };

/* Reads file whole into a new zero-terminated buffer with open, fstat, one
 * read and close; null when it can't. */
static char* readWhole(const char* file) {
    struct stat status;
    char* text = NULL;
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NULL;
    if (fstat(fd, &status) == 0 && (text = malloc((size_t)status.st_size + 1)) != NULL) {
        if (read(fd, text, (size_t)status.st_size) == (ssize_t)status.st_size) {
            text[status.st_size] = '\0';
        } else {
            free(text);
            text = NULL;
        }
    }
    close(fd);
    return text;
}

/* A registry value's text without the white space that ends it. */
static char* readValue(const char* file) {
    char* text = readWhole(file);
    if (text != NULL) {
        size_t length = strlen(text);
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
        text[length] = '\0';
    }
    return text;
}

/* The registration in the first folder of OVTRELON_REGISTRATION_PATH that
 * can open it; null when none can. */
static char* readFromRegistrationPath(const char* name) {
    const char* list = getenv("OVTRELON_REGISTRATION_PATH");
    char path[kPeerPathMax];
    while (list != NULL && *list != '\0') {
        const char* end = strchrnul(list, ':');
        if (end > list) {
            char* text;
            snprintf(path, sizeof path, "%.*s/%s.json", (int)(end - list), list, name);
            if ((text = readWhole(path)) != NULL) return text;
        }
        list = *end == ':' ? end + 1 : end;
    }
    return NULL;
}

int peerFloorRound(const PeerFloor* floor) {
    char path[kPeerPathMax];
    char library[kPeerPathMax];
    char* text = NULL;
    void* module;
    OvtrelonCreateFn create;
    Trelon* translator;
    Status status = {0, 0, NULL, NULL};
    snprintf(library, sizeof library, "%s", floor->library != NULL ? floor->library : "");
    if (floor->kind == kPeerFloorAbsolute) {
        text = readWhole(floor->registration);
    } else if (floor->kind == kPeerFloorRegistryValues) {
        char* shared = readValue(floor->sharedValue);
        char* libDir = readValue(floor->libDirValue);
        if (shared != NULL && libDir != NULL) {
            snprintf(library, sizeof library, "%s/%s/plugin_ok.so", shared, libDir);
            text = readWhole(floor->registration);
        }
        free(shared);
        free(libDir);
    } else if (floor->kind == kPeerFloorDefaultDirectory) {
        char* shared = readValue(floor->sharedValue);
        if (shared != NULL) {
            snprintf(path, sizeof path, "%s/ovtrelon/plugins/%s.json", shared, floor->name);
            text = readWhole(path);
        }
        free(shared);
    } else {
        text = readFromRegistrationPath(floor->name);
    }
    if (text == NULL) {
        fputs("floor: the registration could not be read\n", stderr);
        return 1;
    }
    module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    create = module != NULL ? (OvtrelonCreateFn)dlsym(module, OVTRELON_ENTRY_POINT_NAME) : NULL;
    translator = create != NULL ? create(floor->name, text, &status) : NULL;
    free(text);
    if (translator == NULL) {
        fprintf(stderr, "floor: %s could not be loaded or called\n", library);
        if (module != NULL) dlclose(module);
        return 1;
    }
    translator->release(translator);
    dlclose(module);
    return 0;
}
