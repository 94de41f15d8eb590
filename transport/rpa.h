// RPA (Remote Passphrase Authentication) log-on over an established POP connection.
#pragma once

struct ConnectionObject;

// Runs the RPA exchange after the greeting (send flag: the identity of sending): 1 logged on,
// 0 not.
int RPALogon(ConnectionObject* conn, int send);
