#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "tagger/entry.h"

int main(int argc, char* argv[])
{
    // A closed standard descriptor would be taken by the model file. Fill it:
    // no input; output that fails to write (so the run ends with an error).
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY) != fd)
            return 1;
    // A closed output pipe becomes a write error that ends the run with status 1.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    return tavorine::tagger::main(argc, argv);
}
