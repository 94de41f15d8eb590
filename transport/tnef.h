// The TNEF extractor program: its check, the list of files inside a winmail.dat, their
// extraction and the ordinary MIME message built from them.
//
// The program runs from an argument vector (no shell). File names come from the sender, so
// every listed name is reduced to a plain file name and files are read only from the folder
// the extraction made for that call.
#pragma once

struct AttachInfo;
struct MessageRecord;

struct TnefEntry
{
    char* file_name;
    char* mime_type; // "type/subtype"
    char* stored_name; // the name the program writes the file under (file_name when it gives none)
    TnefEntry* next;
};

struct TnefList
{
    char* file;      // the TNEF file's path
    int count;
    TnefEntry* first;
};

// Looks for the program beside the client, else on PATH, and checks its version. 1 when it
// can be used.
int TNEFInit();
void TNEFClose();
// 1 while the program was found and answered the version check; its version text ("" none).
int TNEFIsWorking();
const char* TNEFVersion();

// 1 when the version command could be run.
int tnef_program_test1();
// The files of a TNEF file (at most eight), or null when the program could not be run or
// listed nothing. Freed with TnefListFree.
TnefList* tnef_program_list_attachments(const char* tnef_file);
void TnefListFree(TnefList* list);
// Extracts the files of the TNEF file into dir (null: the temporary directory). 1 when the
// program ran and ended with exit code 0.
int TNEFExtractAttachments(const char* tnef_file, const char* dir);

// Writes into out_path the received message msg_path up to the TNEF part's header, one MIME part
// per listed file found in dir, and the closing boundary. 1 when the file is complete.
int tnef_write_message(const char* msg_path, const AttachInfo* part, const TnefList* list, const char* dir,
                       const char* boundary, const char* out_path);
// Converts the message's TNEF part into a new message filed in the account's Transient folder
// (else its Trash) and returns its path (heap text; the caller opens it) or null.
char* TNEFMessageOpen(MessageRecord* message, AttachInfo* part);
