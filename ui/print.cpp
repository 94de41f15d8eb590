// Printing of messages and address books.
#include "ui/print.h"

#include "core/log.h"

void PrintInitialize()
{
    log_write(4, 'I', "PrintInitialize");
}
