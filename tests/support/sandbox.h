// Running a built program in a world changed for one test: as an
// unprivileged user, with a file mounted over another in a mount namespace
// of its own, with a /dev of its own, with system calls that fail with a
// chosen error, with standard input from a pipe, and stopped when it runs
// past a deadline.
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
    // A /dev of its own in a mount namespace of its own: a memory file
    // system holding null, full and zero (made anew by root, else the
    // machine's mounted each over a file of its own), and fd, stdin, stdout
    // and stderr as links into /proc/self/fd. A program that writes a
    // device by name can then replace or add nothing in the machine's /dev.
    bool privatedev = false;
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

// What a script run by runinowndev left in its /dev, one line a file with
// its kind as stat's %F names it, sorted: nothing but the devices and links
// it started with.
extern const char* const private_dev_listing;

struct owndevresult {
    sandboxresult sandboxed;
    std::string dev;  // the /dev at the script's end, as private_dev_listing shows it
};

// Runs the shell script `script` with /bin/sh, `program` as its $0, in a
// /dev of its own (sandbox::privatedev), so that the devices it writes by
// name (/dev/null, /dev/full, /dev/stdout) are the private ones. The
// listing is made after the script, which must not end the shell by exec.
owndevresult runinowndev(const std::string& script, const std::string& program, const bytes& input = {},
                         const std::string& cwd = ".");

// Runs `program` with `args` in `cwd`, its standard error a pipe of one
// page that is not read until the program waits to write more than the
// pipe has room for, in the middle of its work if it writes enough remarks;
// then calls `whilewaiting` once, reads the rest, and collects the result.
// A program that ends first has `whilewaiting` called after its end. The
// sanitizer build's leak checker is off in the program: one that gives its
// work up leaves the work's memory to its end.
runresult runwhilewaiting(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, void (*whilewaiting)(void*), void* opaque);

// The user a test runs a command as when root's privileges would hide a
// fault: nobody (65534) when the test runs as root, else the test's own.
uid_t unprivileged_uid();
gid_t unprivileged_gid();
