// BinHex 4.0 (RFC 1741): the decoder of BinHex sections and the BinHex encoder of attachment
// files. Only the data fork is handled either way.
//
// Each decoding and encoding keeps its own state, so any number of threads may run them at
// once. DoQHeader and DoQFork work on the decoding that DecodeBinhexSection is running on the
// calling thread.
#pragma once

#include <cstdint>
#include <cstdio>

// Decodes the BinHex block that follows the first ":" at or after body_start in the message
// file into the data fork at out_path (created or replaced; the name stored in the block is
// not used). 1 when the data fork was written whole and its CRC matched; 2 on any failure:
// message file not readable, no BinHex data, a header CRC failure, output not creatable, data
// ending before the data fork's length (the partial output is removed), a data fork CRC
// failure.
int DecodeBinhexSection(const char* msg_path, const char* out_path, int64_t body_start);

// Reads and checks the header of the running decoding; its name goes to name (256 bytes).
// 1 when its CRC matched, 0 otherwise (also when the data ends inside the header, or when no
// decoding runs on this thread).
int DoQHeader(char* name);
// Writes data_length bytes of the data fork to out_path: as text with carriage returns turned
// into line feeds when file_type (4 bytes) is "TEXT" in any case, byte for byte otherwise.
// 1 when the fork's CRC matched, 0 on a CRC failure or when the output cannot be created or
// written, 3 when the data ends early (the output is closed and left for the caller).
int DoQFork(const char* out_path, unsigned long data_length, const char* file_type);

// Writes the file as a BinHex 4.0 block into stream: the introduction line, an empty line,
// ":", the header (the file-name part of path, type "BINA", creator "Ike."), the data fork
// (0x90 written as 0x90 0x00, runs not compressed), the CRCs, in lines of 64 characters, then
// ":" and an empty line. 0 when written, 1 when the file cannot be read (nothing is written)
// or a write of the stream fails.
int EncodeBinhexFile(const char* path, FILE* stream);
