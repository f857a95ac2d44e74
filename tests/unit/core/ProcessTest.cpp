#include "platform/os/Process.h"
#include "platform/os/ManualResetEvent.h"
#include "platform/os/TerminationSignals.h"
#include "tests/unit/core/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

osplat::ProcessOptions run(std::vector<std::string> argv, int idleLimitMs = 3000) {
    osplat::ProcessOptions o;
    o.argv = std::move(argv);
    o.idleLimitMs = idleLimitMs;
    return o;
}

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
    const auto r = osplat::runProcess(
        run({"/usr/bin/printf", "%s|", "a b", "it's \"q\"", "$HOME;rm -rf x", "*"}));
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "a b|it's \"q\"|$HOME;rm -rf x|*|");
}

TEST(Process, HandsBackExitStatusAndCapturesStandardError) {
    const auto r = osplat::runProcess(run({"/bin/sh", "-c", "echo oops >&2; exit 3"}));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "oops\n");
    EXPECT_FALSE(r.succeeded());
}

TEST(Process, StandardOutputIntoAFileByteForByteAndItsGrowthIsProgress) {
    TempDir dir;
    const std::string file = dir.path() + "/out.part";
    // A child that writes for longer than the idle limit, but keeps writing.
    auto o = run({"/bin/sh", "-c",
                  "printf 'a\\r\\n\\000'; for i in 1 2 3 4 5 6; do sleep 0.1; printf x; done; "
                  "echo oops >&2"},
                 300);
    o.outputFile = file;
    long long last = -1;
    o.progressed = [&] {
        struct stat st;
        const long long size = ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
        const bool grew = size > last;
        last = std::max(last, size);
        return grew;
    };
    const auto r = osplat::runProcess(o);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "oops\n");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              std::string("a\r\n\0xxxxxx", 10));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Process, MissingOrUnrunnableProgramIsNotStarted) {
    TempDir dir;
    // Executable, but its interpreter does not exist: only the exec itself fails.
    const std::string script = dir.write("script", "#!/nonexistent/interpreter\n");
    ::chmod(script.c_str(), 0755);
    for (const std::string& program : {dir.file("adb_help"), script}) {
        const auto r = osplat::runProcess(run({program}));
        EXPECT_FALSE(r.started) << program;
        EXPECT_FALSE(r.succeeded()) << program;
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // the failed child was reaped
}

// The pid and the process group of the shell the child runs, from /proc.
TEST(Process, ChildLeadsAProcessGroupOfItsOwn) {
    const auto r =
        osplat::runProcess(run({"/bin/sh", "-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"}));
    ASSERT_TRUE(r.succeeded()) << r.output;
    std::istringstream in(r.output);
    pid_t pid = 0, group = 0;
    in >> pid >> group;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, ::getpgrp());
}

bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Process, ChildDiesWhenItsParentIsKilledOutright) {
    TempDir dir;
    const std::string pidFile = dir.file("child.pid");
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The parent runs a child that would live for a minute, and is killed meanwhile.
        osplat::runProcess(run({"/bin/sh", "-c",
                                "echo $$ > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" +
                                    pidFile + "'; exec sleep 60"},
                               0));
        ::_exit(0);
    }
    pid_t child = 0;
    for (auto until = Clock::now() + 20s; !child && Clock::now() < until;) {
        std::ifstream(pidFile) >> child;
        if (!child)
            std::this_thread::sleep_for(10ms);
    }
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    ASSERT_GT(child, 0);
    bool gone = false;
    for (auto until = Clock::now() + 10s; !(gone = processGone(child)) && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone) << "child " << child << " outlived its killed parent";
    if (!gone)
        ::kill(child, SIGKILL);
}

// Each termination signal becomes a close request on the pipe instead of ending the process;
// once the object is gone, the signal's earlier handling is back.
TEST(TerminationSignals, TurnEachSignalIntoARequestAndRestoreTheOldHandling) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction ignore {
        }, before{}, after{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(sig, &ignore, &before);
        {
            osplat::TerminationSignals signals;
            ASSERT_TRUE(signals.active());
            EXPECT_EQ(signals.take(), 0);
            ::raise(sig);
            ::raise(sig); // a second one before the first is taken is the same request
            EXPECT_EQ(signals.waitFor(5000), sig);
            EXPECT_EQ(signals.take(), 0);
        }
        ::sigaction(sig, &before, &after);
        EXPECT_EQ(after.sa_handler, SIG_IGN) << sig;
    }
}

TEST(Process, StandardInputIsEmpty) {
    const auto r = osplat::runProcess(run({"/bin/cat"}, 2000));
    EXPECT_TRUE(r.succeeded()); // cat ends at once instead of waiting for a terminal
}

TEST(Process, UsesGivenEnvironmentAndWorkingFolder) {
    TempDir dir;
    auto o = run({"/bin/sh", "-c", "echo \"$KESTROVA_X\"; pwd"});
    o.environment = std::vector<std::string>{"KESTROVA_X=in env", "PATH=/usr/bin:/bin"};
    o.workingFolder = dir.path();
    const auto r = osplat::runProcess(o);
    EXPECT_EQ(r.output, "in env\n" + dir.path() + "\n");
}

TEST(Process, IdleChildIsEndedAndReaped) {
    const auto start = Clock::now();
    const auto r = osplat::runProcess(run({"/bin/sleep", "30"}, 300));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    // Nothing is left to reap: the child was waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Process, ChildIgnoringTermIsKilled) {
    auto o = run({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, 200);
    o.termGraceMs = 200;
    const auto r = osplat::runProcess(o);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Process, ProgressKeepsAChildAliveUntilItStops) {
    // Progress for the first 600 ms, then none: the child outlives the 250 ms limit while it
    // progresses and is ended once it stalls.
    const auto start = Clock::now();
    auto o = run({"/bin/sleep", "30"}, 250);
    o.progressed = [start] { return Clock::now() - start < 600ms; };
    const auto r = osplat::runProcess(o);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(r.ended);
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 5s);
}

TEST(Process, CancelEndsTheChildAtOnce) {
    std::atomic<int> cancel{0};
    auto o = run({"/bin/sleep", "30"}, 0);
    o.cancel = &cancel;
    // Raised while the child runs, or before it starts: either way it is ended at once.
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        cancel = 1;
    });
    const auto start = Clock::now();
    const auto r = osplat::runProcess(o);
    t.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(ManualResetEvent, StaysSetUntilResetAndReleasesEveryWaiter) {
    osplat::ManualResetEvent e;
    EXPECT_FALSE(e.waitFor(10ms));
    std::atomic<int> released{0};
    std::thread a([&] { e.wait(), ++released; });
    std::thread b([&] { e.wait(), ++released; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(released, 0);
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(released, 2);
    EXPECT_TRUE(e.waitFor(0ms)); // still set
    e.reset();
    EXPECT_FALSE(e.isSet());
}

} // namespace
