#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

#if defined(__x86_64__)
constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture without a filter here; the child then reports a requested filter as
// impossible.
constexpr unsigned native_arch = 0;
#endif

constexpr uid_t nobody_id = 65534;
constexpr int poll_milliseconds = 5;

uid_t unprivileged_uid() {
    if (getuid() != 0) return getuid();
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : nobody_id;
}

gid_t unprivileged_gid() {
    if (getuid() != 0) return getgid();
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : nobody_id;
}

// A filter that gives each listed call its error and lets the rest run.
static std::vector<sock_filter> seccompfilter(const std::vector<failingcall>& failing) {
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // Call numbers mean different calls on different architectures. A match skips the allow
    // instruction below; a foreign architecture runs into it and is left alone.
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const failingcall& c : failing) {
        // An equal number falls through to the error return, an unequal one jumps over it to the
        // next pair. The number stays loaded throughout, so one load serves the whole list.
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c.number), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K,
                             SECCOMP_RET_ERRNO | (static_cast<unsigned>(c.error) & SECCOMP_RET_DATA)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// In the child: tells the parent what failed ("!" first when it is the
// system that can't do it) and ends.
[[noreturn]] static void setupfailed(int report, const char* what, bool impossible) {
    // Saved first, because the string work below may change errno.
    const int error = errno;
    std::string text = std::string(impossible ? "!" : "") + what + ": " + std::strerror(error);
    if (write(report, text.data(), text.size()) < 0) {
        // Nothing more to tell anyone.
    }
    // _exit skips the exit handlers and the stdio buffers inherited from the test process, whose
    // pending output would otherwise be written twice.
    _exit(127);
}

static bool writewhole(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Enters a mount namespace of its own; a user other than root enters a
// user namespace as well, where the same user may mount.
static bool ownmounts() {
    if (getuid() == 0) return unshare(CLONE_NEWNS) == 0;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writewhole("/proc/self/setgroups", "deny") &&
           writewhole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writewhole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

static const char* const private_devices[] = {"null", "full", "zero"};
constexpr std::size_t private_device_count = sizeof private_devices / sizeof private_devices[0];
static const struct {
    const char* name;
    const char* target;
} private_links[] = {
    {"fd", "/proc/self/fd"},
    {"stdin", "/proc/self/fd/0"},
    {"stdout", "/proc/self/fd/1"},
    {"stderr", "/proc/self/fd/2"},
};

// Covers /dev, in the namespace entered, with a memory file system that
// holds the machine's null, full and zero and the links of a usual /dev.
// Root makes the devices anew, so that a program that replaces one shows
// in the listing; any other user mounts the machine's over files of its own.
static void mountprivatedev(int report) {
    int machine[private_device_count];
    struct stat st[private_device_count];
    for (std::size_t i = 0; i < private_device_count; i++) {
        machine[i] = open((std::string("/dev/") + private_devices[i]).c_str(), O_PATH | O_CLOEXEC);
        if (machine[i] < 0 || fstat(machine[i], &st[i]) != 0) setupfailed(report, private_devices[i], true);
    }
    if (mount("tonexlat-test-dev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0)
        setupfailed(report, "a /dev of its own", true);
    for (std::size_t i = 0; i < private_device_count; i++) {
        const std::string path = std::string("/dev/") + private_devices[i];
        if (mknod(path.c_str(), S_IFCHR | 0666, st[i].st_rdev) == 0 && chmod(path.c_str(), 0666) == 0) {
            close(machine[i]);
            continue;
        }
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made < 0 || close(made) != 0) setupfailed(report, path.c_str(), false);
        const std::string source = "/proc/self/fd/" + std::to_string(machine[i]);
        if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            setupfailed(report, "a device mounted in a /dev of its own", true);
        close(machine[i]);
    }
    for (const auto& l : private_links)
        if (symlink(l.target, (std::string("/dev/") + l.name).c_str()) != 0) setupfailed(report, l.name, false);
}

[[noreturn]] static void child(const sandbox& how, const char* program, char** argv, int input,
                               const std::string& outpath, const std::string& errpath, const char* cwd,
                               sock_fprog* filter, int report) {
    // Close-on-exec: the program gets standard input, output and error alone.
    const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || out < 0 || err < 0) setupfailed(report, "open", false);
    if (dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) setupfailed(report, "dup2", false);
    if (chdir(cwd) != 0) setupfailed(report, "chdir", false);
    if (!how.bindsource.empty() || how.privatedev) {
        if (!ownmounts()) setupfailed(report, "a mount namespace of its own", true);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            setupfailed(report, "private mounts", true);
    }
    if (!how.bindsource.empty() &&
        mount(how.bindsource.c_str(), how.bindtarget.c_str(), nullptr, MS_BIND, nullptr) != 0)
        setupfailed(report, "bind mount", true);
    if (how.privatedev) mountprivatedev(report);
    const bool dropping = how.unprivileged && getuid() == 0;
    if (dropping) {
        if (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid()) != 0 || setuid(unprivileged_uid()) != 0)
            setupfailed(report, "dropping to an unprivileged user", false);
    }
    if (filter) {
        if (native_arch == 0) {
            errno = ENOSYS;
            setupfailed(report, "seccomp filter for this architecture", true);
        }
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter) != 0)
            setupfailed(report, "seccomp filter", true);
    }
    execve(program, argv, environ);
    // A build tree in a directory closed to others, such as a private
    // temporary one, keeps the unprivileged user from the program.
    const bool closed = dropping && errno == EACCES;
    setupfailed(report, closed ? "running the program as an unprivileged user" : "exec", closed);
}

static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for `pid`, killing it at the deadline; -1 when it did not exit.
static int waitdeadline(pid_t pid, int seconds, bool* timedout) {
    // 60 seconds make 12000 polls. The loop runs once more than that, so even a deadline of 0
    // looks at the child once.
    const long polls = seconds * 1000L / poll_milliseconds;
    int wstatus = 0;
    *timedout = true;
    for (long i = 0; i <= polls; i++) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) {
            *timedout = false;
            break;
        }
        const timespec pause{0, poll_milliseconds * 1000000L};
        nanosleep(&pause, nullptr);
    }
    if (*timedout) {
        kill(pid, SIGKILL);
        // Collects the killed child, so that it doesn't stay behind as a zombie.
        waitpid(pid, &wstatus, 0);
    }
    return !*timedout && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// A process that writes `input` into the pipe and ends.
static pid_t feed(int pipewrite, int piperead, const bytes& input) {
    // A pipe holds a limited amount, so a parent writing a large input itself could block before
    // it got to watching the deadline.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // With its own read end open, a write would block on a full pipe instead of failing once the
    // program is gone.
    close(piperead);
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = write(pipewrite, input.data() + done, input.size() - done);
        if (n <= 0) _exit(1);
        done += static_cast<std::size_t>(n);
    }
    _exit(0);
}

sandboxresult runsandboxed(const sandbox& how, const std::string& program,
                           const std::vector<std::string>& args, const bytes& input,
                           const std::string& cwd) {
    sandboxresult result{{-1, "", ""}, false, ""};
    scratchdir io;
    const std::string outpath = io.file("stdout"), errpath = io.file("stderr");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<sock_filter> filter = seccompfilter(how.failing);
    sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};

    int inputfd = -1, pipefds[2] = {-1, -1};
    pid_t feeder = -1;
    if (how.pipedinput) {
        // The write end is not the program's, or it would never see the end.
        EXPECT_EQ(0, pipe2(pipefds, O_CLOEXEC)) << "a pipe for the input";
        inputfd = pipefds[0];
        feeder = feed(pipefds[1], pipefds[0], input);
    } else {
        writebytes(io.file("stdin"), input);
        inputfd = open(io.file("stdin").c_str(), O_RDONLY | O_CLOEXEC);
    }
    int report[2];
    EXPECT_EQ(0, pipe2(report, O_CLOEXEC));
    const pid_t pid = fork();
    if (pid == 0)
        child(how, program.c_str(), argv.data(), inputfd, outpath, errpath, cwd.c_str(),
              how.failing.empty() ? nullptr : &prog, report[1]);
    // While this copy is open the read below can't see an end of file. The feeder was forked
    // before this pipe existed and holds no copy.
    close(report[1]);
    close(inputfd);
    // The parent's copy too would keep the program waiting for more input after the feeder has
    // finished.
    if (pipefds[1] >= 0) close(pipefds[1]);
    char text[512];
    // Waits for the exec or a failure text. One read is enough, since setupfailed sends its text
    // in a single write.
    const ssize_t n = read(report[0], text, sizeof text);
    close(report[0]);
    const int status = waitdeadline(pid, how.deadline_seconds, &result.timedout);
    if (feeder > 0) {
        // The program may end without reading all its input, so the feeder is stopped, not waited
        // out.
        kill(feeder, SIGKILL);
        waitpid(feeder, nullptr, 0);
    }
    if (n > 0) {
        const std::string why(text, static_cast<std::size_t>(n));
        if (why[0] == '!')
            result.impossible = why.substr(1);
        else
            ADD_FAILURE() << "cannot run " << program << ": " << why;
        return result;
    }
    result.run = {status, slurp(outpath), slurp(errpath)};
    return result;
}

const char* const private_dev_listing =
    "character special file /dev/full\n"
    "character special file /dev/null\n"
    "character special file /dev/zero\n"
    "symbolic link /dev/fd\n"
    "symbolic link /dev/stderr\n"
    "symbolic link /dev/stdin\n"
    "symbolic link /dev/stdout\n";

owndevresult runinowndev(const std::string& script, const std::string& program, const bytes& input,
                         const std::string& cwd) {
    scratchdir listing;
    sandbox how;
    how.privatedev = true;
    // The listing is made after the script, whatever its status, which it keeps.
    const std::string wrapped = "{ " + script +
                                "\n}; status=$?; find /dev -mindepth 1 -maxdepth 1 -exec stat -c '%F %n' {} + | "
                                "LC_ALL=C sort >\"$LISTING\"; exit $status";
    owndevresult r{runsandboxed(how, "/usr/bin/env",
                                {"LISTING=" + listing.file("dev"), "/bin/sh", "-c", wrapped, program}, input, cwd),
                   ""};
    std::ifstream in(listing.file("dev"), std::ios::binary);
    r.dev.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

runresult runwhilewaiting(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, void (*whilewaiting)(void*), void* opaque) {
    scratchdir io;
    const std::string outpath = io.file("stdout");
    writebytes(io.file("stdin"), {});
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int err[2];
    EXPECT_EQ(0, pipe2(err, O_CLOEXEC));
    const int pagesize = static_cast<int>(sysconf(_SC_PAGESIZE));
    EXPECT_GT(fcntl(err[0], F_SETPIPE_SZ, pagesize), 0) << "the pipe's size";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(io.file("stdin").c_str(), O_RDONLY);
        const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err[1], 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(126);
        // A command that gives its work up leaves what the work allocated
        // to the end of the process, which the leak checker would report.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(err[1]);
    // A write that does not fit waits whole (up to a page, writes are not
    // split): the pipe holds the same bytes from then on.
    int held = 0, before = 0, same = 0;
    constexpr int waiting_polls = 10;
    for (int polls = 0; polls < 60000 / poll_milliseconds; polls++) {
        if (ioctl(err[0], FIONREAD, &held) != 0) break;
        same = held != 0 && held == before ? same + 1 : 0;
        before = held;
        if (same == waiting_polls) break;
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
            break;
        const timespec pause{0, poll_milliseconds * 1000000L};
        nanosleep(&pause, nullptr);
    }
    whilewaiting(opaque);
    std::string said;
    char buf[1 << 16];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    close(err[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(outpath), said};
}
