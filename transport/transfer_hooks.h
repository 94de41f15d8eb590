// What the transfers install for the modules below them at start: the transfer state and
// statistics of the accounts, the fetch and send of the start-up and the poll timer, the
// senders of the send queue and the compositions of the reply commands (through the account's
// checks).
#pragma once

// Installs them; the program's start-up calls it before the accounts are loaded.
void TransportInstallHooks();
