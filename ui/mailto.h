// Mailto and attachment requests of the command line (mailto.ext, ATTACH.EXT in the mail store)
// read into a composition request and opened as a composition: WM_COMMAND 32111 of the main
// window.
#pragma once

struct CompRequest;

// Command 32111: with an account, a request from mailto.ext and ATTACH.EXT opened as a
// composition of the account that the sender of the command chose (the current account), else
// the default account when use_default is set and there is one, else the first account. Both
// files are deleted in every case.
void MainWinExternalMsgOpen(int use_default);
// Reads mailto.ext into the request: each line's address list before "?" is the To list, its
// query fields subject, body, cc and bcc (any case) fill the request; a later line replaces an
// earlier one. Fields are split before their values are decoded, and no decoded value can add a
// header line. 0 when the file cannot be opened (the request is untouched), else 1.
int MainWinExternalMsgMailto(CompRequest* req);
// Reads ATTACH.EXT into the request's attachment chain, one file per line named by its last
// path component. 0 when the file cannot be opened, else 1.
int MainWinExternalMsgAttach(CompRequest* req);
