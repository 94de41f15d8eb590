// Internals of the queues (queue.cpp) that the program starts use.
#pragma once

#include "platform/dos/dos.h"

// True when name has the form of a queue name ("\QUEUES\" and more, either case, either slash).
bool plat_queue_name_valid(PCSZ name);

// Writes an element whose data the layer allocated with malloc() into the queue of that name.
// The reader frees it after a read; a purge or the queue's end frees it when no one has read it.
// ERROR_QUE_NAME_NOT_EXIST when no such queue exists (data is then freed too).
APIRET plat_queue_write_owned(PCSZ name, ULONG request, ULONG length, void* data, ULONG priority);
