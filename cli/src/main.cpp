// Entry of the console client; commands arrive as the client is built.
#include <cstdio>

int main() {
    std::fputs("vistelo-cli: no commands are available yet\n", stderr);
    return 2;
}
