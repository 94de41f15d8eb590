// Gzip archiving of folders and message files through the zlib library bound at run time.
//
// A compressed folder keeps each message file "x.msg" as "x.msg.gz". Every copy is written
// beside its target and renamed over it only once every write and the close succeeded, so a
// failed copy never replaces or deletes anything; compressed and expanded files keep the
// access and modification times of their source.
#pragma once

struct FolderRecord;
struct MessageRecord;

// The archive extension and the plain message pattern.
extern const char* const ArchiveExt; // ".gz"

// Loads the zlib library and binds its entries; archiving stays unavailable without it.
void ArchiveCtor();
// Frees the zlib library.
void ArchiveDtor();
// 1 while the library and all its entries are bound.
int ArchiveIsAvailable();

// Plain source -> new gzip file at target; 1 on success, 0 otherwise (target untouched).
int archive_gzip_file(const char* source, const char* target);
// Gzip source -> plain file at target (replaced); 1 on success, 0 otherwise (target untouched).
int archive_gunzip_file(const char* source, const char* target);

// Expands one compressed file; a null target is the source without its ".gz" ending. The
// target gets the source's times; the source is never deleted.
int ArchiveDecompressFile(const char* source, const char* target);
// Compresses every "*.msg" of the folder and deletes each plain file once its copy is in place.
// 0 for a null folder or when nothing matches.
int ArchiveCompressFolder(FolderRecord* folder, int show_progress);
// Expands every "*.gz" of the folder and deletes each compressed file once its copy is in place.
int ArchiveDecompressFolder(FolderRecord* folder, int show_progress);
// Writes path + ".gz" with the plain file's times; the plain file stays (the caller deletes it
// on 1).
int ArchiveCompressMsg(const char* path);
// A plain file for a message whose folder keeps it compressed: in the temporary directory with
// to_temp, else beside the compressed file. Heap path (caller frees) or null.
char* ArchiveDecompressMsg(MessageRecord* message, int to_temp);
