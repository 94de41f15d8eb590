// The transfer statistics of an account (xferstat.dat in the account directory): the kept
// statistics of the SMTP, POP, IMAP and NNTP connection slots and of the classifier.
#pragma once

struct AcctRecord;

// Reads the account's xferstat.dat into its six records; nothing when the file is missing.
void UtilsDataStatLoad(AcctRecord* acct);
// Writes the six records (those with a count) to xferstat.dat; an account of 0 is ignored.
void UtilsDataStatSave(AcctRecord* acct);
