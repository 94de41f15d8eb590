// The attachment list of a message and the "View Message Parts Externally" dialog.
#include "list_fixture.h"

#include "core/icons.h"
#include "format/assoc.h"
#include "format/mimetype.h"
#include "platform/pm/pm_ctl.h"
#include "ui/message_read_cmd.h"

namespace {

// At 40 characters this is five over the 35 that a display name may have, so it is shown as its
// first 28 characters, three dots and its last 4: 28 + 3 + 4 = 35.
const char kLongName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij.pdf"; // 40 characters

// One section under boundary b1. extra holds further header lines and must end each with its own
// newline, because the newline added after it makes the blank line that closes the header. Without
// that ending, the body would be read as header text.
std::string part(const std::string& type, const std::string& name, const std::string& body,
                 const std::string& extra = "")
{
    std::string s = "--b1\nContent-Type: " + type;
    if (!name.empty())
        s += "; name=\"" + name + "\"";
    s += "\n" + extra + "\n" + body + "\n";
    return s;
}

// The header declares the same b1 that part() writes, and the closing --b1-- is added here, so
// parts must be a plain concatenation of part() results.
std::string mixed(const std::string& parts)
{
    return "From: Ann <ann@example.org>\nTo: me@example.org\nSubject: Parts\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\n\n" +
           parts + "--b1--\n";
}

class ListViewTest : public ListTest
{
protected:
    // Follows next to the null at the end of the chain and copies the texts, so the result stays
    // usable after the records are freed or the container is filled again.
    std::vector<std::pair<std::string, HPOINTER>> listed(AttachmentRecord* r)
    {
        std::vector<std::pair<std::string, HPOINTER>> out;
        for (; r; r = r->next)
            out.emplace_back(r->display_text, r->core.hptrIcon);
        return out;
    }
};

TEST_F(ListViewTest, AttachmentListSkipsTheFirstTextAndCutsLongNames)
{
    // Ten parts go in and eight are expected back: the opening text/plain is the body, and the
    // mac-binhex40 part gets no record either. The second text/plain, notes.txt, is listed because
    // only the first text is skipped.
    std::string text = mixed(part("text/plain", "", "The body.") +
                             part("application/pdf", kLongName, "JVBERi0xLjQK", "Content-Transfer-Encoding: base64\n") +
                             part("text/plain", "notes.txt", "More text.") +
                             part("text/x-vcard", "card.vcf", "BEGIN:VCARD\nEND:VCARD") +
                             part("message/rfc822", "fwd.eml", "Subject: inner\n\ninner body") +
                             part("application/ms-tnef", "winmail.dat", "eJ8+", "Content-Transfer-Encoding: base64\n") +
                             part("application/ms-tnef", "other.dat", "eJ8+", "Content-Transfer-Encoding: base64\n") +
                             part("application/pgpkey", "key.asc", "key") +
                             part("application/mac-binhex40", "old.hqx", "(This file must be converted)") +
                             part("image/png", "thirty-five-characters-long-nam.png", "iVBORw0KGgo=",
                                  "Content-Transfer-Encoding: base64\n"));
    MessageRecord* m = add_text(acct->inbox, "att.msg", text);
    ASSERT_TRUE(m);
    MessageView* view = MessageViewCreate(m);
    ASSERT_TRUE(view);
    // The state before any fill: word2 is -1 and text is an empty string, not a null pointer.
    EXPECT_EQ(view->word2, -1);
    EXPECT_STREQ(view->text, "");

    HWND cnr = WinCreateWindow(client, WC_CONTAINER, "", 0, 0, 0, 100, 100, client, HWND_TOP, 4321, nullptr, nullptr);
    ASSERT_TRUE(cnr);
    AttachmentRecord* first = MessageFillAttachList(cnr, view);
    ASSERT_EQ(first, view->attach_first);
    // Icons follow the type, but the two ms-tnef parts show that the name can matter too:
    // winmail.dat gets icon 40 while other.dat gets 39. The png name is exactly 35 characters long
    // and therefore stays uncut.
    std::vector<std::pair<std::string, HPOINTER>> want = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZab....pdf", IconsGet(39)},
        {"notes.txt", IconsGet(39)},
        {"card.vcf", IconsGet(42)},
        {"fwd.eml", IconsGet(40)},
        {"winmail.dat", IconsGet(40)},
        {"other.dat", IconsGet(39)},
        {"key.asc", IconsGet(41)},
        {"thirty-five-characters-long-nam.png", IconsGet(39)},
    };
    EXPECT_EQ(listed(first), want);
    EXPECT_EQ(std::string(view->attach_last->display_text), "thirty-five-characters-long-nam.png");

    // The container holds them in the same order.
    std::vector<std::string> in_cnr;
    // CMA_ITEMORDER walks the records in their list order, not by their position on screen. The
    // query returns null after the last record and -1 on an error, so the loop has to stop on
    // both.
    auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
    while (r && r != (PRECORDCORE)-1)
    {
        in_cnr.push_back(reinterpret_cast<AttachmentRecord*>(r)->display_text);
        r = (PRECORDCORE)WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
    }
    ASSERT_EQ(in_cnr.size(), want.size());
    EXPECT_EQ(in_cnr[0], want[0].first);

    // A second fill starts afresh.
    EXPECT_EQ(listed(MessageFillAttachList(cnr, view)).size(), want.size());
    // The chain is taken from the view again, since the second fill has replaced the one that
    // first pointed to. The records are freed while the container still exists; the view and the
    // window follow.
    AssocAttachmentFreeAll(view->attach_first, cnr);
    MessageViewFree(view);
    WinDestroyWindow(cnr);
}

// The picture of a file's kind: the subtype when it names the data, else the extension, else
// the type.
TEST(AttachFileIcon, SubtypeThenExtensionThenType)
{
    // An empty name stands for a part without a file name, which leaves only the type and subtype
    // to choose by.
    struct Case
    {
        const char* type;
        const char* subtype;
        int type_code;
        const char* name;
        ULONG icon;
    };
    // octet-stream says nothing about the data, so the extension decides: report.PDF gives 9422
    // like the pdf subtype, whatever its case. An unknown image subtype without a name falls back
    // to its type, 9404, the same as photo.jpg. When nothing matches, as with data.bin or a name
    // ending in a bare dot, the result is 9424.
    const Case cases[] = {
        {"application", "pdf", MIME_TYPE_APPLICATION, "report", 9422},
        {"application", "octet-stream", MIME_TYPE_APPLICATION, "report.PDF", 9422},
        {"application", "octet-stream", MIME_TYPE_APPLICATION, "photo.jpg", 9404},
        {"application", "octet-stream", MIME_TYPE_APPLICATION, "notes.txt", 9400},
        {"application", "octet-stream", MIME_TYPE_APPLICATION, "backup.tar.gz", 9416},
        {"application", "vnd.ms-excel", MIME_TYPE_APPLICATION, "", 9412},
        {"text", "html", MIME_TYPE_TEXT, "page", 9402},
        {"text", "plain", MIME_TYPE_TEXT, "", 9400},
        {"image", "x-unknown", MIME_TYPE_IMAGE, "", 9404},
        {"audio", "basic", MIME_TYPE_AUDIO, "", 9406},
        {"video", "quicktime", MIME_TYPE_VIDEO, "clip", 9408},
        {"application", "octet-stream", MIME_TYPE_APPLICATION, "data.bin", 9424},
        {"application", "octet-stream", MIME_TYPE_APPLICATION, "no extension.", 9424},
    };
    for (const Case& c : cases)
    {
        // Value initialization zeroes the fields a case does not set. The casts are needed because
        // the fields are plain char pointers, though they point at literals that must not be
        // written to.
        AttachInfo info{};
        info.type = const_cast<char*>(c.type);
        info.subtype = const_cast<char*>(c.subtype);
        info.type_code = c.type_code;
        info.file_name = const_cast<char*>(c.name);
        EXPECT_EQ(message_attach_file_icon(&info), c.icon) << c.subtype << " " << c.name;
    }
    EXPECT_EQ(message_attach_file_icon(nullptr), 9424u);
}

TEST_F(ListViewTest, DisplayNamesCountCharacters)
{
    // The limit is tested from both sides: 35 characters pass unchanged, and 36 is the shortest
    // name that is cut. In the last case 36 two-byte letters and .txt make 76 bytes; the result
    // keeps 28 letters, 56 bytes, and comes to 63 bytes but still 35 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"short.txt", "short.txt"},
        {std::string(35, 'x'), std::string(35, 'x')},
        {std::string(36, 'x') + "", std::string(28, 'x') + "..." + std::string(4, 'x')},
        {kLongName, "ABCDEFGHIJKLMNOPQRSTUVWXYZab....pdf"},
        // 40 characters of two bytes each: cut by characters, never inside one.
        {[] { std::string s; for (int i = 0; i < 36; i++) s += "\xc3\xa9"; return s + ".txt"; }(),
         [] { std::string s; for (int i = 0; i < 28; i++) s += "\xc3\xa9"; return s + "....txt"; }()},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(message_attach_display_name(name.c_str()), shown) << name;
}

TEST_F(ListViewTest, PartsDialogListsHeaderAndSections)
{
    std::string text =
        "From: Ann <ann@example.org>\nTo: me@example.org\nSubject: Nested\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
        "--b1\nContent-Type: multipart/alternative; boundary=\"b2\"\n\n"
        "--b2\nContent-Type: text/plain\n\nPlain text.\n"
        "--b2\nContent-Type: text/html\n\n<p>Html</p>\n"
        "--b2--\n"
        "--b1\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
        "JVBERi0xLjQK\n"
        "--b1--\n";
    MessageRecord* m = add_text(acct->inbox, "nest.msg", text);
    ASSERT_TRUE(m);
    // Without a message there is nothing to list, and the call returns 0 instead of a window.
    EXPECT_EQ(message_view_parts_dialog(nullptr), 0u);
    HWND dlg = message_view_parts_dialog(m);
    ASSERT_TRUE(dlg);
    HWND lb = WinWindowFromID(dlg, 101);
    ASSERT_TRUE(lb);
    std::vector<std::string> items;
    LONG n = LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < n; i++)
    {
        char buf[256] = "";
        WinSendMsg(lb, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
        items.push_back(buf);
        // Row 0 is the message header and carries no item handle; every row after it must have one
        // for its section.
        EXPECT_EQ(WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID) != nullptr, i > 0) << i;
    }
    // Each nesting level indents by four spaces, so the two texts inside the alternative part have
    // eight and the PDF has four. The multipart containers get no row of their own. Parts without
    // a name are shown under a generated one, while report.pdf keeps its own.
    const std::vector<std::string> want = {"Header", "        text/plain text-plain-02.txt",
                                           "        text/html Msg-as-Html-00.html", "    application/pdf report.pdf"};
    EXPECT_EQ(items, want);

    // "View Item" on the PDF: its decoded copy in the temporary folder.
    WinSendMsg(lb, LM_SELECTITEM, MPFROMLONG(3), MPFROMLONG(TRUE));
    // Command 102 acts on the selected row, so the selection has to come first. The message is
    // sent, not posted, so its handler has finished before the folder is searched.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(102), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    std::vector<std::string> decoded;
    // The search goes by extension, so the test does not depend on the name given to the temporary
    // copy.
    for (auto& e : std::filesystem::directory_iterator(store / "temp"))
        if (e.path().extension() == ".pdf")
            decoded.push_back(slurp(e.path()));
    // The 12 base64 characters decode to these 9 bytes. Comparing the whole vector also proves
    // that exactly one PDF was written.
    EXPECT_EQ(decoded, (std::vector<std::string>{"%PDF-1.4\n"}));

    // Close ends the dialog (its kept sections go with it).
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    EXPECT_FALSE(WinIsWindow(hab, dlg));
}

TEST_F(ListViewTest, ViewExternallyOpensForTheFirstSelected)
{
    MessageRecord* m = add(acct->inbox, "v1.msg", "One", 1);
    ASSERT_TRUE(m);
    // The command takes no message argument: it works on the selection of the current folder, so
    // this global must be set before the call.
    g_folder_current = acct->inbox;
    MessageOnViewExternally(0); // nothing selected: no dialog
    EXPECT_FALSE(WinWindowFromID(HWND_DESKTOP, 2700));
    // The selection is a tree of message records kept in the folder, and inserting into it is how
    // the test selects a message.
    rbt_insert(acct->inbox->selection, m);
    MessageOnViewExternally(0);
    HWND dlg = WinWindowFromID(HWND_DESKTOP, 2700);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(message_view_parts_message(dlg), m);
    // A plain message with a single body gives two rows, the header and that body.
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 101, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 2);
    // WM_CLOSE must destroy the dialog just as its Cancel command does.
    WinSendMsg(dlg, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_FALSE(WinIsWindow(hab, dlg));
}

} // namespace
