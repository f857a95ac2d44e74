#include "platform/os/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace osplat {
namespace {

// The child's way out when it cannot exec: its errno to the parent, then exit 127.
[[noreturn]] void childFailed(int reportFd) {
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(reportFd, &e, sizeof e);
    ::_exit(127);
}

using Clock = std::chrono::steady_clock;

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

void drain(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EOF, EAGAIN or an error
    }
}

void record(int status, ProcessResult& r) {
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
}

// Whether the child has ended, without reaping it, so its process group id cannot be taken
// by another process while we still signal it.
bool exitedUnreaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Ends the child's process group, SIGTERM first, then SIGKILL, and reaps the child.
void endChild(pid_t pid, int graceMs, ProcessResult& r) {
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::milliseconds(graceMs);
    while (Clock::now() < until && !exitedUnreaped(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Whatever it started goes too; the group still exists as long as the child is unreaped.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    record(status, r);
    r.exitCode = -1;
}

} // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

void setEnvironmentEntry(std::vector<std::string>& env, const std::string& name,
                         const char* value) {
    const std::string prefix = name + "=";
    for (auto it = env.begin(); it != env.end();) {
        if (it->compare(0, prefix.size(), prefix) == 0)
            it = env.erase(it);
        else
            ++it;
    }
    if (value)
        env.push_back(prefix + value);
}

ProcessResult runProcess(const ProcessOptions& options) {
    ProcessResult result;
    // A program that is missing or not executable is not started (posix_spawn reports this
    // too, but not on every C library).
    if (options.argv.empty() || ::access(options.argv[0].c_str(), X_OK) != 0)
        return result;

    std::vector<std::string> args = options.argv;
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> envTexts =
        options.environment ? *options.environment : currentEnvironment();
    std::vector<char*> envp = pointers(envTexts);

    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int execFds[2] = {-1, -1};
    if (::pipe2(execFds, O_CLOEXEC) != 0) {
        if (options.captureOutput) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        return result;
    }

    int fileFd = -1;
    if (!options.outputFile.empty()) {
        fileFd = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fileFd < 0) {
            if (options.captureOutput) {
                ::close(pipeFds[0]);
                ::close(pipeFds[1]);
            }
            ::close(execFds[0]);
            ::close(execFds[1]);
            return result;
        }
    }

    const char* workingFolder =
        options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();
    const pid_t parent = ::getpid();
    // No handler of ours may run in the child between fork and exec: every signal stays
    // blocked until the child has put its dispositions back to the defaults.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child. Other threads of the parent may hold locks, so only async-signal-safe
        // calls are made from here to exec.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);
        // Its own process group, so that ending it also ends whatever it started ...
        ::setpgid(0, 0);
        // ... and it dies with us, even when we are killed outright. The signal is armed
        // only now: a parent that died in between has already left us to another parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            childFailed(execFds[1]);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::dup2(in, 0) < 0)
            childFailed(execFds[1]);
        const int out =
            options.captureOutput ? pipeFds[1] : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0 || ::dup2(fileFd >= 0 ? fileFd : out, 1) < 0 || ::dup2(out, 2) < 0)
            childFailed(execFds[1]);
        if (workingFolder && ::chdir(workingFolder) != 0)
            childFailed(execFds[1]);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        childFailed(execFds[1]);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid > 0)
        ::setpgid(pid, pid); // also here, so the group exists before we may signal it
    if (options.captureOutput)
        ::close(pipeFds[1]);
    if (fileFd >= 0)
        ::close(fileFd);
    ::close(execFds[1]);
    bool execFailed = pid < 0;
    if (pid > 0) {
        int childErrno = 0;
        ssize_t n;
        while ((n = ::read(execFds[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
        }
        if (n > 0) {
            execFailed = true;
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(execFds[0]);
    if (execFailed) {
        if (options.captureOutput)
            ::close(pipeFds[0]);
        return result;
    }
    result.started = true;

    int readFd = options.captureOutput ? pipeFds[0] : -1;
    if (readFd >= 0)
        ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);

    const auto idle = std::chrono::milliseconds(options.idleLimitMs);
    auto deadline = Clock::now() + idle;
    for (;;) {
        int status = 0;
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            record(status, result);
            break;
        }
        if (w < 0 && errno != EINTR)
            break;
        if (options.cancel && options.cancel->load()) {
            result.ended = result.cancelled = true;
            endChild(pid, options.termGraceMs, result);
            break;
        }
        if (options.progressed && options.progressed())
            deadline = Clock::now() + idle;
        if (options.idleLimitMs > 0 && Clock::now() >= deadline) {
            result.ended = true;
            endChild(pid, options.termGraceMs, result);
            break;
        }
        if (readFd >= 0) {
            pollfd p{readFd, POLLIN, 0};
            const int n = ::poll(&p, 1, 50);
            if (n > 0) {
                if (p.revents & POLLIN)
                    drain(readFd, result.output);
                if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
                    // Every writer is gone; keep waiting for the exit without the pipe.
                    ::close(readFd);
                    readFd = -1;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (readFd >= 0) {
        drain(readFd, result.output);
        ::close(readFd);
    }
    return result;
}

} // namespace osplat
