// Entry of the sender program.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "corvsend: not built yet\n");
    return 0;
}
