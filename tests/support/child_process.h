// Programs under test started as child processes, with a chosen environment
// and their standard streams redirected, and waited for with a time limit.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

// Starts args[0] with the arguments args and exactly the variables in env
// plus PATH, HOME and the sanitizer options (a sanitizer build checks the
// child as it checks the test). Standard input and output are /dev/null;
// standard error goes into stderr_path, created or emptied. Returns the
// process id, or -1 when the program could not be started.
pid_t spawn_child(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& stderr_path);

// Waits at most timeout for the child and kills one that does not end, so
// no test can hang. Returns the wait status, or -1 after such a kill.
int wait_child(pid_t pid, std::chrono::milliseconds timeout);

// The exit status in a wait status, or -1 when the child did not exit by
// itself (killed by a signal, or by wait_child on a timeout).
inline int child_exit_status(int wait_status)
{
    return wait_status != -1 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}
