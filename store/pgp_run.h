// Outside programs run from an argument vector with their standard files redirected by the
// client (no shell): used by the PGP/GnuPG actions, the classifier and the TNEF extractor.
#pragma once

#include <string>
#include <vector>

struct PgpRunSpec
{
    std::vector<std::string> argv; // argv[0] the program (a path, or a name found on PATH)
    const char* input = nullptr;   // written to the program's standard input, then closed
    size_t input_len = 0;
    const char* in_path = nullptr; // standard input from this file (when no input text)
    const char* out_path = nullptr;// standard output into this file (created, replaced)
    const char* err_path = nullptr;// standard error into this file; null: into out_path or nowhere
    std::vector<std::string> env;  // entries "NAME=value" added to the client's environment
};

// Runs the program and waits for it. 0 when it could not be started; else 1 with *status the
// exit code, or 128 + signal number with *signalled set to 1.
int PgpRunProgram(const PgpRunSpec& run, int* status, int* signalled);

// The program: dir/name when that file exists (dir may be null), else name found on PATH;
// "" when neither exists. A name with a slash is taken as a path.
std::string PgpFindProgram(const char* name, const char* dir);
