// The outside spam classifier (bogofilter) and its database utility (bogoutil): classifying a
// fetched message, training, the once-per-session test and database maintenance.
//
// The programs run from an argument vector (no shell). A classified message replaces the
// message file in one rename, so the message is never missing; a run that leaves no output
// keeps the original.
#pragma once

#include <string>
#include <vector>

struct AcctRecord;
struct MessageRecord;

enum
{
    CLASSIFY_NONE = 0,
    CLASSIFY_SPAM = 1,
    CLASSIFY_HAM = 2,
    CLASSIFY_UNSURE = 3,
    CLASSIFY_IO_ERROR = 4,
    CLASSIFY_NOT_STARTED = 5,
};

// 0 not classified, 1 spam, 2 ham, 3 unsure, 4 I/O error / abnormal end / no output, 5 not
// started, N + 1 for another exit code N. On 1 to 3 the file holds the classifier's output.
int ClassifyMailClassify(AcctRecord* acct, const char* msg_path);
// Trains the message as spam or good; the classifier's exit code (0 when nothing ran). Sets the
// message's status 107 (spam) or 105 (good).
int ClassifyTrainMessage(MessageRecord* message, int as_spam);
// Trains a file of the account as spam or good (the step of ClassifyTrainMessage).
int classify_train_file(AcctRecord* acct, const char* path, int as_spam);
void ClassifyCleanDB(AcctRecord* acct);
void ClassifyMailInit(AcctRecord* acct, int make_folders);
void classifier_test(AcctRecord* acct);
// -1 not started, 3 ended abnormally, else the exit code.
int classify_exec_program(const char* program, const std::vector<std::string>& argv, int log_result,
                          const char* info);
void classify_clean_db_thread(void* acct);

// For tests: the next classifier_test runs again.
void ClassifyResetTest();
// The flags of the last test.
int ClassifyProgramFound();
int ClassifyUtilityFound();
int ClassifyDatabasePresent();
