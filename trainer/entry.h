#pragma once
#include <iostream>
namespace tavorine::trainer {
inline int main(int, char**) { std::cerr << "ERROR: not built yet\n"; return 1; }
}
