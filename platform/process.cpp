// Child processes: a command line run through /bin/sh, waited for while the
// caller keeps its window alive.
#include "backend.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

int platform_run_command(const char* command_line, void (*pump)(void* user), void* user) {
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command_line), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (done < 0 && errno != EINTR) return -1;
        if (pump) pump(user);
        real_sleep_ms(1);  // the child runs in real time, whatever the clock
    }
}
