// Printing of messages and address books.
#pragma once

// Module start-up: logs "PrintInitialize" and sets up the printing state.
void PrintInitialize();
