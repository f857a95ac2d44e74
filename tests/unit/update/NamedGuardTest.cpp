/*
 * Tests a named guard that only one holder can take at a time. acquire reports Acquired or
 * HeldElsewhere, destroying the holder releases the guard, and isHeldBy tells which process holds
 * it. A child process that takes the guard and is then killed shows that the guard becomes free
 * again without a clean release.
 */
#include "platform/x11/NamedGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using x11window::NamedGuard;

std::string uniqueName() {
    // The process id keeps concurrent test runs from sharing one guard.
    return "KavriPalomine-unit-" + std::to_string(::getpid());
}

TEST(NamedGuard, OneHolderAtATimeAndReleasedOnDestruction) {
    const std::string name = uniqueName();
    {
        NamedGuard first(name);
        ASSERT_EQ(first.acquire(), NamedGuard::Result::Acquired);
        NamedGuard second(name);
        EXPECT_EQ(second.acquire(), NamedGuard::Result::HeldElsewhere);
        EXPECT_FALSE(second.held());
    }
    NamedGuard again(name);
    EXPECT_EQ(again.acquire(), NamedGuard::Result::Acquired);
}

TEST(NamedGuard, HolderKilledLeavesNoStaleGuard) {
    const std::string name = uniqueName() + "-crash";
    // The pipe makes the parent wait until the child reports holding the guard, so the probe does
    // not race the child's acquire.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedGuard held(name);
        const char ok = held.acquire() == NamedGuard::Result::Acquired ? '1' : '0';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    NamedGuard probe(name);
    EXPECT_EQ(probe.acquire(), NamedGuard::Result::HeldElsewhere);
    // The holder is told apart from any other process.
    EXPECT_TRUE(probe.isHeldBy(child));
    EXPECT_FALSE(probe.isHeldBy(::getpid()));
    EXPECT_FALSE(NamedGuard(name + "-other").isHeldBy(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // After the kill and reap, the same probe that failed before now acquires, so a refused
    // acquire can be retried.
    EXPECT_EQ(probe.acquire(), NamedGuard::Result::Acquired);
    EXPECT_TRUE(probe.isHeldBy(::getpid()));
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
