// File-type associations and attachment records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_fixture.h"
#include "core/filedir.h"
#include "format/assoc.h"
#include "format/mimetype.h"
#include "platform/pm/pm.h"
#include "tests/platform/pm_tree_check.h"

namespace {

// F ends a field of assoc.db, the last one of a line included, and E stands in for a field that is
// empty.
const std::string F = "\xDE";
const std::string E = "\xE1";

// Gives the tests a tools directory of their own, in which load() writes assoc.db and the map
// before the module starts. line() builds the records of that file and found() turns the answer to
// a query into a text that can be compared.
class AssocTest : public CodecTest
{
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        std::filesystem::create_directory(dir / "tools");
        FileDirSetKindDir(FDK_TOOLS, (dir / "tools").c_str());
    }
    void TearDown() override
    {
        // The list and the module go first, while the tools directory is still set; the base class
        // is torn down last.
        assoc_free_list();
        AssocClose();
        FileDirSetKindDir(FDK_TOOLS, nullptr);
        CodecTest::TearDown();
    }

    // Starts the module afresh on the given files, so a test may call it several times. The old
    // list is dropped first, or its records would mix with the new ones. With an empty map no
    // assocmap.txt is written, and one from an earlier load in the same test stays in place.
    void load(const std::string& db, const std::string& map = "")
    {
        assoc_free_list();
        AssocClose();
        spit(dir / "tools" / "assoc.db", db);
        if (!map.empty())
            spit(dir / "tools" / "assocmap.txt", map);
        AssocInit(nullptr);
    }

    // Builds one record of eight fields in the order description, type, extensions, executable,
    // arguments, working directory, program type, enabled. The arguments are fixed to "%s" and the
    // directory to ".". For example, line("Docs", "application/pdf", "", "pdf.exe", 1) has E as
    // its third field and ends in 1 F 1 F and CR LF.
    static std::string line(const char* desc, const char* type, const char* ext, const char* exe, int prog = 0,
                            int enabled = 1)
    {
        auto f = [](const char* s) { return *s ? std::string(s) : E; };
        return f(desc) + F + f(type) + F + f(ext) + F + f(exe) + F + "%s" + F + "." + F + std::to_string(prog) + F +
               std::to_string(enabled) + F + "\r\n";
    }

    // Reduces a query to one string: the description of the record found, with " (temp type)"
    // added if the record was made just for this query, or "(none)" for null.
    static std::string found(const char* file, const char* type, const char* subtype)
    {
        int temporary = 0;
        AssocRecord* r = AssocQueryAssoc(file, type, subtype, &temporary);
        std::string s = r ? std::string(r->description) + (temporary ? " (temp " + std::string(r->mime_type) + ")" : "")
                          : "(none)";
        // A temporary record belongs to the caller and is freed once s holds copies of its texts.
        // A record that is not temporary is still in the list and must not be freed here.
        if (temporary)
            AssocFreeAssoc(r);
        return s;
    }
};

TEST_F(AssocTest, LoadQueryPhasesAndMap)
{
    // Besides usable records, the file has a line of blanks, a disabled record and a type without
    // a slash. The map has a comment line, a trailing comment and blanks around "=", none of which
    // may end up in the values.
    load(line("Viewer", "image/jpeg", "jpg jpeg", "iview.exe") + "   \r\n" +
             line("Off", "text/plain", "txt", "e.exe", 0, 0) + line("Docs", "application/pdf", "", "pdf.exe", 1) +
             line("Broken", "nosplit", "zzz", "b.exe") + line("Text", "text/plain", "log", "t.exe"),
         "; comment\n[Ext-Subtype]\nxyz = foo ; trailing\nabc=bar\n[subtype-type]\nfoo=bar\n");
    AssocRecord* head = AssocListHead();
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->description, "Viewer");
    EXPECT_STREQ(head->mime_type, "image/jpeg");
    EXPECT_EQ(head->enabled, 1);
    EXPECT_EQ(head->program_type, ASSOC_PROG_PM);

    // The extension is compared without regard to case and may be any word of "jpg jpeg".
    EXPECT_EQ(found("PIC.JPEG", "image", "jpeg"), "Viewer");             // phase 1
    // The type matches no record here, so the extension alone decides.
    EXPECT_EQ(found("a.jpg", "application", "octet-stream"), "Viewer");  // phase 2
    EXPECT_EQ(found("x.doc", "application", "pdf"), "Docs");              // phase 1, no extensions
    // "Off" is the one record listing txt, but it is disabled. "Text" lists log and is chosen for
    // its type text/plain alone.
    EXPECT_EQ(found("notes.txt", "text", "plain"), "Text");               // phase 3: the disabled one is skipped
    // The map is followed in two steps: xyz gives the subtype foo, and foo gives the type bar. The
    // temporary record gets bar/foo as its type and the extension as its description.
    EXPECT_EQ(found("f.xyz", "", ""), "xyz (temp bar/foo)");              // phase 4
    // The first step gives abc the subtype bar, but [subtype-type] has no line for bar, so no
    // record is made.
    EXPECT_EQ(found("f.abc", "", ""), "(none)");                          // no type for the subtype
    // Null type and subtype are accepted. The extension zzz still finds the record whose type
    // can't be split.
    EXPECT_EQ(found("f.zzz", nullptr, nullptr), "Broken");
    EXPECT_EQ(found("noext", "audio", "x"), "(none)");
    EXPECT_EQ(AssocQueryAssocByCode("q.jpg", MIME_TYPE_IMAGE, MIME_SUBTYPE_JPEG), head);
    EXPECT_EQ(assoc_mime_type_by_code("f.xyz", 0, 0), "bar/foo");
    EXPECT_NE(log_text().find("AssocQueryAssoc[867]: Parse failed on [nosplit]"), std::string::npos);
}

TEST_F(AssocTest, SaveWritesTheSameFormat)
{
    // The second record has an empty description and executable, so saving has to turn empty texts
    // back into E for the bytes to match.
    const std::string db = line("Viewer", "image/jpeg", "", "iview.exe") + line("", "text/html", "htm html", "");
    load(db);
    AssocRecord* r = nullptr;
    ASSERT_NE(AssocCreateAssoc(&r), nullptr);
    EXPECT_EQ(r->enabled, 1);
    EXPECT_EQ(r->program_type, ASSOC_PROG_NONE);
    assoc_info_set(&r->description, "New");
    assoc_info_set(&r->mime_type, "application/zip");
    assoc_info_set(&r->executable, ASSOC_NULL_HANDLER);
    assoc_info_set(&r->arguments, "-x %s");
    AssocListPushFront(r);
    ASSERT_EQ(AssocSaveAssoc(), 1);
    // The new record comes first because it was pushed to the front. Its extensions and working
    // directory were never set and are written as E, and ASSOC_PROG_NONE is written as -1. The
    // loaded records follow byte for byte.
    const std::string expect = "New" + F + "application/zip" + F + E + F + "null_handler" + F + "-x %s" + F + E + F +
                               "-1" + F + "1" + F + "\r\n" + db;
    EXPECT_EQ(slurp(dir / "tools" / "assoc.db"), expect);
    // The record has to leave the list before it is freed, or the list would keep a dangling
    // pointer that the next load() would free again. The saved file still holds it.
    EXPECT_EQ(AssocListUnlink(r), 1);
    AssocFreeAssoc(r);

    // Read back: empty fields stay empty.
    load(slurp(dir / "tools" / "assoc.db"));
    AssocRecord* first = AssocListHead();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->extensions, "");
    EXPECT_STREQ(first->working_dir, "");
    EXPECT_EQ(first->program_type, -1);

    // A short line keeps its defaults for the missing fields.
    load("Short" + F + "text/plain" + F + "\n");
    first = AssocListHead();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->mime_type, "text/plain");
    EXPECT_STREQ(first->arguments, "%s");
    // The line ends after two fields. The record is still put in the list, and the failure is
    // logged.
    EXPECT_NE(log_text().find("AssocLoadAssoc: Failed to parse input. index [3]"), std::string::npos);
}

TEST_F(AssocTest, ArgumentVectorsNeverGoThroughAShell)
{
    AssocRecord* r = nullptr;
    AssocCreateAssoc(&r);
    // The quotes, blanks and semicolons would split this path if it were pasted into a command
    // line. It has to come out as one element, unchanged.
    const std::string evil = "/tmp/x/a\"; rm -rf ~; echo \".txt";
    EXPECT_TRUE(AssocBuildArgv(r, evil.c_str()).empty()); // no executable: the desktop opener
    assoc_info_set(&r->executable, "viewer");
    EXPECT_EQ(AssocBuildArgv(r, evil.c_str()), (std::vector<std::string>{"viewer", evil}));
    // Blanks separate the arguments and double quotes keep words together without becoming part of
    // them. The %s is replaced inside its word, so "--open=%s" stays one element.
    assoc_info_set(&r->arguments, "--open=%s \"two words\" -q");
    EXPECT_EQ(AssocBuildArgv(r, "/p/f.txt"),
              (std::vector<std::string>{"viewer", "--open=/p/f.txt", "two words", "-q"}));
    // Other percent sequences pass through as they are, and %s is replaced wherever it occurs:
    // "%s%s" with "/f" gives "/f/f".
    assoc_info_set(&r->arguments, "%d %x %s%s");
    EXPECT_EQ(AssocBuildArgv(r, "/f"), (std::vector<std::string>{"viewer", "%d", "%x", "/f/f"}));
    // The null handler is treated like an empty executable: there is no command to run, so the
    // vector is empty.
    assoc_info_set(&r->executable, ASSOC_NULL_HANDLER);
    EXPECT_TRUE(AssocBuildArgv(r, "/f").empty());
    AssocFreeAssoc(r);
}

// The dialogs run without a display; scripted answers fill and press them.
class AssocDlgTest : public AssocTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    pmtest::WindowTreeGuard window_tree;
    // Headless mode is set before the window system is initialized, answers left over from another
    // test are dropped, and the guard starts before this test creates its message queue, so that
    // its later checks cover what the test made.
    void SetUp() override
    {
        AssocTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        PmSetHeadless(TRUE);
        PmTestClearAnswers();
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
    }
    // The window tree is checked for consistency while the queue still exists, and for leaks after
    // WinTerminate, when nothing of the test may be left. The queue is destroyed before the anchor
    // block it was created with.
    void TearDown() override
    {
        PmTestClearAnswers();
        window_tree.expect_consistent("the end of the test");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
        unsetenv("CORVEL_RESOURCE_DIR");
        AssocTest::TearDown();
    }
};

TEST_F(AssocDlgTest, EditAddAndOptions)
{
    load(line("Viewer", "image/jpeg", "jpg", "iview.exe"));
    // Adding without an executable stores "null_handler"; empty type and subtype take defaults.
    PmTestAnswerDlgFn(
        2605,
        [](HWND d, void*) {
            // Runs with the handle of the open dialog: it fills in the controls and then sends the
            // command of the OK button, so the dialog procedure reads and stores the values
            // itself.
            WinSetDlgItemText(d, 102, "Archives");
            WinSetDlgItemText(d, 108, "zip");
            WinSetDlgItemText(d, 112, "");
            WinSendMsg(d, WM_COMMAND, MPFROM2SHORT(DID_OK, 0), nullptr);
        },
        nullptr);
    EXPECT_EQ(AssocPageAdd(0), 1);
    AssocRecord* r = AssocListHead();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->description, "Archives");
    EXPECT_STREQ(r->mime_type, "application/octet-stream");
    EXPECT_STREQ(r->executable, ASSOC_NULL_HANDLER);
    EXPECT_STREQ(r->arguments, "%s");
    EXPECT_STREQ(r->working_dir, ".");
    EXPECT_EQ(r->enabled, 1);
    EXPECT_EQ(r->program_type, ASSOC_PROG_PM);

    // An existing record is shown as it is and kept when nothing is changed.
    AssocRecord* viewer = r->next;
    PmTestAnswerDlg(2605, DID_OK);
    // The address of the pointer is passed as the creation parameter, so that the dialog edits
    // this record instead of making one.
    ASSERT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, AssocEditDlgProc, 0, 2605, &viewer), (ULONG)DID_OK);
    EXPECT_STREQ(viewer->mime_type, "image/jpeg");
    EXPECT_STREQ(viewer->executable, "iview.exe");
    EXPECT_EQ(viewer->program_type, ASSOC_PROG_PM);

    // Cancelled: nothing changes.
    EXPECT_EQ(AssocPageAdd(0), 0);
    // No answer was scripted for the second AssocPageAdd, so its dialog counts as cancelled, and
    // no half-made record may remain at the head of the list.
    EXPECT_EQ(AssocListHead(), r);

    // Options: "now and in the future" clears the executable and saves assoc.db.
    PmTestAnswerDlg(2607, 1002);
    // The button decides the result: 1002 gives 2 and changes the record, 1001 gives 1. The last
    // call has no scripted answer and gives 0.
    EXPECT_EQ(AssocAskOptions(r), 2);
    EXPECT_STREQ(r->executable, "");
    EXPECT_NE(slurp(dir / "tools" / "assoc.db").find("Archives"), std::string::npos);
    PmTestAnswerDlg(2607, 1001);
    EXPECT_EQ(AssocAskOptions(r), 1);
    EXPECT_EQ(AssocAskOptions(r), 0);
}

TEST(AttachRecords, CreateCopyClearAndFreeChains)
{
    AttachInfo* a = AssocAttachInfoCreate(nullptr);
    ASSERT_NE(a, nullptr);
    // A fresh record isn't all zeros: send_method starts at 4, and the texts are empty strings
    // instead of null.
    EXPECT_EQ(a->send_method, 4);
    EXPECT_STREQ(a->file_name, "");
    assoc_info_set(&a->file_name, "x.pdf");
    assoc_info_set(&a->type, "application");
    // Larger than 32 bits can hold, so a copy through a narrower type would show.
    a->body_end = 1234567890123LL;
    a->disposition = 2;
    AttachInfo* b = AssocAttachInfoCreate(a);
    // The copy has its own texts. With shared pointers, clearing a below would damage b, and
    // freeing both would free the same text twice.
    EXPECT_NE(b->file_name, a->file_name);
    EXPECT_STREQ(b->file_name, "x.pdf");
    EXPECT_EQ(b->body_end, 1234567890123LL);
    // Copying a record onto itself must leave it usable; freeing the target's texts first would
    // destroy the source.
    EXPECT_EQ(AssocAttachInfoCopy(b, b), b);
    EXPECT_EQ(AssocAttachInfoCopy(nullptr, a), nullptr);
    AssocAttachInfoClear(a);
    EXPECT_STREQ(a->file_name, "");
    EXPECT_EQ(a->body_end, 0);
    // Clearing brings back the defaults of a new record, not zero throughout.
    EXPECT_EQ(a->send_method, 4);
    AssocAttachInfoFree(a);
    AssocAttachInfoFree(b);

    // Heap records chained: every record's texts are freed (the sanitizer checks for leaks).
    AttachmentRecord* first = nullptr;
    // Points at the pointer to be filled next: first at the start, then the next field of the
    // newest record. The chain keeps the order of creation, and the first record needs no special
    // case.
    AttachmentRecord** link = &first;
    for (int i = 0; i < 3; i++)
    {
        AttachmentRecord* r = AssocAttachmentCreate(0);
        ASSERT_NE(r, nullptr);
        assoc_info_set(&r->file_path, ("/p/" + std::to_string(i)).c_str());
        assoc_info_set(&r->info.display_name, "d");
        *link = r;
        link = &r->next;
    }
    AssocAttachmentFreeAll(first, 0);
}

} // namespace
