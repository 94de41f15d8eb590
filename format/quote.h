// In-place rewrites of text files: reply quoting and line folding for printing.
//
// Both read the file in text mode and write its new form through the safe rewrite of the
// platform layer (a new file beside it, renamed over it once complete): the file given is
// replaced only by a complete result, and on any failure it stays as it was.
#pragma once

// Results of QuoteFile.
enum
{
    QUOTE_OK = 0,
    QUOTE_NO_PATH = 1,
    QUOTE_NO_INPUT = 2,  // the file cannot be opened for reading
    QUOTE_NO_OUTPUT = 3, // the new file cannot be created
    QUOTE_FAILED = 4,    // reading, writing or replacing failed; the file is unchanged
};

// Puts prefix (NULL: "") in front of every line of the file at path; a line longer than any
// buffer still gets it once. With keep_signature 0 the text ends before a signature separator
// line "-- ". Returns QUOTE_*; every failure is logged under the tag "QuoteFile".
int QuoteFile(const char* path, const char* prefix, int keep_signature);

// Results of ManipulateFoldFile.
enum
{
    FOLD_OK = 0,
    FOLD_NO_FILE = 1, // the input or the new file cannot be opened, or width is below 1
    FOLD_FAILED = 2,  // reading, writing or replacing failed; the file is unchanged
};

// Breaks the lines of the file at path so that no line is longer than width characters where
// a blank allows it: a line reaching width characters ends at its last blank (the text after
// it starts the next line), a line without one is cut after width characters. A TAB counts as
// 8 blanks. Characters are whole UTF-8 characters in a UTF-8 process code page (bytes
// otherwise), so none is ever split. Returns FOLD_*; failures are logged under the tag
// "ManipulateFoldFile".
int ManipulateFoldFile(const char* path, int width);
