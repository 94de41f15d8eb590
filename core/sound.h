// The new-mail sound: a tune through the system speaker (trumpet.txt of the tools directory,
// else a built-in one) or a wave file through the multimedia library "mciapi.dll". Every sound
// plays in a short-lived thread of its own; the callers never wait for it.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct AcctRecord;

// What the new-mail sound needs of an account (acct.ini SYSBEEP, WAV, WAVFILE).
struct SoundAcctSettings
{
    int sysbeep;         // play the tune
    int wav;             // play wavfile, the tune when that fails
    const char* wavfile; // read before SoundNewMail returns; may be NULL
};

// The account module's reader of those settings. Until one is installed, every account has
// the acct.ini defaults: SYSBEEP 1, WAV 0, WAVFILE "corvel.wav".
typedef void (*SoundAcctFn)(const AcctRecord* acct, SoundAcctSettings* settings);
void SoundSetAcctFn(SoundAcctFn fn);

// Announces new mail for the account (NULL: nothing) in a thread of its own (32 KB stack, its
// own anchor block and message queue): the tune when SYSBEEP is on; with WAV on, its WAVFILE,
// and the tune when that could not be played.
void SoundNewMail(const AcctRecord* acct);
// Plays a wave file (NULL or "": nothing) in a thread of its own (32 KB stack) with a private
// copy of the path.
void SoundPlayFile(const char* path);
// At shutdown: asks the sound threads still playing to end, waits up to 5 s for them, then
// frees the multimedia library (left loaded, and logged, while a thread still plays). A later
// wave file loads the library again, as the first one did.
void SoundClose();

// Plays trumpet.txt of the tools directory note by note through the speaker, or the built-in
// tune when the file cannot be opened. Each line (at most 99 characters are read; a longer
// line's rest is skipped) holds a frequency in Hz, then after any non-digits a duration in ms;
// a line without a frequency or with frequency 0 is skipped. Stops when the thread is asked to
// end.
void sound_play_tune();
// Plays a wave file through the library's "mciPlayFile"; 1 when played, 0 otherwise. The first
// call loads the library: a failure is logged and shown in the "Sound" error dialog once, and
// every later call returns 0 at once (until SoundClose).
int sound_play_wav1(const char* path);
// The file sound_play_wav1 plays for path: the first that exists of path in the user tools
// directory, the tools directory and the program directory (an absolute path stays as it is),
// else path unchanged. Cut to size - 1 into buf; returns buf.
char* sound_find_file(const char* path, char* buf, size_t size);

// The sound threads started and not yet ended.
int sound_thread_count();

// For tests: the speaker call the tune uses (NULL: DosBeep again).
typedef APIRET (*SoundBeepFn)(ULONG frequency, ULONG duration_ms);
void sound_set_beep_fn(SoundBeepFn fn);
