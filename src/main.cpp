// Entry of the desktop program; start-up grows here as the core is assembled.
#include <cstdio>

int main() {
    std::fputs("vistelo: the desktop program is not assembled yet\n", stderr);
    return 1;
}
