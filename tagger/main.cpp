#include <iostream>

#include "common/program_entry.h"
#include "tagger/entry.h"

int main(int argc, char* argv[])
{
    // A closed standard input is an empty data set: nothing to tag.
    if (!tavorine::prepare_standard_streams(tavorine::closed_input::reads_empty))
        return 1;
    std::ios::sync_with_stdio(false);
    return tavorine::tagger::main(argc, argv);
}
