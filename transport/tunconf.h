// Tunnel channels (one section each of stunnel.conf) and the configuration file's writer and
// reader; the "Channel Definition" dialog (2612) of the Secure Transfer settings page.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

struct SecurityChannel
{
    int valid;          // 1 for a channel read from the file
    int negotiate;      // 1: TLS negotiated inside the protocol; 0: TLS from the first byte
    int protocol;       // 0 none, 1 smtp, 2 pop3, 3 imap, 4 nntp
    int32_t local_port; // port on localhost (1 to 65535); -1 when unknown
    int32_t server_port;// port of the real server; -1 when unknown
    char* server_host;
    char* name;
    char* ca_file;      // per-channel CA file, added to the system's CA store; null or "" for none
};

struct SecurityChannelNode
{
    SecurityChannel* channel; // null in the head node
    SecurityChannelNode* next;
    SecurityChannelNode* prev;
};

struct SecurityChannelIter
{
    int count;                // channels returned so far
    SecurityChannelNode* head;
    SecurityChannelNode* node;
};

// Dialog and control ids.
enum
{
    SECURITY_CHANNEL_DLG = 2612,
    SECURITY_CHANNEL_LIST = 103, // list box of the settings page
};

// The first channel for the host (without regard to case) and local port, else null.
SecurityChannel* SecurityChannelFind(const char* server_host, int local_port);
SecurityChannelIter* SecurityChannelIterNew();
SecurityChannel* SecurityChannelIterNext(SecurityChannelIter* iter);
SecurityChannelIter* SecurityChannelIterFree(SecurityChannelIter* iter);

// Dialog commands of the settings page (page holds list box 103).
int SecurityChannelAdd(HWND page);
int SecurityChannelEdit(HWND page);
int SecurityChannelDelete(HWND page);
MRESULT EXPENTRY security_channel_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Unlinks and frees the channel with the same local port and host; 1 also for an empty list.
int security_channel_remove(SecurityChannel* channel);
// Appends a channel to the list (taken over).
void security_channel_append(SecurityChannel* channel);
// A new channel: every field 0 or null, both ports -1.
SecurityChannel* security_channel_new();
SecurityChannel* security_channel_free(SecurityChannel* channel);
// Empties the list.
void security_channel_clear();
int security_channel_count();

// "smtp", "pop3", "imap", "nntp"; "xxxx" for any other value.
const char* security_protocol_name(int protocol);

// Writes stunnel.conf (nothing when there is no channel or no configuration path).
void security_stunnel_cnf_save();
// Reads stunnel.conf into a new list; 0 without a path or file.
int security_stunnel_cnf_load();
