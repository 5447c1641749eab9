/*
 * Runs the body in a forked child under an alarm, passes its answer back as the exit code and
 * turns the wait status into a text.
 */
#include "childProcess.h"

#ifndef _WIN32

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string outcomeInChild(const std::function<bool()>& body, unsigned seconds) {
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        alarm(seconds);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
        // output would otherwise appear twice.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return "lost the child";
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "checks failed";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return "timed out after " + std::to_string(seconds) + " s";
    }
    return "killed by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : -1);
}

}  // namespace testsupport

#endif
