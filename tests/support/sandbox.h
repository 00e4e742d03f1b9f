// Running a built program in a world changed for one test: as an
// unprivileged user, with a file mounted over another in a mount namespace
// of its own, with system calls that fail with a chosen error, with
// standard input from a pipe, and stopped when it runs past a deadline.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "runtool.h"

struct failingcall {
    long number;  // the system call, such as SYS_fchmod
    int error;    // the errno that it gives instead of running
};

struct sandbox {
    bool unprivileged = false;  // run as unprivileged_uid() and unprivileged_gid()
    std::string bindsource;     // mounted over bindtarget first (needs root)
    std::string bindtarget;
    std::vector<failingcall> failing;
    bool pipedinput = false;    // the input comes through a pipe, not a file
    int deadline_seconds = 60;  // then the program is killed
};

struct sandboxresult {
    runresult run;           // status -1 when it was killed or could not start
    bool timedout;           // killed at the deadline
    std::string impossible;  // why this system can't make the world asked for
};

// Runs `program` with `args` in `cwd` as `how` says. Where the system can't
// make that world (no seccomp filters, no mount namespaces for this user),
// `impossible` says why and the program has not run.
sandboxresult runsandboxed(const sandbox& how, const std::string& program,
                           const std::vector<std::string>& args, const bytes& input = {},
                           const std::string& cwd = ".");

// The user a test runs a command as when root's privileges would hide a
// fault: nobody (65534) when the test runs as root, else the test's own.
uid_t unprivileged_uid();
gid_t unprivileged_gid();
