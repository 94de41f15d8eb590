// Entry of the client program.
#include "app/main.h"
#include "platform/display/display.h"

int main(int argc, char** argv)
{
    return DisplayRun(argc, argv, corvel_client_main);
}
