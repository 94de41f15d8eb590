// MIME section tree of a message file.
//
// Least form: the section record and the parser are not built yet. ParseMIMEMessage gives no
// tree, so the header cache keeps none; callers treat NULL as "no tree".
#pragma once

struct MessageRecord;
struct MIMESection;

// Parses the message's file into a new tree and returns its root (the caller owns it).
MIMESection* ParseMIMEMessage(MessageRecord* message);
// Frees a tree from its root; answers NULL.
MIMESection* ParseMIMEMessageFree(MIMESection* root);
