// The outside TLS tunnel program (stunnel): security start-up and shutdown, the tunnel's files,
// the supervisor thread that runs it, stopping and restarting it, and the check made before a
// session of a secure account.
#pragma once

// Starts OpenSSL, seeds its random generator, runs the file test, reads stunnel.conf and starts
// the supervisor thread when the tunnel is enabled and found. Returns 1.
int SecurityInit();
// Logs "Closing Security..." and stops a running tunnel program.
void SecurityClose();

// Works out the program, configuration and log paths, deletes the old log; the program-found flag.
int security_stunnel_test();
// Body of the supervisor thread.
void security_stunnel_startthread(void* unused);
// 1 when no tunnel was recorded or it was killed; 0 when the kill failed or it had gone.
int security_stunnel_stop();
// File test, configuration read and supervisor start; 1 when a tunnel process is recorded.
int SecurityStunnelRestart();

// True while the tunnel program runs: secure accounts then connect to "localhost".
bool SecurityTunnelRunning();
// The recorded tunnel process id, -1 when none.
int security_stunnel_pid();
// Before a session of an account with the secure flag: 1 go on, 0 stop.
int SecuritySessionCheck(int secure);
// Fills buf with size - 1 random lower-case hexadecimal digits and a NUL.
void SecurityRandomHex(char* buf, int size);

// Paths set by the file test ("" before it).
const char* security_program_path();
const char* security_conf_path();
const char* security_log_path();
