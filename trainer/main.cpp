#include "trainer/entry.h"

int main(int argc, char* argv[]) { return tavorine::trainer::main(argc, argv); }
