/*
 * ovtrelon-probe-child: the process in which the probe makes one create
 * request on Linux. It does only what the probe's own program does when
 * started again with --child-of-probe, without the probe's own code, whose
 * start costs more than the request (it needs the probe's libraries all the
 * same, so that a plug-in finds in it what it finds in the probe):
 *
 *     PROBE --child-of-probe CHANNEL --library PATH -- NAME [DIRECTORY]
 *
 * with argv[0] the probe's program. It takes the channel when the token in
 * the environment is the line its parent wrote there, sees that it ends
 * with its parent, loads the manager, makes the request with the trace on
 * standard error, sends the answer ("answer CREATED CODE SIZE", a line end
 * and the description), destroys what was created and exits 0 when the
 * translator was created, 1 when not. Whatever it cannot do itself (another
 * form of arguments, a token that does not match, a parent that has gone, a
 * manager that does not load) it leaves to the probe's program, executed
 * in its place with the same arguments and environment and the token still
 * unread on the channel, so that every message and exit status is the
 * probe's own.
 */
#include "ovtrelonmgr_host.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define OVTRELON_CHILD_TOKEN_VARIABLE "OVTRELON_PROBE_CHILD_TOKEN"

/* The longest token line taken here, its line end included; the probe's
 * tokens are some 40 bytes, and a longer one is left to the probe. */
enum { kMaxTokenLine = 128 };

/* The manager's four functions. */
struct ManagerCalls {
    void* library;
    Session*(OVTRELON_CALL* createSession)(Status*);
    void(OVTRELON_CALL* destroySession)(Session*);
    Trelon*(OVTRELON_CALL* createTrelon)(Session*, const char*, Status*, const char*);
    void(OVTRELON_CALL* destroyTrelon)(Session*, Trelon*);
};

/* The probe's program in this process's place, or, when argv[0] is this
 * program itself (started by hand), the refusal. */
static int handToProbe(char** argv) {
    struct stat probe, self;
    if (stat(argv[0], &probe) == 0 && stat("/proc/self/exe", &self) == 0 &&
        (probe.st_dev != self.st_dev || probe.st_ino != self.st_ino))
        execv(argv[0], argv);
    (void)fputs("ovtrelon-probe-child: only ovtrelon-probe starts this program\n", stderr);
    return 2;
}

/* The channel that number names, when it is a socket whose first line is
 * the token; the line is left on it. -1 otherwise. */
static int tokenChannel(const char* number, const char* token) {
    const size_t length = strlen(token);
    char line[kMaxTokenLine];
    struct stat info;
    struct pollfd ready;
    int fd;
    if (number[0] == '\0' || strspn(number, "0123456789") != strlen(number) || strlen(number) > 9 ||
        length + 1 > sizeof line)
        return -1;
    fd = atoi(number);
    if (fd <= 2 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
    ready.fd = fd;
    ready.events = POLLIN;
    ready.revents = 0;
    /* The parent wrote the line whole before it started this process. */
    if (poll(&ready, 1, 1000) != 1 ||
        recv(fd, line, length + 1, MSG_PEEK | MSG_DONTWAIT) != (ssize_t)(length + 1) ||
        memcmp(line, token, length) != 0 || line[length] != '\n')
        return -1;
    return fd;
}

/* The manager at path (backslashes read as slashes, a name without a slash
 * as a file of the current folder) with its four functions; false, nothing
 * kept loaded, when it is not there. */
static int loadManager(const char* path, struct ManagerCalls* calls) {
    const char* folder = strchr(path, '/') == NULL && strchr(path, '\\') == NULL ? "./" : "";
    const size_t size = strlen(folder) + strlen(path) + 1;
    char* file = malloc(size);
    char* c;
    if (file == NULL) return 0;
    if (snprintf(file, size, "%s%s", folder, path) < 0) {
        free(file);
        return 0;
    }
    for (c = file; *c != '\0'; ++c)
        if (*c == '\\') *c = '/';
    calls->library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    free(file);
    if (calls->library == NULL) return 0;
    *(void**)&calls->createSession = dlsym(calls->library, "ovtrelonmgr_createSession");
    *(void**)&calls->destroySession = dlsym(calls->library, "ovtrelonmgr_destroySession");
    *(void**)&calls->createTrelon = dlsym(calls->library, "ovtrelonmgr_createTrelon");
    *(void**)&calls->destroyTrelon = dlsym(calls->library, "ovtrelonmgr_destroyTrelon");
    if (calls->createSession != NULL && calls->destroySession != NULL &&
        calls->createTrelon != NULL && calls->destroyTrelon != NULL)
        return 1;
    dlclose(calls->library);
    return 0;
}

/* Around each call into the manager: its trace switched to JSON lines on
 * standard error, then the switch as it was. */
static char* traceOn(void) {
    const char* old = getenv(OVTRELON_TRACE_VARIABLE);
    char* kept = old != NULL ? strdup(old) : NULL;
    setenv(OVTRELON_TRACE_VARIABLE, OVTRELON_TRACE_VALUE_JSON, 1);
    (void)fflush(stderr);
    return kept;
}

static void traceOff(char* kept) {
    (void)fflush(stderr);
    if (kept != NULL)
        setenv(OVTRELON_TRACE_VARIABLE, kept, 1);
    else
        unsetenv(OVTRELON_TRACE_VARIABLE);
    free(kept);
}

static void sendAll(int channel, const char* data, size_t size) {
    while (size != 0) {
        const ssize_t count = send(channel, data, size, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        data += count, size -= (size_t)count;
    }
}

int main(int argc, char** argv) {
    struct ManagerCalls calls;
    const struct rlimit noCore = {0, 0};
    const char* token = getenv(OVTRELON_CHILD_TOKEN_VARIABLE);
    char *kept, *ownToken;
    char head[64], line[kMaxTokenLine];
    Status status;
    Session* session = NULL;
    Trelon* translator = NULL;
    int channel, created, headSize;
    size_t descriptionSize;
    if ((argc != 7 && argc != 8) || strcmp(argv[1], "--child-of-probe") != 0 ||
        strcmp(argv[3], "--library") != 0 || strcmp(argv[5], "--") != 0 || token == NULL)
        return handToProbe(argv);
    channel = tokenChannel(argv[2], token);
    /* The signal comes when the parent ends; a parent that ended before
     * this call has left this process to another. */
    if (channel < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != atol(token))
        return handToProbe(argv);
    ownToken = strdup(token);
    if (ownToken == NULL) return handToProbe(argv);
    unsetenv(OVTRELON_CHILD_TOKEN_VARIABLE);
    fcntl(channel, F_SETFD, fcntl(channel, F_GETFD) | FD_CLOEXEC);
    /* In a process group of its own, in the background of the probe's
     * terminal, a plug-in that sets the terminal up or reads from it gets
     * the answer of a process that ignores these signals (a read fails)
     * rather than being stopped. A crash leaves no core file. */
    (void)signal(SIGTTOU, SIG_IGN);
    (void)signal(SIGTTIN, SIG_IGN);
    setrlimit(RLIMIT_CORE, &noCore);
    if (!loadManager(argv[4], &calls)) {
        setenv(OVTRELON_CHILD_TOKEN_VARIABLE, ownToken, 1);
        free(ownToken);
        fcntl(channel, F_SETFD, fcntl(channel, F_GETFD) & ~FD_CLOEXEC);
        return handToProbe(argv);
    }
    /* The token line, read now that nothing is left to the probe. */
    recv(channel, line, strlen(ownToken) + 1, MSG_DONTWAIT);
    free(ownToken);

    ovtrelonhost_initStatus(&status);
    kept = traceOn();
    session = calls.createSession(&status);
    traceOff(kept);
    if (session != NULL) {
        kept = traceOn();
        translator = calls.createTrelon(session, argv[6], &status, argc == 8 ? argv[7] : NULL);
        traceOff(kept);
    }
    created = translator != NULL;
    descriptionSize = status.json != NULL ? strlen(status.json) : 0;
    headSize = snprintf(head, sizeof head, "answer %d %ld %lu\n", created, (long)status.code,
                        (unsigned long)descriptionSize);
    sendAll(channel, head, (size_t)headSize);
    sendAll(channel, status.json, descriptionSize);
    close(channel);
    if (translator != NULL) {
        kept = traceOn();
        calls.destroyTrelon(session, translator);
        traceOff(kept);
    }
    if (session != NULL) {
        kept = traceOn();
        calls.destroySession(session);
        traceOff(kept);
    }
    ovtrelonhost_freeStatus(&status);
    dlclose(calls.library);
    return created ? 0 : 1;
}
