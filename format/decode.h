// Transfer decoding: one section of a stored message file (a MIME part body, an embedded
// uuencode block, a PGP public-key block, a BinHex block) into a file of its own.
//
// The message file is read as a text stream (CR LF reads as a line feed; positions are raw
// byte offsets). Base64 and uuencode output is written byte for byte, every other decoder's
// output as text (a line feed becomes CR LF).
#pragma once

#include <cstdint>
#include <cstdio>

struct AttachInfo;

enum
{
    DECODE_CANCELLED = 0, // the user cancelled the save dialog or declined to overwrite
    DECODE_DONE = 1,
    DECODE_IO_ERROR = 2,  // a file could not be opened or created
    DECODE_NO_PATH = 3,   // message path or output path missing
};

// Decodes the section info describes from the message file into out_path (created or
// replaced). A uuencode section asks where to save it first ("Choose File to Save As"), unless
// the calling thread has switched the dialog off (DecodeSetInteractive). is_for_display drops
// embedded uuencode and PGP key blocks from decoded text. Result: DECODE_*, or BinHex's own.
int DecodeFile(const AttachInfo* info, const char* msg_path, const char* out_path, int is_for_display);

// The same from a stream over the message's bytes into out (neither closed), for every
// encoding but BinHex (whose decoder reads the file itself): DECODE_DONE, or DECODE_NO_PATH
// without a stream.
int DecodeSectionStream(const AttachInfo* info, FILE* in, FILE* out);

// Decodes a file that names its transfer encoding in a "Content-Transfer-Encoding" header line
// (from the end of its header block on, without asking anything) into out_path: 1 when
// decoded, 0 when it names none that needs decoding (nothing written), -1 when it could not be
// decoded.
int DecodeTransferFile(const char* path, const char* out_path);

// Per thread: with on 0 DecodeFile never shows a dialog (worker threads: filters, fax hand-off,
// forwarding); a uuencode section is then written to out_path like any other. Answers the
// previous state (1 at the start).
int DecodeSetInteractive(int on);

// Section decoders. Each seeks the input itself and closes neither stream; all answer 1. A body
// end of 0 or less means up to the end of the file.
int decode_copy_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end);
int decode_qp_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end);
int decode_uue_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end);
int decode_b64_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end);
int DecodePGPSection(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end);

// Copies text lines from the input's position to the output, leaving out embedded uuencode and
// PGP public-key blocks; a boundary line of boundary ends the copy.
void decode_skip_uue_pgp(FILE* in, FILE* out, const char* boundary);
