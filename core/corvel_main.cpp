// Entry of the client program.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "corvel: the client's start-up is not built yet\n");
    return 0;
}
