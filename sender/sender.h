// The console sender program corvsend: its run state, the account file reader, the message
// file writer with its own encoders, and the hand-over to the running client.
//
// corvsend shares no code with the client. It meets the client only in files and on the pipe:
// the account's acct.ini (keyed records of 384 bytes, read through a text stream), the GLOBAL
// settings CHARSET, DEFENC and NOENC of CORVEL.INI (CHARSET is a row of the client's charset
// table), the outbox's folder.bag and folder.uct, and the instance pipe of the mail store.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/plat_types.h"

// ---------------------------------------------------------------------------------------------
// Run state (send_job.cpp)

#define SEND_PROGRAM_NAME "Corvsend/2"
#define SEND_VERSION_TEXT "2.19.00.1085"
extern const char SendVersionText[];
// The version as numbers: 2, 19, 2, 1085 and 87.
extern const int SendVersionNumbers[5];

enum
{
    SEND_MODE_FAX = 1,
    SEND_MODE_MESSAGE = 2,
    SEND_MODE_ATTACHMENT = 3,
};

enum
{
    SEND_STATE_RUNNING = 1, // the client's pipe was opened
    SEND_STATE_BUSY = 2,    // the pipe stayed busy; the message goes into the outbox index
    SEND_STATE_STOPPED = 3, // no client; the message goes into the outbox index
};

// Field limits of the command line values (characters).
enum
{
    SEND_TEXT_MAX = 255,
    SEND_BODY_MAX = 511,
    SEND_CMDLINE_MAX = 1023,
};

// One entry of an address list, in command-line order.
struct SendAddr
{
    std::string name;    // display name, "" when none
    std::string address;
    SendAddr* next;
};

// The whole run state of the program.
struct SendJob
{
    std::string command_line; // every argument followed by one blank (at most 1,023 bytes)
    std::string file;         // file to send (fax file or attachment); "" in Message mode
    std::string to;
    std::string cc;
    std::string bcc;
    std::string subject;      // the Subject text; converted to the mail charset when written
    std::string subject_given;// the subject as given, for the outbox index
    std::string account_dir;  // the account's directory, absolute once the working folder is set
    std::string body_file;    // body text file; a converted temporary copy while it is written
    int wrap_width = 72;      // quoted-printable line width, never below 72
    int mode = 0;             // SEND_MODE_*
    int state = 0;            // SEND_STATE_*; also the exit code
    ULONG error = 0;          // number of the fatal error being reported
    std::string temp_dir;     // TMP, else TEMP
    HFILE pipe = 0;           // open pipe to the client, 0 when none
    ULONG current_disk = 0;
    std::string current_dir;  // without the leading "/"
    std::string pipe_name;
    std::string outbox;       // the account's outbox folder
    std::string msg_path;     // message file: full path, name, base-36 base
    std::string msg_name;
    std::string msg_base;
    std::string from_email, from_real, reply_email, reply_real;
    int32_t defatttype = 1;   // 1 base64, 3 BinHex 4.0, other uuencode
    int32_t charset = 1;      // CHARSET: a row of the client's charset table
    int32_t defenc = 0;       // DEFENC: 8-bit text goes out as 8bit
    int32_t noenc = 0;        // NOENC: no conversion, no encoding, label us-ascii
    int eight_bit = 0;        // bytes 0x80-0xFF found in the body file
    SendAddr* to_list = nullptr;
    SendAddr* cc_list = nullptr;
    SendAddr* bcc_list = nullptr;
    std::string size_text;
    FILE* msg = nullptr;      // the message file while it is written
    std::string temp_file;    // temporary body file, removed when the run ends
};

extern SendJob g_send;

// Clears the run state (a fresh SendJob, lists freed).
void SendJobReset();

// Reports the fatal error g_send.error with text: the "0" notice to the client when the pipe is
// open, CORVSEND.ERR in the current folder, the standard error stream; removes a half-written
// message file and the temporary file; ends the program with the error number.
[[noreturn]] void SendFatal(const char* text);
// SendFatal with a printf format.
[[noreturn]] void SendFatalf(ULONG error, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the command line and the usage text and ends the program with 0.
[[noreturn]] void SendUsage();

// Prints the banner line.
void SendBanner();
// Builds the command line text and reads the temporary folder (error 4).
void SendStart(int argc, char** argv);
// Parses both command-line styles into g_send (errors 5 to 10; usage ends with 0), then checks
// that the named files exist (errors 11 and 12).
void SendParseCommandLine(int argc, char** argv);
// Makes the parent of the account directory (the mail store) the current folder and keeps the
// current disk and folder.
void SendSetWorkingDir();

// ---------------------------------------------------------------------------------------------
// Account file and settings (send_ini.cpp)

struct SendIniEntry
{
    int type;         // the record's type byte, sign-extended
    char key[127];
    char value[256];
    SendIniEntry* next;
};

struct SendIni
{
    std::string file_name;
    SendIniEntry* first;
    SendIniEntry* last;
};

// Reads every complete 384-byte record of path through a text stream, in file order; a file
// that cannot be opened gives an empty list. Never NULL.
SendIni* SendIniOpen(const char* path);
// First entry whose key equals key without regard to case (ASCII), or NULL.
SendIniEntry* send_ini_find(SendIni* ini, const char* key);
// Copies the first min(size, 256) bytes of the value; 1, or 0 (destination untouched) when the
// key is missing.
int SendIniGetBinary(SendIni* ini, const char* key, int size, void* dest);
// Copies the value, or def when the key is missing, into dest (size bytes, at most 256 used),
// always terminated within them; 1 when the key was found.
int SendIniGetString(SendIni* ini, const char* key, int size, char* dest, const char* def);
void SendIniClose(SendIni* ini);

// The settings step: acct.ini of the account directory (errors 13, 14) and the GLOBAL settings
// of CORVEL.INI in the current folder (error 15).
void SendReadSettings();

// ---------------------------------------------------------------------------------------------
// Mail charsets and code page conversion (send_cp.cpp)

// The MIME name the message is labelled with: "us-ascii" with NOENC, else the name of the
// CHARSET row (a value that is no row stands for row 1, utf-8, as in the client).
const char* SendMailCharsetName();
// The sender's own table index (0 us-ascii, 1 to 10 iso-8859-1 to -10, 11 koi8-r) of the
// CHARSET row, -1 for a row without one.
int SendCharsetTableIndex(int row);

// The characters of the bytes 0x80 to 0xFF of a code page or charset (entry = byte - 0x80):
// bytes of two tables with the same value are the same character.
typedef uint32_t SendCpTable[128];

// Converts the NUL-terminated input between the process code page and the sender's charset
// table charset (0 to 11) through the built-in tables: direction non-zero code page to
// charset, zero charset to code page. A code page without a table copies the input; a charset
// above 11 writes an empty output. in and out may be the same buffer (out as long as in).
void SendCpConvert(int charset, int direction, const char* in, char* out);
void send_cp_to_charset(const uint32_t* cp_table, const uint32_t* cs_table, const char* in, char* out);
void send_cp_from_charset(const uint32_t* cp_table, const uint32_t* cs_table, const char* in, char* out);
// The table of a process code page (437, 850, 852, 857, 860, 861, 863, 865, 866) or NULL.
const uint32_t* send_cp_table(ULONG codepage);
// The table of a sender charset 0 to 11, or NULL.
const uint32_t* send_charset_table(int charset);

// Converts a text from the process code page into the mail charset of g_send: through the
// built-in tables when both have one, else through the system's converter; NOENC, or a text
// the converter cannot take, leaves it unchanged. A character the charset lacks becomes a blank.
std::string send_convert_text(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Encoders (send_encode.cpp). The file encoders read their input themselves and write nothing
// at all when it cannot be opened.

void SendEncodeQpFile(const char* path, FILE* out);
// The RFC 2047 "Q" encoded word of text in the mail charset.
std::string SendEncodeHeaderWord(const std::string& text);
void SendEncodeUuFile(const char* path, FILE* out);
void SendEncodeB64File(const char* path, FILE* out);
void SendEncodeBinhexFile(const char* path, FILE* out);
void SendCopyTextFile(const char* path, FILE* out);

// BinHex 4.0 steps (one encoding at a time).
void binhex_reset();
void binhex_crc_update(unsigned char byte);
void binhex_put_byte(unsigned char byte);
void binhex_put_word(unsigned value);
void binhex_put_long(uint32_t value);
void binhex_put_bytes(const void* data, size_t len);
void binhex_flush();

// The attachment's name: the part of path after its last "/", "\" or ":", with control
// characters made "_" so that it cannot end a line of the message.
std::string send_file_base_name(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Message file writer (send_msg.cpp, send_addr.cpp)

#define SEND_BOUNDARY "83750923759.CORVSEND"

// Writes the message file into the outbox folder; 1 when it is complete. Failures are fatal.
int SendPrepareMessage();
// Counts the bytes 0x80-0xFF of the body file into g_send.eight_bit.
void SendScan8Bit();
// Makes the unique name base + counter + ".MSG" in folder and creates it exclusively; the
// stream, or NULL when no name could be had.
FILE* SendMsgCreateFile(const std::string& folder, std::string* base, std::string* name, std::string* path,
                        long* counter);
// Six base-36 digits of the time (most significant first).
std::string send_base36_time(time_t t);

// The entries of a comma-separated address list; NULL for a text without entries.
SendAddr* SendParseAddrList(const char* text);
void SendFreeAddrList(SendAddr* list);
// In place; the new length. Both keep at most 255 characters.
int send_strip_quotes(char* text);
int send_trim_blanks(char* text);
// True when an address can stand between angle brackets: no control character, "<" or ">".
bool send_address_ok(const std::string& address);
// True for a recipient: an address as above of the form local-part "@" domain, both parts not
// empty, no blank outside a quoted local part.
bool send_recipient_ok(const std::string& address);

void SendMsgWriteFrom(const std::string& name, const std::string& address);
void SendMsgWriteReplyTo(const std::string& name, const std::string& address);
void SendMsgWriteDate();
// The Date header's text for t (local time): "Mon, 05 Sep 2011 14:03:22 +0100 (CET)".
std::string send_date_text(time_t t);
void SendMsgWriteAddrList(const char* label, const SendAddr* list);
void SendMsgWritePriority(int level);
void SendMsgWriteMailer();
void SendMsgWriteMimeHeaders();
void SendMsgWriteSubject(const std::string& subject);
void SendMsgWriteBody(const std::string& body_file);
void SendMsgWriteAttachment(const std::string& file);
void SendMsgClose();

// Creates a new temporary file in the temporary folder under a unique name of the form
// CORVSEND-<pid>-<random>.TMP, exclusively, in text mode; NULL when none could be made.
FILE* send_temp_create(std::string* path);

// ---------------------------------------------------------------------------------------------
// Hand-over (send_handover.cpp)

// The instance pipe name of the current folder: "\pipe\crvrunning\<disk>[\<folder>]".
std::string send_pipe_name();
// The outbox mutex name: "\SEM32\<disk>\<outbox folder without its root>".
std::string send_outbox_mutex_name();
// Q encoding of an index text field, as the client stores it.
std::string send_index_q(const std::string& text);
// The folder.bag line for the current message (without the line end's translation).
std::string send_index_line(const struct tm& now, long long file_size);

// Opens the client's pipe with the busy retries; sets g_send.state and g_send.pipe.
void SendPipeOpen();
// Hands the message file to the client, or queues it into the outbox index (errors 18 to 20).
void SendHandOver(const std::string& path);
