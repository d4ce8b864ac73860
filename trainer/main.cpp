#include "common/program_entry.h"
#include "trainer/entry.h"

int main(int argc, char* argv[])
{
    // Data read from a closed standard input must fail, not train on nothing.
    if (!tavorine::prepare_standard_streams(tavorine::closed_input::fails))
        return 1;
    return tavorine::trainer::main(argc, argv);
}
