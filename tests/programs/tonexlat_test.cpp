// The tonexlat command line, run as a user would run it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "midibytes.h"
#include "muscheck.h"
#include "runtool.h"
#include "sandbox.h"

namespace fs = std::filesystem;

// A sanitizer's shadow memory does not fit under a small address-space
// limit. GCC names the sanitizer with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; Clang 14 only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

// A program change, a note and the end of the track: converts without remarks.
static const bytes song = smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                            endoftrack()})});
static const bytes songmus = {0x4D, 0x55, 0x53, 0x1A, 0x0A, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x40, 0x00, 0x05, 0x90, 0xBC,
                              0x64, 0x46, 0x00, 0x3C, 0x60};

// Runs tonexlat through /bin/sh after the shell commands in `setup` (a
// ulimit, a umask); `args` are shell words.
static runresult shelltonexlat(const std::string& setup, const std::string& args,
                               const std::string& cwd) {
    return runtool("/bin/sh", {"-c", setup + "exec " + TONEXLAT_BIN + " " + args}, {}, cwd);
}

// The names in a directory, sorted: temporary files show up here.
static std::vector<std::string> listdir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// About 12 KB of MUS without a remark: a note and its release a tick apart, 2000 times.
static bytes longsong() {
    bytes body = ev(0, {0xC0, 5});
    for (int i = 0; i < 2000; i++) {
        const bytes pair = cat({ev(1, {0x90, 60, 100}), ev(1, {0x80, 60, 0})});
        body.insert(body.end(), pair.begin(), pair.end());
    }
    return smf(0, 70, {cat({body, endoftrack()})});
}

static int modeof(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return static_cast<int>(st.st_mode & 07777);
}

TEST(CommandLine, ExpectedOutputIsAWellFormedMusFile) {
    EXPECT_EQ("", muscheck(songmus.data(), songmus.size()));
}

TEST(CommandLine, WrongArgumentCountPrintsUsage) {
    for (const auto& args : {std::vector<std::string>{}, {"a", "b", "c"}}) {
        runresult r = tonexlat(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("usage: tonexlat infile [outfile]\n", r.err);
        EXPECT_EQ("", r.out);
    }
}

TEST(CommandLine, HelpAndVersionAreOptionsOnlyAsTheSoleArgument) {
    runresult help = tonexlat({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("usage: tonexlat infile [outfile]\n")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("--version")) << help.out;
    EXPECT_EQ("", help.err);
    runresult version = tonexlat({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("tonexlat [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    EXPECT_EQ("", version.err);
    // With an output name, "--help" is the input file ./--help.
    scratchdir d;
    writebytes(d.file("--help"), song);
    runresult named = tonexlat({"--help", "out.mus"}, {}, d.path);
    EXPECT_EQ(0, named.status) << named.err;
    EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
}

TEST(CommandLine, ConvertsAFileToTheNamedOutput) {
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    runresult r = tonexlat({"in.mid", "out.mus"}, {}, d.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
}

TEST(CommandLine, DerivesTheOutputNameFromTheInputName) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"song.mid", "song.mus"}, {"SONG.MID", "SONG.mus"}, {"song.midi", "song.midi.mus"},
                 {"song", "song.mus"},     {"a.b.c", "a.mus"},       {"abc", "abc.mus"},
                 {".mid", ".mus"},         {"x.y/tune", "x.y/tune.mus"}};
    for (const auto& c : cases) {
        scratchdir d;
        fs::create_directories(d.file("x.y"));
        writebytes(d.file(c.in), song);
        runresult r = tonexlat({c.in}, {}, d.path);
        EXPECT_EQ(0, r.status) << c.in << ": " << r.err;
        EXPECT_TRUE(fs::exists(d.file(c.out))) << c.in << " should give " << c.out;
        EXPECT_EQ(songmus, readbytes(d.file(c.out))) << c.in;
    }
}

TEST(CommandLine, DashReadsStandardInputAndWritesStandardOutput) {
    scratchdir d;
    runresult both = tonexlat({"-", "-"}, song, d.path);
    EXPECT_EQ(0, both.status);
    EXPECT_EQ("", both.err);
    EXPECT_EQ(std::string(songmus.begin(), songmus.end()), both.out);

    // A lone "-" reads standard input and writes "-.mus".
    runresult named = tonexlat({"-"}, song, d.path);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(songmus, readbytes(d.file("-.mus")));
}

TEST(CommandLine, InputOfEverySizeFromAFileOrAPipe) {
    // Bytes after the last track are ignored, so padding changes nothing.
    // A pipe gives its bytes in pieces of up to 64 KiB; the input buffer
    // starts that large and doubles; a regular file is read in one piece,
    // or from 1 MiB on mapped.
    for (std::size_t size : {511u, 512u, 513u, 4096u, 65535u, 65536u, 65537u, 70000u, 131073u,
                             (1u << 20) - 1, 1u << 20, (1u << 20) + 1}) {
        bytes padded = song;
        padded.resize(size, 0xAA);
        scratchdir d;
        writebytes(d.file("in.mid"), padded);
        const runresult named = tonexlat({"in.mid", "-"}, {}, d.path);
        EXPECT_EQ(0, named.status) << size;
        EXPECT_EQ(std::string(songmus.begin(), songmus.end()), named.out) << size;

        sandbox piped;
        piped.pipedinput = true;
        piped.deadline_seconds = 30;
        const sandboxresult p = runsandboxed(piped, TONEXLAT_BIN, {"-", "-"}, padded);
        EXPECT_FALSE(p.timedout) << size << " bytes through a pipe: still reading after 30 s";
        EXPECT_EQ(0, p.run.status) << size << ": " << p.run.err;
        EXPECT_EQ(std::string(songmus.begin(), songmus.end()), p.run.out) << size;
    }
}

TEST(CommandLine, ASongWhoseTrackPasses64And128KiBIsReadWholeFromAPipe) {
    // Three texts of 50,000 bytes, each followed by a note's event, so that
    // the track's events stand before, across and after 64 KiB and 128 KiB:
    // an input cut anywhere fails, and one that lost or repeated a piece
    // converts to other bytes.
    const bytes text = meta(0, 0x01, bytes(50000, 't'));
    const bytes track = cat({ev(0, {0xC0, 5}), text, ev(0, {0x90, 60, 100}), text, ev(96, {0x80, 60, 0}), text,
                             ev(0, {0x90, 62, 100}), ev(96, {0x80, 62, 0}), endoftrack()});
    const bytes file = smf(0, 96, {track});
    ASSERT_GT(file.size(), 150000u);
    // Instrument 5; the score: instrument 5, key 60 at volume 100 and a
    // delay of 70, its release, key 62 at the same volume and a delay of
    // 70, its release, the score end.
    const bytes expected = {0x4D, 0x55, 0x53, 0x1A, 15, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 0,
                            0x40, 0x00, 0x05, 0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x90, 0x3E, 0x46, 0x00, 0x3E, 0x60};
    const std::string remarks = "unneeded meta event stripped\nunneeded meta event stripped\n"
                                "unneeded meta event stripped\n";
    scratchdir d;
    writebytes(d.file("in.mid"), file);
    const runresult named = tonexlat({"in.mid", "-"}, {}, d.path);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(remarks, named.err);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), named.out);
    sandbox piped;
    piped.pipedinput = true;
    piped.deadline_seconds = 30;
    const sandboxresult p = runsandboxed(piped, TONEXLAT_BIN, {"-", "-"}, file);
    EXPECT_FALSE(p.timedout) << "still reading after 30 s";
    EXPECT_EQ(0, p.run.status);
    EXPECT_EQ(remarks, p.run.err);
    EXPECT_EQ(named.out, p.run.out);
}

struct cutshort {
    std::string path;
    off_t length;
};

static void cutfile(void* opaque) {
    const auto* c = static_cast<const cutshort*>(opaque);
    EXPECT_EQ(0, truncate(c->path.c_str(), c->length)) << c->path;
}

// Every line of `err` but the last is `remark`, and the last is `last`.
static bool remarksthen(const std::string& err, const std::string& remark, const std::string& last) {
    if (!err.ends_with(last)) return false;
    for (std::size_t at = 0; at < err.size() - last.size(); at += remark.size())
        if (err.compare(at, remark.size(), remark) != 0) return false;
    return (err.size() - last.size()) % remark.size() == 0;
}

TEST(CommandLine, AMappedInputThatShrinksWhileItIsConvertedIsAFailedLoadAndWritesNothing) {
    // 20,000 note aftertouch events in running status, each a remark, then
    // a text of 1 MiB and a note: a file of more than 1 MiB, which the
    // command maps. Another program cuts it to 4 KiB while the command
    // waits to write its first remarks, early in the conversion.
    bytes track = cat({ev(0, {0xC0, 5}), ev(0, {0xA0, 60, 64})});
    for (int i = 1; i < 20000; i++) track.insert(track.end(), {0x00, 60, 64});
    const bytes file = smf(0, 96, {cat({track, meta(0, 0x01, bytes(1u << 20, 't')), ev(0, {0x90, 60, 100}),
                                        ev(96, {0x80, 60, 0}), endoftrack()})});
    for (const char* out : {"out.mus", "-"}) {
        scratchdir d;
        writebytes(d.file("in.mid"), file);
        cutshort cut{d.file("in.mid"), 4096};
        const runresult r = runwhilewaiting(TONEXLAT_BIN, {"in.mid", out}, d.path, cutfile, &cut);
        EXPECT_EQ(1, r.status) << out;
        EXPECT_TRUE(remarksthen(r.err, "note aftertouch event lost\n", "failed to load in.mid\n"))
            << out << ": " << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
        EXPECT_EQ("", r.out) << out;
        EXPECT_EQ((std::vector<std::string>{"in.mid"}), listdir(d.path)) << out;
    }
}

TEST(CommandLine, UnreadableInputFails) {
    scratchdir d;
    fs::create_directories(d.file("adir"));
    for (const char* name : {"missing.mid", "adir"}) {
        runresult r = tonexlat({name, "out.mus"}, {}, d.path);
        EXPECT_EQ(1, r.status) << name;
        EXPECT_EQ(std::string("failed to load ") + name + "\n", r.err);
        EXPECT_FALSE(fs::exists(d.file("out.mus"))) << name;
    }
}

TEST(CommandLine, FileNamesInMessagesCantActOnTheTerminal) {
    // One message, one line: a name's control bytes and overrides escaped,
    // its other bytes as they are.
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    const std::string name = "a\x1b]0;x\x07\nb\xe2\x80\xae\\\xe9";
    const std::string shown = "a\\u001b]0;x\\u0007\\u000ab\\u202e\\\xe9";
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{name + ".mid", "out.mus"}, "failed to load " + shown + ".mid\n"},
        {{"in.mid", name + "/out.mus"}, "failed to write to " + shown + "/out.mus\n"},
    };
    for (const auto& c : cases) {
        const runresult r = tonexlat(c.args, {}, d.path);
        EXPECT_EQ(1, r.status) << c.err;
        EXPECT_EQ(c.err, r.err);
    }
    const runresult check = runtool(toolpath("tonexlat-check"), {"--\x1b[2J"});
    EXPECT_EQ(2, check.status);
    EXPECT_EQ(0u, check.err.rfind("tonexlat-check: unknown option --\\u001b[2J\nusage: ", 0)) << check.err;
}

TEST(CommandLine, ParseFailureCreatesNoOutput) {
    scratchdir d;
    writebytes(d.file("empty.mid"), {});
    runresult r = tonexlat({"empty.mid"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("parsemidi: unexpected end of stream\nsome failure in parsemidi\n", r.err);
    EXPECT_FALSE(fs::exists(d.file("empty.mus")));
}

TEST(CommandLine, ConversionFailureLeavesTheOutputAlone) {
    // A format-2 file parses, but the converter refuses it.
    const bytes format2 = smf(2, 96, {endoftrack()});
    const bytes old = {'o', 'l', 'd'};
    scratchdir d;
    writebytes(d.file("seq.mid"), format2);
    writebytes(d.file("kept.mus"), old);

    runresult created = tonexlat({"seq.mid"}, {}, d.path);
    EXPECT_EQ(1, created.status);
    EXPECT_EQ("convert_midi: can't render mode 2\n", created.err);
    EXPECT_FALSE(fs::exists(d.file("seq.mus")));

    runresult existing = tonexlat({"seq.mid", "kept.mus"}, {}, d.path);
    EXPECT_EQ(1, existing.status);
    EXPECT_EQ(old, readbytes(d.file("kept.mus")));

    runresult piped = tonexlat({"-", "-"}, format2, d.path);
    EXPECT_EQ(1, piped.status);
    EXPECT_EQ("", piped.out);
}

TEST(CommandLine, UnopenableOutputIsReportedAfterTheRemarks) {
    scratchdir d;
    writebytes(d.file("in.mid"), smf(0, 96, {cat({meta(0, 0x03, {'x'}), endoftrack()})}));
    runresult r = tonexlat({"in.mid", "no/such/dir/out.mus"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("unneeded meta event stripped\nfailed to write to no/such/dir/out.mus\n", r.err);
}

TEST(CommandLine, WriteErrorsAreReported) {
    // A full device, named and as standard output, in a /dev of the
    // command's own; and standard output on a file past a file-size limit
    // (one block: 512 bytes in dash, 1 KiB in bash).
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    writebytes(d.file("big.mid"), longsong());
    const struct {
        const char* script;
        const char* err;
    } cases[] = {
        {"\"$0\" in.mid /dev/full", "failed to write to /dev/full\n"},
        {"\"$0\" big.mid - >/dev/full", "failed to write to -\n"},
    };
    for (const auto& c : cases) {
        const owndevresult r = runinowndev(c.script, TONEXLAT_BIN, {}, d.path);
        if (!r.sandboxed.impossible.empty()) GTEST_SKIP() << r.sandboxed.impossible;
        EXPECT_EQ(1, r.sandboxed.run.status) << c.script;
        EXPECT_EQ(c.err, r.sandboxed.run.err) << c.script;
        EXPECT_EQ(private_dev_listing, r.dev) << c.script;
    }
    const runresult limited = shelltonexlat("ulimit -f 1; ", "big.mid - >out.txt", d.path);
    EXPECT_EQ(1, limited.status);
    EXPECT_EQ("failed to write to -\n", limited.err);
    EXPECT_EQ((std::vector<std::string>{"big.mid", "in.mid", "out.txt"}), listdir(d.path));
}

TEST(CommandLine, RefusesToOverwriteItsInput) {
    // A MIDI file that happens to be named song.mus, and two more names
    // (hard links) for the same file; read by name or on standard input.
    scratchdir d;
    writebytes(d.file("song.mus"), song);
    fs::create_hard_link(d.file("song.mus"), d.file("alias.mid"));
    fs::create_hard_link(d.file("song.mus"), d.file("alias.mus"));
    fs::create_hard_link(d.file("song.mus"), d.file("-.mus"));
    fs::create_symlink("song.mus", d.file("link.mus"));
    struct {
        const char* args;  // shell words
        const char* err;
    } cases[] = {
        {"song.mus", "refusing to overwrite input file song.mus\n"},
        {"song.mus ./song.mus", "refusing to overwrite input file ./song.mus\n"},
        {"alias.mid", "refusing to overwrite input file alias.mus\n"},
        {"song.mus link.mus", "refusing to overwrite input file link.mus\n"},
        {"- song.mus < song.mus", "refusing to overwrite input file song.mus\n"},
        {"- alias.mus < song.mus", "refusing to overwrite input file alias.mus\n"},
        {"- link.mus < alias.mid", "refusing to overwrite input file link.mus\n"},
        {"- < song.mus", "refusing to overwrite input file -.mus\n"},
    };
    for (const auto& c : cases) {
        runresult r = shelltonexlat("", c.args, d.path);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_EQ(c.err, r.err) << c.args;
        EXPECT_EQ(song, readbytes(d.file("song.mus"))) << c.args;
    }
    EXPECT_TRUE(fs::is_symlink(d.file("link.mus")));
    EXPECT_EQ(4u, fs::hard_link_count(d.file("song.mus")));
}

TEST(CommandLine, HugePayloadLengthDoesNotExhaustMemory) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a small address-space limit";
#endif
    // A 29-byte file whose sysex claims 256 MiB; 64 MiB of address space must do.
    scratchdir d;
    writebytes(d.file("big.mid"), smf(0, 96, {{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}}));
    runresult r = runtool("/bin/sh", {"-c", std::string("ulimit -v 65536 && exec ") + TONEXLAT_BIN + " big.mid"},
                          {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("parsemidi: unexpected end of stream\nsome failure in parsemidi\n", r.err);
}

TEST(CommandLine, FailedWriteLeavesTheOldOutputAndNoTemporaryFile) {
    // "ulimit -f 4" is 2 KiB in dash's blocks of 512 bytes, 4 KiB in bash's
    // of 1024: either way the write stops midway.
    const bytes big = longsong();
    ASSERT_GT(tonexlat({"-", "-"}, big).out.size(), 2u * 4096);
    const bytes old = {'o', 'l', 'd'};
    struct {
        const char* what;
        const char* setup;
        const char* out;
    } cases[] = {
        {"file-size limit", "ulimit -f 4; ", "out.mus"},
        {"file-size limit through a symbolic link", "ulimit -f 4; ", "link.mus"},
        {"missing directory", "", "nodir/out.mus"},
        {"output is a directory", "", "adir"},
        {"symbolic link loop", "", "loop.mus"},
    };
    for (const auto& c : cases) {
        scratchdir d;
        writebytes(d.file("in.mid"), big);
        writebytes(d.file("out.mus"), old);
        fs::create_symlink("out.mus", d.file("link.mus"));
        fs::create_symlink("loop.mus", d.file("loop.mus"));
        fs::create_directory(d.file("adir"));
        runresult r = shelltonexlat(c.setup, std::string("in.mid ") + c.out, d.path);
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ(std::string("failed to write to ") + c.out + "\n", r.err) << c.what;
        EXPECT_EQ(old, readbytes(d.file("out.mus"))) << c.what;
        EXPECT_EQ((std::vector<std::string>{"adir", "in.mid", "link.mus", "loop.mus", "out.mus"}),
                  listdir(d.path))
            << c.what;
        EXPECT_TRUE(listdir(d.file("adir")).empty()) << c.what;
    }
}

TEST(CommandLine, ReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    struct {
        int oldmode;  // -1: no file before
        const char* umask;
        int mode;
    } cases[] = {
        {-1, "022", 0644}, {-1, "077", 0600}, {0640, "022", 0640}, {0604, "077", 0604}, {0755, "000", 0755},
    };
    for (const auto& c : cases) {
        scratchdir d;
        writebytes(d.file("in.mid"), song);
        if (c.oldmode >= 0) {
            writebytes(d.file("out.mus"), {'o', 'l', 'd'});
            ASSERT_EQ(0, chmod(d.file("out.mus").c_str(), static_cast<mode_t>(c.oldmode)));
        }
        runresult r = shelltonexlat(std::string("umask ") + c.umask + "; ", "in.mid out.mus", d.path);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
        EXPECT_EQ(c.mode, modeof(d.file("out.mus")))
            << std::oct << "old " << c.oldmode << ", umask " << c.umask;
        EXPECT_EQ((std::vector<std::string>{"in.mid", "out.mus"}), listdir(d.path));
    }
}

TEST(CommandLine, SymbolicLinksStayLinksAndOtherHardLinksKeepTheOldFile) {
    // Relative links resolve from their own directories: link.mus -> sub/hop
    // -> ../real/target.mus. A link to nothing gets its target created.
    const bytes old = {'o', 'l', 'd'};
    scratchdir d;
    fs::create_directory(d.file("sub"));
    fs::create_directory(d.file("real"));
    writebytes(d.file("in.mid"), song);
    writebytes(d.file("real/target.mus"), old);
    fs::create_symlink("sub/hop", d.file("link.mus"));
    fs::create_symlink("../real/target.mus", d.file("sub/hop"));
    fs::create_symlink("real/new.mus", d.file("dangling.mus"));
    writebytes(d.file("out.mus"), old);
    fs::create_hard_link(d.file("out.mus"), d.file("other.mus"));
    for (const char* out : {"link.mus", "dangling.mus", "out.mus"}) {
        runresult r = tonexlat({"in.mid", out}, {}, d.path);
        EXPECT_EQ(0, r.status) << out << ": " << r.err;
    }
    EXPECT_EQ("sub/hop", fs::read_symlink(d.file("link.mus")).string());
    EXPECT_EQ("../real/target.mus", fs::read_symlink(d.file("sub/hop")).string());
    EXPECT_EQ("real/new.mus", fs::read_symlink(d.file("dangling.mus")).string());
    EXPECT_EQ(songmus, readbytes(d.file("real/target.mus")));
    EXPECT_EQ(songmus, readbytes(d.file("real/new.mus")));
    EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
    EXPECT_EQ(old, readbytes(d.file("other.mus")));
    EXPECT_EQ((std::vector<std::string>{"dangling.mus", "in.mid", "link.mus", "other.mus", "out.mus",
                                        "real", "sub"}),
              listdir(d.path));
    EXPECT_EQ((std::vector<std::string>{"hop"}), listdir(d.file("sub")));
    EXPECT_EQ((std::vector<std::string>{"new.mus", "target.mus"}), listdir(d.file("real")));
}

TEST(CommandLine, DevicesAreWrittenInPlace) {
    // In a /dev of the command's own: a device that it replaced, or a
    // temporary file that it left beside one, would show in the listing.
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    fs::create_symlink("/dev/null", d.file("null.mus"));
    for (const char* out : {"/dev/null", "null.mus"}) {
        const owndevresult r = runinowndev(std::string("\"$0\" in.mid ") + out, TONEXLAT_BIN, {}, d.path);
        if (!r.sandboxed.impossible.empty()) GTEST_SKIP() << r.sandboxed.impossible;
        EXPECT_EQ(0, r.sandboxed.run.status) << out;
        EXPECT_EQ("", r.sandboxed.run.err) << out;
        EXPECT_EQ(private_dev_listing, r.dev) << out;
    }
    EXPECT_TRUE(fs::is_symlink(d.file("null.mus")));
    EXPECT_EQ((std::vector<std::string>{"in.mid", "null.mus"}), listdir(d.path));
}

TEST(CommandLine, RemarksComeBeforeTheBytesOnASharedStream) {
    scratchdir d;
    // The song above with a track name first.
    writebytes(d.file("in.mid"), smf(0, 96, {cat({meta(0, 0x03, {'x'}), ev(0, {0xC0, 5}),
                                                   ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                                   endoftrack()})}));
    runresult r = shelltonexlat("", "in.mid - 2>&1", d.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("unneeded meta event stripped\n" + std::string(songmus.begin(), songmus.end()), r.out);
}

TEST(CommandLine, ExhaustedMemoryIsReportedWithItsPlaceAndWritesNothing) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a small address-space limit";
#endif
    // A text event of 24 MiB that the file really holds. The input is read
    // whole, which 16 MiB of address space cannot hold; without the limit
    // the file converts.
    constexpr std::size_t payload = 24u << 20;
    scratchdir d;
    writebytes(d.file("big.mid"), smf(0, 96, {cat({meta(0, 0x01, bytes(payload, 'x')), endoftrack()})}));
    runresult r = shelltonexlat("ulimit -v 16384; ", "big.mid", d.path);
    EXPECT_EQ(1, r.status);
    std::smatch m;
    const std::regex message("[a-z]+\\.cpp:[0-9]+: failed on (malloc|calloc|realloc) of ([0-9]+) bytes\n");
    ASSERT_TRUE(std::regex_match(r.err, m, message)) << r.err;
    EXPECT_GE(std::stoull(m[2].str()), payload);
    EXPECT_FALSE(fs::exists(d.file("big.mus")));

    runresult roomy = tonexlat({"big.mid"}, {}, d.path);
    EXPECT_EQ(0, roomy.status);
    EXPECT_EQ("unneeded meta event stripped\n", roomy.err);
    EXPECT_TRUE(fs::exists(d.file("big.mus")));
}

static ino_t inodeof(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_ino;
}

// A scratch directory that the unprivileged user can enter, holding in.mid.
static void openforunprivileged(const scratchdir& d) {
    ASSERT_EQ(0, chmod(d.path.c_str(), 0755));
    writebytes(d.file("in.mid"), song);
}

static void own(const std::string& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(0, lchown(path.c_str(), uid, gid)) << path;
}

TEST(OutputFile, AReadOnlyFileIsLeftAlone) {
    // Root may write any file; the user who owns it, not while it is 0444,
    // even in a directory of theirs where a rename could replace it.
    scratchdir d;
    openforunprivileged(d);
    fs::create_directory(d.file("mine"));
    own(d.file("mine"), unprivileged_uid(), unprivileged_gid());
    const bytes old = {'o', 'l', 'd'};
    writebytes(d.file("mine/out.mus"), old);
    own(d.file("mine/out.mus"), unprivileged_uid(), unprivileged_gid());
    ASSERT_EQ(0, chmod(d.file("mine/out.mus").c_str(), 0444));
    const ino_t before = inodeof(d.file("mine/out.mus"));

    sandbox user;
    user.unprivileged = true;
    const sandboxresult r = runsandboxed(user, TONEXLAT_BIN, {"in.mid", "mine/out.mus"}, {}, d.path);
    if (!r.impossible.empty()) GTEST_SKIP() << r.impossible;
    EXPECT_EQ(1, r.run.status);
    EXPECT_EQ("failed to write to mine/out.mus\n", r.run.err);
    EXPECT_EQ(old, readbytes(d.file("mine/out.mus")));
    EXPECT_EQ(before, inodeof(d.file("mine/out.mus")));
    EXPECT_EQ(0444, modeof(d.file("mine/out.mus")));
    EXPECT_EQ((std::vector<std::string>{"out.mus"}), listdir(d.file("mine")));
}

TEST(OutputFile, WrittenInPlaceWhereItCantBeReplacedWhole) {
    // The output may be written, but its directory takes no temporary file
    // or no rename over it, or a new file could not have the old one's
    // owner: the file is written as the shell would write it, the same
    // inode with the new bytes and nothing else. The old file is longer
    // than the new one, so that what is left of it shows.
    const bytes old(3 * songmus.size(), 'o');
    const std::string musbytes(songmus.begin(), songmus.end());
    std::vector<std::string> impossible;
    struct {
        const char* what;
        const char* dir;
    } cases[] = {
        {"a read-only directory", "ro"},
        {"another user's file in a sticky directory", "sticky"},
        {"a file mounted over the output's name", "mounted"},
        {"another user's file that I may write, in my directory", "others"},
    };
    for (const auto& c : cases) {
        scratchdir d;
        openforunprivileged(d);
        const std::string out = std::string(c.dir) + "/out.mus";
        fs::create_directory(d.file(c.dir));
        writebytes(d.file(out), old);
        sandbox how;
        if (std::strcmp(c.dir, "ro") == 0) {
            // The user's own file in root's directory 0555.
            own(d.file(out), unprivileged_uid(), unprivileged_gid());
            ASSERT_EQ(0, chmod(d.file(c.dir).c_str(), 0555));
            how.unprivileged = true;
        } else if (std::strcmp(c.dir, "sticky") == 0 || std::strcmp(c.dir, "others") == 0) {
            // Root's file, that anyone may write, in root's directory 1777
            // or in a directory of the user's own.
            if (std::strcmp(c.dir, "sticky") == 0)
                ASSERT_EQ(0, chmod(d.file(c.dir).c_str(), 01777));
            else
                own(d.file(c.dir), unprivileged_uid(), unprivileged_gid());
            ASSERT_EQ(0, chmod(d.file(out).c_str(), 0666));
            how.unprivileged = true;
            if (getuid() != 0) {
                impossible.push_back(std::string(c.what) + ": needs root to own the file");
                continue;
            }
        } else {
            writebytes(d.file("source.mus"), old);
            how.bindsource = "source.mus";
            how.bindtarget = out;
        }
        const ino_t before = inodeof(d.file(how.bindsource.empty() ? out : how.bindsource));
        const sandboxresult r = runsandboxed(how, TONEXLAT_BIN, {"in.mid", out}, {}, d.path);
        if (!r.impossible.empty()) {
            impossible.push_back(std::string(c.what) + ": " + r.impossible);
            continue;
        }
        EXPECT_EQ(0, r.run.status) << c.what;
        EXPECT_EQ("", r.run.err) << c.what;
        const std::string written = how.bindsource.empty() ? out : how.bindsource;
        EXPECT_EQ(songmus, readbytes(d.file(written))) << c.what;
        EXPECT_EQ(before, inodeof(d.file(written))) << c.what;
        EXPECT_EQ((std::vector<std::string>{"out.mus"}), listdir(d.file(c.dir))) << c.what;
        // Under the mount, the output's own file stayed as it was.
        if (!how.bindsource.empty()) {
            EXPECT_EQ(old, readbytes(d.file(out))) << c.what;
        }
        chmod(d.file(c.dir).c_str(), 0755);  // so that the scratch directory can go
    }

    // /dev/stdout, where standard output is a file that has been deleted:
    // its name leads nowhere, but the file can be written. In a /dev of the
    // command's own, where a fault that replaced the link harms nothing.
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    const owndevresult r = runinowndev(
        "exec 3>out.mus && rm out.mus && \"$0\" in.mid /dev/stdout >&3 && cat /dev/fd/3", TONEXLAT_BIN, {}, d.path);
    if (!r.sandboxed.impossible.empty()) {
        impossible.push_back("/dev/stdout on a deleted file: " + r.sandboxed.impossible);
    } else {
        EXPECT_EQ(0, r.sandboxed.run.status);
        EXPECT_EQ("", r.sandboxed.run.err);
        EXPECT_EQ(musbytes, r.sandboxed.run.out);
        EXPECT_EQ(private_dev_listing, r.dev);
        EXPECT_EQ((std::vector<std::string>{"in.mid"}), listdir(d.path));
    }

    for (const std::string& why : impossible) std::cout << "not tried here: " << why << "\n";
    if (!impossible.empty()) GTEST_SKIP() << impossible.size() << " case(s) not possible here";
}

// Sets a file of /proc/sys for one test and puts the old value back. A
// setting of the whole machine: the tests that change fs.protected_* are of
// the suite FsProtected, whose tests CTest runs one at a time. The old value
// is put back by a process of its own as soon as the test's process lets go
// of it, at the end of the test or at the test's own end, however it ends.
struct kernelsetting {
    std::string path, old, impossible;
    pid_t restorer = -1;
    int holding = -1;  // its end of the pipe whose closing starts the restorer
    kernelsetting(const std::string& name, const std::string& value) : path("/proc/sys/" + name) {
        std::ifstream in(path);
        if (!std::getline(in, old)) {
            impossible = "no " + path + " here";
            return;
        }
        if (old == value) return;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            impossible = std::string("no pipe: ") + std::strerror(errno);
            return;
        }
        restorer = fork();
        if (restorer == 0) {
            close(ends[1]);
            char b;
            while (read(ends[0], &b, 1) < 0 && errno == EINTR) {
            }
            _exit(put(path, old) ? 0 : 1);
        }
        close(ends[0]);
        holding = ends[1];
        if (!put(path, value)) impossible = "can't set " + path + " to " + value + ": " + std::strerror(errno);
    }
    ~kernelsetting() {
        if (restorer <= 0) return;
        close(holding);
        int wstatus = 0;
        waitpid(restorer, &wstatus, 0);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "could not put " << path << " back to " << old;
    }
    static bool put(const std::string& to, const std::string& value) {
        std::ofstream out(to);
        out << value << "\n";
        out.flush();
        return out.good();
    }
};

TEST(FsProtected, FollowsALinkOnlyWhereTheShellMay) {
    // With fs.protected_symlinks, no one (root included) follows a link in
    // a sticky world-writable directory that belongs to a third user: the
    // shell's `> tmp/evil.mus` is refused, and so must tonexlat be, or
    // another user's link would replace a file of mine. My own link is
    // followed and stays a link.
    if (getuid() != 0) GTEST_SKIP() << "only root can plant a link that another user owns";
    kernelsetting protect("fs/protected_symlinks", "1");
    if (!protect.impossible.empty()) GTEST_SKIP() << protect.impossible;
    const bytes important = {'k', 'e', 'e', 'p'};
    struct {
        const char* what;
        bool othersuser;  // the link belongs to another user
        bool targetexists;
        bool followed;
    } cases[] = {
        {"another user's link to my file", true, true, false},
        {"another user's link to no file", true, false, false},
        {"my link to my file", false, true, true},
        {"my link to no file", false, false, true},
    };
    for (const auto& c : cases) {
        scratchdir d;
        writebytes(d.file("in.mid"), song);
        fs::create_directory(d.file("home"));
        fs::create_directory(d.file("tmp"));
        ASSERT_EQ(0, chmod(d.file("tmp").c_str(), 01777));
        const std::string target = d.file("home/important.txt");
        const auto plant = [&] {
            fs::remove(target);
            if (c.targetexists) writebytes(target, important);
            fs::remove(d.file("tmp/evil.mus"));
            fs::create_symlink(target, d.file("tmp/evil.mus"));
            if (c.othersuser) own(d.file("tmp/evil.mus"), unprivileged_uid(), unprivileged_gid());
        };
        plant();
        const runresult shell = runtool("/bin/sh", {"-c", ": > tmp/evil.mus"}, {}, d.path);
        ASSERT_EQ(c.followed, shell.status == 0) << c.what << ": the shell, for comparison: " << shell.err;
        plant();

        const runresult r = tonexlat({"in.mid", "tmp/evil.mus"}, {}, d.path);
        EXPECT_TRUE(fs::is_symlink(d.file("tmp/evil.mus"))) << c.what;
        EXPECT_EQ((std::vector<std::string>{"evil.mus"}), listdir(d.file("tmp"))) << c.what;
        if (c.followed) {
            EXPECT_EQ(0, r.status) << c.what << ": " << r.err;
            EXPECT_EQ(songmus, readbytes(target)) << c.what;
        } else {
            EXPECT_EQ(1, r.status) << c.what;
            EXPECT_EQ("failed to write to tmp/evil.mus\n", r.err) << c.what;
            if (c.targetexists)
                EXPECT_EQ(important, readbytes(target)) << c.what;
            else
                EXPECT_FALSE(fs::exists(target)) << c.what;
        }
        const bool hasfile = c.targetexists || c.followed;
        EXPECT_EQ(hasfile ? std::vector<std::string>{"important.txt"} : std::vector<std::string>{},
                  listdir(d.file("home")))
            << c.what;
    }
}

TEST(FsProtected, AnotherUsersFileInAStickyDirectoryIsLeftWhereTheShellMayNotWrite) {
    // With fs.protected_regular, the shell's `>` (an open with O_CREAT)
    // refuses, root included, a file in a sticky world-writable directory
    // that belongs neither to the user nor to the directory's owner. A
    // rename could replace it; tonexlat leaves it as the shell would.
    if (getuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    kernelsetting protect("fs/protected_regular", "1");
    if (!protect.impossible.empty()) GTEST_SKIP() << protect.impossible;
    const bytes old = {'o', 'l', 'd'};
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    fs::create_directory(d.file("tmp"));
    ASSERT_EQ(0, chmod(d.file("tmp").c_str(), 01777));
    for (const char* name : {"tmp/theirs.mus", "tmp/mine.mus"}) {
        writebytes(d.file(name), old);
        ASSERT_EQ(0, chmod(d.file(name).c_str(), 0666));
    }
    own(d.file("tmp/theirs.mus"), unprivileged_uid(), unprivileged_gid());
    const ino_t before = inodeof(d.file("tmp/theirs.mus"));
    const runresult shell = runtool("/bin/sh", {"-c", ": > tmp/theirs.mus"}, {}, d.path);
    ASSERT_NE(0, shell.status) << "the shell, for comparison, wrote tmp/theirs.mus";

    const runresult theirs = tonexlat({"in.mid", "tmp/theirs.mus"}, {}, d.path);
    EXPECT_EQ(1, theirs.status);
    EXPECT_EQ("failed to write to tmp/theirs.mus\n", theirs.err);
    EXPECT_EQ(old, readbytes(d.file("tmp/theirs.mus")));
    EXPECT_EQ(before, inodeof(d.file("tmp/theirs.mus")));
    const runresult mine = tonexlat({"in.mid", "tmp/mine.mus"}, {}, d.path);
    EXPECT_EQ(0, mine.status) << mine.err;
    EXPECT_EQ(songmus, readbytes(d.file("tmp/mine.mus")));
    EXPECT_EQ((std::vector<std::string>{"mine.mus", "theirs.mus"}), listdir(d.file("tmp")));
}

TEST(OutputFile, WrittenWhereTheFileSystemKeepsNoModes) {
    // A FAT file system through FUSE answers fchmod with ENOSYS, the
    // kernel's own FAT with EPERM. The file is written all the same, with
    // the mode that the system gave it (0666 less the umask 022 here), never
    // a more open one.
    const long chmodcalls[] = {SYS_fchmod, SYS_fchmodat,
#ifdef SYS_chmod
                               SYS_chmod,
#endif
#ifdef SYS_fchmodat2
                               SYS_fchmodat2,
#endif
    };
    std::string impossible;
    for (int error : {ENOSYS, EPERM, EOPNOTSUPP}) {
        for (int oldmode : {0, 0666, 0600}) {  // 0: no file before
            scratchdir d;
            writebytes(d.file("in.mid"), song);
            if (oldmode != 0) {
                writebytes(d.file("out.mus"), {'o', 'l', 'd'});
                ASSERT_EQ(0, chmod(d.file("out.mus").c_str(), static_cast<mode_t>(oldmode)));
            }
            sandbox how;
            for (long call : chmodcalls) how.failing.push_back({call, error});
            const sandboxresult r =
                runsandboxed(how, "/bin/sh", {"-c", std::string("umask 022; exec ") + TONEXLAT_BIN + " in.mid out.mus"},
                             {}, d.path);
            if (!r.impossible.empty()) GTEST_SKIP() << "no failing system calls here: " << r.impossible;
            char what[80];
            std::snprintf(what, sizeof what, "%s, old mode %o", std::strerror(error), oldmode);
            EXPECT_EQ(0, r.run.status) << what << ": " << r.run.err;
            EXPECT_EQ("", r.run.err) << what;
            EXPECT_EQ(songmus, readbytes(d.file("out.mus"))) << what;
            EXPECT_EQ(oldmode == 0600 ? 0600 : 0644, modeof(d.file("out.mus"))) << what;
            EXPECT_EQ((std::vector<std::string>{"in.mid", "out.mus"}), listdir(d.path)) << what;
        }
    }
}

TEST(CommandLine, LongMessagesEndWithTheirLineEnd) {
    // Messages that name a file, 511, 512 and 513 bytes long with their
    // line end: names of "./" steps around a buffer of 512 bytes.
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    struct {
        const char* what;  // the message without its name
        const char* tail;  // the name's last part
        bool input;        // the name is the input's, else the output's
    } kinds[] = {
        {"failed to load ", "missing.mid", true},
        {"failed to write to ", "nodir/out.mus", false},
        {"refusing to overwrite input file ", "in.mid", false},
    };
    for (const auto& k : kinds) {
        for (std::size_t total : {511u, 512u, 513u}) {
            std::size_t pad = total - std::strlen(k.what) - std::strlen(k.tail) - 1;
            std::string name = pad % 2 ? "/" : "";
            while (name.size() < pad) name = "./" + name;
            name += k.tail;
            const std::string message = std::string(k.what) + name + "\n";
            ASSERT_EQ(total, message.size());
            const runresult r =
                k.input ? tonexlat({name, "out.mus"}, {}, d.path) : tonexlat({"in.mid", name}, {}, d.path);
            EXPECT_EQ(1, r.status) << total;
            EXPECT_EQ(message, r.err) << total;
        }
    }
}

// A POSIX access ACL as Linux stores it in system.posix_acl_access:
// version 2, then entries of a tag, permissions and an id, little-endian.
static bytes accessacl(uid_t user, int userperms) {
    constexpr u32 no_id = 0xFFFFFFFF;
    const struct {
        u16 tag, perms;
        u32 id;
    } entries[] = {{0x01, 6, no_id}, {0x02, static_cast<u16>(userperms), user}, {0x04, 4, no_id},
                   {0x10, 4, no_id}, {0x20, 0, no_id}};
    bytes acl = {2, 0, 0, 0};
    for (const auto& e : entries) {
        for (int i = 0; i < 2; i++) acl.push_back(static_cast<u8>(e.tag >> (8 * i)));
        for (int i = 0; i < 2; i++) acl.push_back(static_cast<u8>(e.perms >> (8 * i)));
        for (int i = 0; i < 4; i++) acl.push_back(static_cast<u8>(e.id >> (8 * i)));
    }
    return acl;
}

// The attribute's value, or "none" when the file has no such attribute.
static std::string attribute(const std::string& path, const char* name) {
    char value[1024];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "none" : std::string(value, static_cast<std::size_t>(n));
}

TEST(OutputFile, AReplacedFileKeepsItsOwnerAttributesAndAcl) {
    // The new file gets what the old one had, as the shell's `>` keeps it:
    // owner and group, mode, user.* attributes and the access ACL; and no
    // ACL that the directory's default ACL would give a new file when the
    // old one had none, as that would open it to more users.
    const bytes old = {'o', 'l', 'd'};
    const bytes acl = accessacl(unprivileged_uid(), 4);
    const std::string aclvalue(acl.begin(), acl.end());
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    writebytes(d.file("kept.mus"), old);
    writebytes(d.file("plain.mus"), old);
    ASSERT_EQ(0, chmod(d.file("kept.mus").c_str(), 0640));
    if (setxattr(d.file("kept.mus").c_str(), "user.origin", "e1m1", 4, 0) != 0 ||
        setxattr(d.file("kept.mus").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        setxattr(d.path.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes or ACLs on " << d.path << ": " << std::strerror(errno);
    const bool root = getuid() == 0;
    if (root) own(d.file("kept.mus"), unprivileged_uid(), unprivileged_gid());
    struct stat before;
    ASSERT_EQ(0, stat(d.file("kept.mus").c_str(), &before));

    for (const char* out : {"kept.mus", "plain.mus"}) {
        const runresult r = tonexlat({"in.mid", out}, {}, d.path);
        EXPECT_EQ(0, r.status) << out << ": " << r.err;
        EXPECT_EQ(songmus, readbytes(d.file(out))) << out;
    }
    struct stat after;
    ASSERT_EQ(0, stat(d.file("kept.mus").c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced, not written in place";
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ(0640, modeof(d.file("kept.mus")));
    EXPECT_EQ("e1m1", attribute(d.file("kept.mus"), "user.origin"));
    EXPECT_EQ(aclvalue, attribute(d.file("kept.mus"), "system.posix_acl_access"));
    EXPECT_EQ("none", attribute(d.file("plain.mus"), "system.posix_acl_access"));
    EXPECT_EQ(0644, modeof(d.file("plain.mus")));
    EXPECT_EQ((std::vector<std::string>{"in.mid", "kept.mus", "plain.mus"}), listdir(d.path));
}

TEST(CommandLine, RemarksBeyondTheMessageBlockArriveWholeAndInOrder) {
    // 3,000 dropped note aftertouch events in running status, each a remark
    // of 27 bytes: more than the command's 64 KiB block holds. An unknown
    // controller before and after them gives a numbered remark at each end.
    constexpr int dropped = 3000;
    bytes track = cat({ev(0, {0xB0, 85, 1}), ev(0, {0xA0, 60, 64})});
    for (int i = 1; i < dropped; i++) track = cat({track, {0x00, 60, 64}});
    track = cat({track, ev(0, {0xB0, 86, 1}), endoftrack()});
    scratchdir d;
    writebytes(d.file("in.mid"), smf(0, 96, {track}));
    runresult r = tonexlat({"in.mid", "out.mus"}, {}, d.path);
    EXPECT_EQ(0, r.status);
    std::string expected = "don't know how to translate controller event 85\n";
    for (int i = 0; i < dropped; i++) expected += "note aftertouch event lost\n";
    expected += "don't know how to translate controller event 86\n";
    EXPECT_EQ(expected, r.err);
}

TEST(CommandLine, NeverOverwritesAMidiFile) {
    // `tonexlat a.mid b.mid` meant two inputs: b.mid, and a link to it, stay.
    const bytes other = smf(0, 96, {endoftrack()});
    scratchdir d;
    writebytes(d.file("a.mid"), song);
    writebytes(d.file("b.mid"), other);
    fs::create_symlink("b.mid", d.file("link.mus"));
    writebytes(d.file("short.mus"), {'M', 'T', 'h'});  // not a MIDI file: replaced
    for (const char* out : {"b.mid", "link.mus"}) {
        const runresult r = tonexlat({"a.mid", out}, {}, d.path);
        EXPECT_EQ(1, r.status) << out;
        EXPECT_EQ(std::string("refusing to overwrite MIDI file ") + out + "\n", r.err);
        EXPECT_EQ(other, readbytes(d.file("b.mid"))) << out;
    }
    EXPECT_EQ(0, tonexlat({"a.mid", "short.mus"}, {}, d.path).status);
    EXPECT_EQ(songmus, readbytes(d.file("short.mus")));
    EXPECT_EQ((std::vector<std::string>{"a.mid", "b.mid", "link.mus", "short.mus"}), listdir(d.path));
}

TEST(CommandLine, StandardOutputThatIsTheInputIsRefused) {
    // The shell opens the input for writing without truncating it (1<>),
    // or for appending (>>): the same regular file as the input.
    for (const char* args : {"- - < in.mid 1<> in.mid", "in.mid - >> in.mid", "in.mid - 1<> in.mid"}) {
        scratchdir d;
        writebytes(d.file("in.mid"), song);
        const runresult r = shelltonexlat("", args, d.path);
        EXPECT_EQ(1, r.status) << args;
        EXPECT_EQ("refusing to overwrite input file -\n", r.err) << args;
        EXPECT_EQ(song, readbytes(d.file("in.mid"))) << args;
    }
    // Another file on standard output is written as always.
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    EXPECT_EQ(0, shelltonexlat("", "in.mid - >> other.mus", d.path).status);
    EXPECT_EQ(songmus, readbytes(d.file("other.mus")));
}

TEST(CommandLine, EveryCommandRefusesAnInputPastItsLimitAtOnce) {
    // A sparse file of 256 MiB and one byte: refused from its length, so
    // fast, by every command, with nothing written.
    scratchdir d;
    writebytes(d.file("big.mid"), {});
    ASSERT_EQ(0, truncate(d.file("big.mid").c_str(), (256 << 20) + 1));
    const std::string refused = "refusing to load more than 256 MiB from big.mid\n";
    struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string err, out;
    } cases[] = {
        {"tonexlat", {"big.mid"}, 1, refused, ""},
        {"tonexlat-midi", {"big.mid", "-"}, 1, refused, ""},
        {"tonexlat-dump", {"big.mid"}, 1, refused, ""},
        {"tonexlat-check", {"big.mid"}, 2, "", "big.mid: can't be read: File too large\n"},
        {"tonexlat", {"--quiet", "big.mid"}, 1, "big.mid: " + refused + "0 files converted, 1 failed\n", ""},
    };
    for (const auto& c : cases) {
        const runresult r = runtool(toolpath(c.program), c.args, {}, d.path);
        EXPECT_EQ(c.status, r.status) << c.program;
        EXPECT_EQ(c.err, r.err) << c.program;
        EXPECT_EQ(c.out, r.out) << c.program;
    }
    EXPECT_EQ((std::vector<std::string>{"big.mid"}), listdir(d.path));
}

TEST(OutputFile, AReplacedFileKeepsItsSetUserAndGroupIdBits) {
    // The kernel clears them when a user other than root writes the new
    // file; they come back once it is written.
    for (int mode : {04755, 02755, 06750}) {
        scratchdir d;
        openforunprivileged(d);
        fs::create_directory(d.file("mine"));
        own(d.file("mine"), unprivileged_uid(), unprivileged_gid());
        writebytes(d.file("mine/out.mus"), {'o', 'l', 'd'});
        own(d.file("mine/out.mus"), unprivileged_uid(), unprivileged_gid());
        ASSERT_EQ(0, chmod(d.file("mine/out.mus").c_str(), static_cast<mode_t>(mode)));
        sandbox user;
        user.unprivileged = true;
        const sandboxresult r = runsandboxed(user, TONEXLAT_BIN, {"in.mid", "mine/out.mus"}, {}, d.path);
        if (!r.impossible.empty()) GTEST_SKIP() << r.impossible;
        EXPECT_EQ(0, r.run.status) << r.run.err;
        EXPECT_EQ(songmus, readbytes(d.file("mine/out.mus")));
        EXPECT_EQ(mode, modeof(d.file("mine/out.mus"))) << std::oct << mode;
        EXPECT_EQ((std::vector<std::string>{"out.mus"}), listdir(d.file("mine")));
    }
}

/* ---- many files at once ---- */

namespace {

// The song with a track name and two note aftertouch events first: three remarks.
const bytes remarked = smf(0, 96, {cat({meta(0, 0x03, {'x'}), ev(0, {0xA0, 60, 1}), ev(0, {0xA0, 61, 1}),
                                         ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                         endoftrack()})});
// Not a MIDI file; the parser's reason has no line end of its own.
const bytes brokenlength = smf(0, 96, {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}});

// midi/a.mid (three remarks), midi/b.mid (none) and midi/bad.mid (fails).
void writebatch(const scratchdir& d) {
    fs::create_directory(d.file("midi"));
    writebytes(d.file("midi/a.mid"), remarked);
    writebytes(d.file("midi/b.mid"), song);
    writebytes(d.file("midi/bad.mid"), brokenlength);
}

}  // namespace

TEST(ManyFiles, EachConvertedOnItsOwnWithItsNameOnEveryMessage) {
    const std::string badlines =
        "midi/bad.mid: parsemidi: broken variable length\nmidi/bad.mid: some failure in parsemidi\n";
    const std::string alines =
        "midi/a.mid: unneeded meta event stripped\nmidi/a.mid: note aftertouch event lost\n"
        "midi/a.mid: note aftertouch event lost\n";
    struct {
        const char* what;
        std::vector<std::string> options;
        const char* outdir;  // where the outputs are
        std::string err;
    } cases[] = {
        {"into a directory that is made", {"--out-dir", "mus"}, "mus", alines + badlines + "2 files converted, 1 failed\n"},
        {"into a directory given with =, ending with /", {"--out-dir=mus/"}, "mus", alines + badlines + "2 files converted, 1 failed\n"},
        {"beside the inputs", {"--quiet"}, "midi", badlines.substr(badlines.find('\n') + 1) + "2 files converted, 1 failed\n"},
        {"counted", {"--summary", "--out-dir", "mus"}, "mus",
         "midi/a.mid: 1 unneeded meta event stripped, 2 note aftertouch event lost\nmidi/b.mid: no remarks\n"
         "midi/bad.mid: some failure in parsemidi\nmidi/bad.mid: 1 parsemidi: broken variable length\n"
         "2 files converted, 1 failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratchdir d;
        writebatch(d);
        std::vector<std::string> args = c.options;
        for (const char* in : {"midi/a.mid", "midi/b.mid", "midi/bad.mid"}) args.push_back(in);
        const runresult r = tonexlat(args, {}, d.path);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(songmus, readbytes(d.file(std::string(c.outdir) + "/a.mus")));
        EXPECT_EQ(songmus, readbytes(d.file(std::string(c.outdir) + "/b.mus")));
        EXPECT_FALSE(fs::exists(d.file(std::string(c.outdir) + "/bad.mus")));
    }
}

TEST(ManyFiles, StatusZeroOnlyWhenEveryFileConverted) {
    scratchdir d;
    writebatch(d);
    const runresult all = tonexlat({"--out-dir", "mus", "midi/a.mid", "midi/b.mid"}, {}, d.path);
    EXPECT_EQ(0, all.status);
    EXPECT_TRUE(all.err.ends_with("\nmidi/a.mid: note aftertouch event lost\n2 files converted, 0 failed\n")) << all.err;
    const runresult quiet = tonexlat({"--quiet", "--out-dir", "mus", "midi/a.mid", "midi/b.mid"}, {}, d.path);
    EXPECT_EQ(0, quiet.status);
    EXPECT_EQ("", quiet.err);
    const runresult one = tonexlat({"--out-dir", "mus", "--", "midi/b.mid"}, {}, d.path);
    EXPECT_EQ(0, one.status);
    EXPECT_EQ("1 file converted, 0 failed\n", one.err);
}

TEST(ManyFiles, NoFileIsLostToAnother) {
    // Two inputs of one name into one directory: the second output would
    // replace the first. An input given twice, standard input read twice,
    // and a MIDI file where an output goes.
    scratchdir d;
    fs::create_directories(d.file("a"));
    fs::create_directories(d.file("b"));
    writebytes(d.file("a/x.mid"), song);
    writebytes(d.file("b/x.mid"), remarked);
    writebytes(d.file("y.mid"), song);
    writebytes(d.file("y"), song);
    const runresult r = tonexlat({"--quiet", "--out-dir", "o", "a/x.mid", "b/x.mid", "a/x.mid"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("b/x.mid: refusing to overwrite o/x.mus, the output of a/x.mid\n"
              "a/x.mid: refusing to overwrite o/x.mus, the output of a/x.mid\n1 file converted, 2 failed\n",
              r.err);
    EXPECT_EQ(songmus, readbytes(d.file("o/x.mus")));
    const runresult stdin = runtool("/bin/sh", {"-c", std::string(TONEXLAT_BIN) + " --quiet - - < y.mid"}, {}, d.path);
    EXPECT_EQ(1, stdin.status);
    EXPECT_EQ("-: standard input was read before\n1 file converted, 1 failed\n", stdin.err);
    // y's output, y.mus, is a MIDI file named so.
    writebytes(d.file("y.mus"), remarked);
    const runresult midi = tonexlat({"--quiet", "y"}, {}, d.path);
    EXPECT_EQ(1, midi.status);
    EXPECT_EQ("y: refusing to overwrite MIDI file y.mus\n0 files converted, 1 failed\n", midi.err);
    EXPECT_EQ(remarked, readbytes(d.file("y.mus")));
}

TEST(ManyFiles, WrongOptionsPrintTheUsageAndWithoutOptionsNothingChanges) {
    const std::string usage =
        "usage: tonexlat infile [outfile]\n       tonexlat [--out-dir DIR] [--quiet | --summary] infile...\n";
    for (const auto& args : {std::vector<std::string>{"--quiet"}, {"--out-dir"}, {"--out-dir", "o"},
                             {"--out-dir=", "a.mid"}, {"--quiet", "--summary", "a.mid"}, {"--quiet", "--"}}) {
        const runresult r = tonexlat(args);
        EXPECT_EQ(1, r.status) << args[0];
        EXPECT_EQ(usage, r.err) << args[0];
    }
    // Options only lead: "--quiet" after an input is a file name, and so is
    // "--" without an option before it.
    scratchdir d;
    writebytes(d.file("--"), song);
    const runresult named = tonexlat({"--", "--quiet"}, {}, d.path);
    EXPECT_EQ(0, named.status) << named.err;
    EXPECT_EQ("", named.err);
    EXPECT_EQ(songmus, readbytes(d.file("--quiet")));
}

TEST(ManyFiles, NamesAreEscapedOnEveryLine) {
    scratchdir d;
    writebytes(d.file("a\x1b[2J.mid"), remarked);
    const runresult r = tonexlat({"--summary", "a\x1b[2J.mid", "gone\n.mid"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("a\\u001b[2J.mid: 1 unneeded meta event stripped, 2 note aftertouch event lost\n"
              "gone\\u000a.mid: failed to load gone\\u000a.mid\ngone\\u000a.mid: no remarks\n"
              "1 file converted, 1 failed\n",
              r.err);
}
