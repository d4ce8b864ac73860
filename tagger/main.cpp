#include <csignal>
#include <iostream>

#include "tagger/entry.h"

int main(int argc, char* argv[])
{
    // A closed output pipe becomes a write error that ends the run with status 1.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    return tavorine::tagger::main(argc, argv);
}
