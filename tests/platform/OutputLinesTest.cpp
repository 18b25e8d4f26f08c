// Standard output that is no terminal gets whole lines in blocks: held while
// the loop does not turn, handed over by the loop within a tenth of a second, and at
// the exit. A child process writes into a pipe; the parent reads it.
#include "platform/OutputLines.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits (bounded) for one byte on fd.
bool ReadByte(int fd, char& c)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1;
}

// What the pipe holds now, without waiting.
std::string Available(int fd)
{
    std::string got;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(OutputLines, APipeGetsWholeLinesInBlocksWithinASecondAndAtTheExit)
{
    int out[2], toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        char c;
        WriteOutputLine("first");
        WriteOutputLine("second");
        (void)!::write(fromChild[1], "w", 1);
        if (!ReadByte(toChild[0], c))
            std::_Exit(2);
        // The loop turns: the time bound hands the lines over.
        PumpFor(1500);
        (void)!::write(fromChild[1], "p", 1);
        if (!ReadByte(toChild[0], c))
            std::_Exit(2);
        WriteOutputLine("last");
        std::exit(0);
    }
    ::close(out[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    char c = 0;
    ASSERT_TRUE(ReadByte(fromChild[0], c));
    EXPECT_EQ(Available(out[0]), "") << "held while the loop has not turned";
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    ASSERT_TRUE(ReadByte(fromChild[0], c));
    EXPECT_EQ(Available(out[0]), "first\nsecond\n");
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Available(out[0]), "last\n") << "the exit hands over the rest";
    for (int fd : {out[0], toChild[0], toChild[1], fromChild[0], fromChild[1]})
        ::close(fd);
}

}   // namespace
