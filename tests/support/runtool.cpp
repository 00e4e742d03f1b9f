#include "runtool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

// In one read: a command's remarks can be megabytes, too many for a byte
// at a time in an unoptimised build.
static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= 0) return "";
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    return text;
}

runresult runtool(const std::string& program, const std::vector<std::string>& args,
                  const bytes& input, const std::string& cwd) {
    scratchdir io;
    const std::string inpath = io.file("stdin"), outpath = io.file("stdout"),
                      errpath = io.file("stderr");
    writebytes(inpath, input);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inpath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // posix_spawn has no portable chdir action, so switch around the call.
    const auto here = std::filesystem::current_path();
    // The current directory belongs to the whole process, so no other thread may depend on it
    // until it is restored below.
    std::filesystem::current_path(cwd);
    // Resolved against the old directory, since a relative program path would otherwise be looked
    // up in cwd. argv[0] still shows the path as given.
    const std::string absprogram = std::filesystem::absolute(here / program).string();
    argv[0] = const_cast<char*>(program.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, std::filesystem::path(program).is_absolute() ? program.c_str()
                                                                             : absprogram.c_str(),
                         &fa, nullptr, argv.data(), environ);
    std::filesystem::current_path(here);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(0, rc) << "cannot start " << program;
    // A failed spawn leaves no valid pid to wait for.
    if (rc != 0) return {-1, "", ""};

    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(outpath), slurp(errpath)};
}

std::string toolpath(const std::string& name) {
    std::string path = TONEXLAT_BIN;
    const std::string self = "tonexlat";
    // Replaces the last occurrence, so a directory of the same name earlier in the path stays as
    // it is.
    path.replace(path.rfind(self), self.size(), name);
    return path;
}

runresult tonexlat(const std::vector<std::string>& args, const bytes& input,
                   const std::string& cwd) {
    return runtool(TONEXLAT_BIN, args, input, cwd);
}

scratchdir::scratchdir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tonexlat-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so templ then holds the real name.
    char* made = mkdtemp(templ.data());
    EXPECT_NE(nullptr, made) << "cannot make a scratch directory";
    path = templ;
}

scratchdir::~scratchdir() {
    // With an error code given, remove_all doesn't throw on file system errors, which would end
    // the program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
