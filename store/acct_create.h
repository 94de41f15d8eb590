// Making a new account from a template record (AcctSetDefaults, then edited in the notebook).
#pragma once

struct AcctRecord;

// Makes the account directory (a unique name from FROMEMAIL, private), the standard folders,
// acct.ini and headers/, moves the files staged in the temporary directory (xfile.spl,
// filters.lst, canned replies, signatures) into it, writes the lists, then loads the new
// account and appends it to the account list. The template keeps its fields (its folder
// records are freed); the caller frees it. Every failure is logged and shown. The new
// account, or NULL when no directory could be made or the account could not be loaded.
AcctRecord* AcctCreateAcct(AcctRecord* tmpl);
