// The send queue.
#pragma once

// Start of the module: logs "MessageInit.", creates the module mutex. MessageClose closes it.
void MessageInit();
void MessageClose();
