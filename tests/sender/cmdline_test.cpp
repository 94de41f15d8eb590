// The command lines of corvsend, run as a process in a temporary mail store with no client
// running: message files, exit codes, error numbers, CORVSEND.ERR texts and the index line.
#include <functional>
#include <future>
#include <regex>
#include <set>

#include "sender/sender.h"
#include "sender_fixture.h"

using namespace corvsend_test;

namespace {

// Adds the input files the command lines name to the mail store of the base class. The members
// hold their full paths, and expand puts them into the argument lists of the tables below.
class CorvsendCommandLine : public CorvsendStore
{
protected:
    std::string body, body8, bin, fax, tif, txt;

    void SetUp() override
    {
        CorvsendStore::SetUp();
        body = file("body.txt", "Hello a=b\nSecond line\n").string();
        // The literal is split before the e because a hex escape would swallow it as another
        // digit. The line of 100 x is there for the wrap tests: width 80 cuts it into 80 and 20,
        // width 72 into 72 and 28.
        body8 = file("body8.txt", "Gr\xC3\xBC\xC3\x9F" "e\n" + std::string(100, 'x') + "\n").string();
        // The length 8 is given because the bytes hold a zero, at which a plain C string would
        // end.
        bin = file("f.bin", std::string("Man\x90\x00\xFF\n\r", 8)).string();
        fax = file("page.fax", "II*\x00 fax").string();
        // The mixed-case suffix lets the case "dash FAX by the name" show that the choice of fax
        // mode does not depend on the case of the letters.
        tif = file("page.Tif", "II*\x00 tif").string();
        txt = file("a.txt", "text attachment\n").string();
    }

    std::string expand(std::string s) const
    {
        const std::pair<const char*, std::string> vars[] = {
            {"{acct}", acct.string()}, {"{store}", store.string()}, {"{root}", root.string()},
            {"{body}", body},          {"{body8}", body8},          {"{bin}", bin},
            {"{fax}", fax},            {"{tif}", tif},              {"{txt}", txt},
        };
        // Each placeholder is replaced until none is left, so a value must not contain its own
        // placeholder or the inner loop would not end. The closing brace is part of the name,
        // which keeps {body} from matching inside {body8}.
        for (const auto& [name, value] : vars)
            for (size_t p; (p = s.find(name)) != std::string::npos;)
                s.replace(p, std::strlen(name), value);
        return s;
    }

    std::vector<std::string> expand(const std::vector<std::string>& args) const
    {
        std::vector<std::string> out;
        for (const auto& a : args)
            out.push_back(expand(a));
        return out;
    }

    // Rebuilds the command line as corvsend echoes it: a blank after the program and after every
    // argument, the last included, and no quotes. An empty argument therefore shows as two blanks
    // in a row. The tests look for this text in stdout, stderr and CORVSEND.ERR.
    static std::string command_line(const std::vector<std::string>& args)
    {
        std::string s = std::string(CORVSEND_PROGRAM) + " ";
        for (const auto& a : args)
            s += a + " ";
        return s;
    }

    // Puts a carriage return before every line feed, even one that already has it: "d\r\nX"
    // becomes "d\r\r\nX". The error file is expected to hold the command line in this form, which
    // matters for the Cc case with a line break.
    static std::string crlf(const std::string& s)
    {
        std::string out;
        for (char c : s)
        {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }

    // Puts the store back as SetUp made it.
    void reset_store()
    {
        write_acct(default_records());
        spill(store / "CORVEL.INI", "");
        // The case "no outbox" deletes this folder, so it has to exist again before files are
        // written into it.
        fs::create_directories(outbox);
        for (const auto& m : messages())
            fs::remove(m);
        fs::remove(outbox / "folder.bag");
        // The second number is the count that a queued message raises by one, so a run after this
        // reset must leave 8.
        spill(outbox / "folder.uct", "2\r\n7\r\n");
        // A report can land in either of the two folders, and each error case also checks that the
        // other one has none.
        fs::remove(store / "CORVSEND.ERR");
        fs::remove(root / "start" / "CORVSEND.ERR");
    }

    // CORVSEND.ERR holds exactly one report of error `code` with `text`.
    void expect_error_file(const fs::path& where, const std::string& cmd, int code, const std::string& text,
                           bool text_is_regex)
    {
        std::string got = slurp(where / "CORVSEND.ERR");
        std::smatch m;
        // The time of the run cannot be known beforehand, so date and time are only checked for
        // their form. The captured texts then go into the expected head, which lets everything
        // else be compared exactly.
        std::regex head(R"(^\r\n(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}) Command Line:\r\n)");
        ASSERT_TRUE(std::regex_search(got, m, head)) << got;
        std::string want_head = "\r\n" + m[1].str() + " " + m[2].str() + " Command Line:\r\n" + crlf(cmd) +
                                "\r\n\r\nERROR: " + std::to_string(code) + "\t";
        // This has to stop the helper on a mismatch: the substr below would throw if the file were
        // shorter than the head.
        ASSERT_EQ(got.substr(0, want_head.size()), want_head);
        std::string rest = got.substr(want_head.size());
        // Both branches compare all that is left of the file, so a second report after the first
        // would fail here. The expression is not passed through crlf and must hold no line breaks
        // of its own.
        if (text_is_regex)
            EXPECT_TRUE(std::regex_match(rest, std::regex(text + "\r\n"))) << rest;
        else
            EXPECT_EQ(rest, crlf(text) + "\r\n");
    }
};

// One row of the FatalErrors table. The code is expected both as the exit code of the process and
// as the number after "ERROR:" in the report.
struct ErrorCase
{
    const char* label;
    std::vector<std::string> args;
    int code;
    // May hold the placeholders of expand, unless text_is_regex is set.
    std::string text;
    bool in_store = false;             // CORVSEND.ERR in the mail store, else the start folder
    std::function<void()> prepare = {}; // changes to the store (undone after the case)
    // The text is then matched as a regular expression and is not expanded, so a path in it must
    // be written out and escaped beforehand.
    bool text_is_regex = false;
};

} // namespace

TEST_F(CorvsendCommandLine, UsageText)
{
    // No arguments, a request for help, an option without its value and an unknown option after a
    // valid one all end in the usage text with exit code 0.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"-h"}, {"/h"}, {"/H"}, {"/?"}, {"-q"}, {"-t"}, {"-m", "{body}", "-x"}})
    {
        args = expand(args);
        RunResult r = run(args);
        EXPECT_EQ(r.code, 0) << command_line(args);
        // Position 0 means that the version line comes before anything else in the output.
        EXPECT_EQ(r.out.find("Corvsend/2 2.19.00.1085"), 0u) << r.out;
        EXPECT_NE(r.out.find("\nCommand Line:\t" + command_line(args) + "\n\nThere are two methods of invoking Corvsend:"),
                  std::string::npos)
            << r.out;
        for (const char* line : {"USAGE: Corvsend <OPTION> <File To Send> <To E-Mail Address> <Subject>\n",
                                 "-wn\twrap at n characters for quoted-printable encoding\n", "\nEXAMPLE: ",
                                 "Note: If <File To Send> is specified, then mode is assumed to be Attachment,\n"
                                 "      unless file suffix is .fax or .tif in which case mode is Fax.\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
        // Showing the usage does not count as an error, so no report is written to the start
        // folder.
        EXPECT_FALSE(fs::exists(root / "start" / "CORVSEND.ERR"));
    }
}

TEST_F(CorvsendCommandLine, FatalErrors)
{
    const std::string need_path = "\n\t\tNeed fully qualified path?";
    // The slash form takes its arguments by position, so the number tells the first one missing:
    // "/a", a file and a To address give 9, for the subject. The dash form uses the same numbers 7
    // to 10 with other texts. Codes 5 to 12 are reported in the start folder; from 13 on the
    // report goes into the mail store. In the row for 16 the account path is escaped by hand,
    // because the message name in the text can only be matched by its form.
    std::vector<ErrorCase> cases = {
        {"first argument", {"x"}, 5, "Options must begin with a slash '/' or '-'"},
        {"slash letter", {"/z", "a", "b", "c", "d"}, 6, "Invalid argument"},
        {"slash file", {"/m"}, 7, "Not enough arguments...Couldn't get filename"},
        {"slash To", {"/f", "{fax}"}, 8, "Not enough arguments...Couldn't get To address"},
        {"slash subject", {"/a", "{bin}", "a@x"}, 9, "Not enough arguments...Couldn't get subject"},
        {"slash account", {"/m", "{body}", "a@x", "S"}, 10, "Not enough arguments...Couldn't get account to send from"},
        {"slash empty To", {"/m", "{body}", "", "S", "{acct}"}, 8, "Not enough arguments...Couldn't get To address"},
        {"dash file", {"-t", "a@x", "-s", "S", "-a", "{acct}"}, 7, "Message or File to send must be specified"},
        {"dash To", {"-m", "{body}", "-s", "S", "-a", "{acct}"}, 8, "To address must be specified"},
        {"dash subject", {"-m", "{body}", "-t", "a@x", "-a", "{acct}"}, 9, "Subject must be specified"},
        {"dash account", {"-m", "{body}", "-t", "a@x", "-s", "S"}, 10, "Account to send from must be specified"},
        {"body file", {"-m", "{root}/nope.txt", "-t", "a@x", "-s", "S", "-a", "{acct}"}, 11,
         "Could not open input body file: {root}/nope.txt" + need_path},
        {"slash body file", {"/a", "{bin}", "a@x", "S", "{acct}", "{root}/nope.txt"}, 11,
         "Could not open input body file: {root}/nope.txt" + need_path},
        {"file to send", {"-f", "{root}/nope.bin", "-t", "a@x", "-s", "S", "-a", "{acct}"}, 12,
         "Could not open input file: {root}/nope.bin" + need_path},
        {"slash file to send", {"/f", "{root}/nope.fax", "a@x", "S", "{acct}"}, 12,
         "Could not open input file: {root}/nope.fax" + need_path},
        {"no ACCT.INI", {"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{store}/other.act"}, 13,
         "Cannot Find ACCT.INI\n\t\tNeed fully qualified path to account directory?", true,
         [&] { fs::create_directories(store / "other.act"); }},
        {"no REPLYEMAIL", {"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{acct}"}, 14,
         "Cannot get data from ACCT.INI\n\t\tREPLYEMAIL is missing or empty", true,
         [&] { write_acct({{2, "FROMEMAIL", "jane@example.org"}, {2, "REPLYEMAIL", ""}}); }},
        {"From that would add a header", {"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{acct}"}, 14,
         "Cannot get data from ACCT.INI\n\t\tFROMEMAIL is not a usable address", true,
         [&] { write_acct({{2, "FROMEMAIL", "a@b\r\nBcc: x@y"}, {2, "REPLYEMAIL", "r@x"}}); }},
        {"no CORVEL.INI", {"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{acct}"}, 15,
         "Cannot Find CORVEL.INI\n\t\tShould be in the directory above <Account Directory To Send From>", true,
         [&] { fs::remove(store / "CORVEL.INI"); }},
        {"no outbox", {"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{acct}"}, 16,
         "Could not open output file: " + std::regex_replace(acct.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                             R"(\$&)") +
             "/OUTGOIN1\\.FLD/[0-9A-Z]{6}0\\.MSG",
         true, [&] { fs::remove_all(outbox); }, true},
        {"To without entries", {"-m", "{body}", "-t", " , ", "-s", "S", "-a", "{acct}"}, 17, "Invalid To address", true},
        {"To that would add a header", {"-m", "{body}", "-t", "a@b\nBcc: x@y", "-s", "S", "-a", "{acct}"}, 17,
         "Invalid To address", true},
        {"Cc that would add a header", {"-m", "{body}", "-t", "a@b", "-c", "<c@d\r\nX: y>", "-s", "S", "-a", "{acct}"},
         17, "Invalid Cc address", true},
        {"Bcc in brackets", {"-m", "{body}", "-t", "a@b", "-b", "<d<e@f>", "-s", "S", "-a", "{acct}"}, 17,
         "Invalid Bcc address", true},
        {"To that is no address", {"-m", "{body}", "-t", "not an address", "-s", "S", "-a", "{acct}"}, 17,
         "Invalid To address", true},
        {"To of an at sign", {"-m", "{body}", "-t", "@", "-s", "S", "-a", "{acct}"}, 17, "Invalid To address", true},
        {"To of empty brackets", {"-m", "{body}", "-t", "Ann <>", "-s", "S", "-a", "{acct}"}, 17,
         "Invalid To address", true},
        {"Cc without a domain", {"-m", "{body}", "-t", "a@b", "-c", "c@", "-s", "S", "-a", "{acct}"}, 17,
         "Invalid Cc address", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The reset comes before prepare, which would otherwise be undone, and it clears what the
        // case before has left, even if that one failed.
        reset_store();
        if (c.prepare)
            c.prepare();
        auto args = expand(c.args);
        RunResult r = run(args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // An expression is used as it stands; the other texts get the same paths put in as the
        // arguments.
        std::string text = c.text_is_regex ? c.text : expand(c.text);
        expect_error_file(c.in_store ? store : root / "start", command_line(args), c.code, text, c.text_is_regex);
        EXPECT_FALSE(fs::exists((c.in_store ? root / "start" : store) / "CORVSEND.ERR"));
        // The error goes to stderr too, there with plain line feeds, so the command line is
        // compared without crlf.
        EXPECT_NE(r.err.find("\nCommand Line:\t" + command_line(args) + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nERROR: " + std::to_string(c.code) + "\t"), std::string::npos) << r.err;
        // The case "no outbox" has removed the folder, so there is nothing to list then.
        if (fs::exists(outbox))
        {
            EXPECT_TRUE(messages().empty()) << "a failed run leaves no message file";
        }
        // The index file is not part of the reset state, so finding it would mean that the failed
        // run had added an entry.
        EXPECT_FALSE(fs::exists(outbox / "folder.bag"));
        EXPECT_TRUE(fs::is_empty(tmp)) << "no temporary file is left";
    }
    reset_store();
    // Without TMP and TEMP (as Linux starts programs) the temporary folder is TMPDIR's, else
    // /tmp; TEMP does when TMP is missing.
    for (auto [tmpdir, temp] : {std::pair<bool, bool>{true, false}, {false, false}, {false, true}})
    {
        SCOPED_TRACE(std::string("TMPDIR ") + (tmpdir ? "set" : "unset") + ", TEMP " + (temp ? "set" : "unset"));
        reset_store();
        // An empty optional means that the variable is missing from the environment, which is not
        // the same as a variable with an empty value.
        env["TMP"] = std::nullopt;
        env["TEMP"] = temp ? std::optional<std::string>(tmp.string()) : std::nullopt;
        env["TMPDIR"] = tmpdir ? std::optional<std::string>(tmp.string()) : std::nullopt;
        RunResult r = run(expand(std::vector<std::string>{"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{acct}"}));
        // Exit code 3 is the one for a message queued while no client runs, as in the table of
        // good cases below.
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_FALSE(fs::exists(root / "start" / "CORVSEND.ERR"));
    }
}

namespace {

// One row of the table of messages that must be queued. The defaults fit a mail with the subject
// "Subject" to Ann Lee, so a row names the later fields only where they differ or where it needs
// prepare or cwd.
struct GoodCase
{
    const char* label;
    std::vector<std::string> args;
    const char* mode;                  // of "Corvsend started successfully in %s mode..."
    // Each must equal a complete line without its line end; a part of a longer line does not
    // count.
    std::vector<std::string> lines;    // lines the message file holds
    // These are searched for in the raw bytes, so they may contain line breaks and also match
    // within a line.
    std::vector<std::string> absent;   // texts it must not hold
    const char* attachments;           // index field 2
    // The index holds encoded text: a blank becomes an underscore and a byte such as 0xDE becomes
    // =DE. "Hi", CR, LF, "Bcc: evil@x" is thus "Hi=0D=0ABcc:_evil@x".
    std::string subject_q = "Subject"; // index field 5
    std::string to_address = "ann@x";  // index field 6
    // With more than one recipient the first name is followed by ",_et_al.".
    std::string to_name = "Ann_Lee";   // index field 7
    std::function<void()> prepare = {};
    // Set only for the relative account folder: acme.act/ is found only when the program starts in
    // the store.
    fs::path cwd = {};
};

} // namespace

TEST_F(CorvsendCommandLine, MessagesQueuedIntoTheOutbox)
{
    const std::string to = "Ann Lee <ann@x>";
    // The delimiter line is "--" and the boundary value of the Content-Type header; the closing
    // one has a further "--" at its end.
    const std::string boundary = "--83750923759.CORVSEND";
    // Makes the prepare step for one attachment type. The number is captured by value because the
    // returned function runs long after this call has ended.
    auto defatttype = [&](uint32_t v) {
        return [this, v] {
            auto recs = default_records();
            // The last default record is overwritten rather than a new one appended, so the number
            // of records stays the same.
            recs.back() = {1, "DEFATTTYPE", le32(v)};
            write_acct(recs);
        };
    };
    // Some expected lines can be worked out from the input files. The 8 bytes of f.bin encode as
    // TWFu for "Man", kAD/ for 90 00 FF and Cg0= for 0A 0D. Width 60 is raised to 72, so the 100 x
    // split into 72 and 28. Quoted-printable writes the ü of body8.txt, C3 BC in UTF-8, as =C3=BC.
    // The text "Hello a=b" stays as it is under 7bit, while quoted-printable turns it into
    // "a=3Db".
    std::vector<GoodCase> cases = {
        {"slash Message with width 80",
         {"/m80", "{body8}", to + ", bob@y (Bob B)", "Subject", "{acct}"},
         "Message",
         {"To: \"Ann Lee\" <ann@x>,", "\t\"Bob B\" <bob@y>", "Content-Type: text/plain; charset=\"utf-8\"",
          "Content-Transfer-Encoding: quoted-printable", "Gr=C3=BC=C3=9Fe", std::string(80, 'x') + "=",
          std::string(20, 'x')},
         {"X-Fax:", "multipart"},
         "0",
         "Subject",
         "ann@x",
         "Ann_Lee,_et_al."},
        {"slash Message with width 60 takes 72",
         {"/m60", "{body8}", to, "Subject", "{acct}", "ignored"},
         "Message",
         {std::string(72, 'x') + "=", std::string(28, 'x')},
         {},
         "0"},
        {"slash Attachment with a body file",
         {"/a", "{bin}", to, "Subject", "{acct}", "{body}"},
         "Attachment",
         {"Content-Type: multipart/mixed; boundary=\"83750923759.CORVSEND\"", boundary,
          "Content-Type: text/plain; charset=\"utf-8\"", "Content-Transfer-Encoding: 7bit", "Hello a=b",
          "Content-Type: application/octet-stream; name=\"f.bin\"", "Content-Transfer-Encoding: base64",
          "TWFukAD/Cg0=", boundary + "--"},
         {"X-Fax:"},
         "1"},
        {"slash FAX",
         {"/f76", "{fax}", to, "Subject", "{acct}", "ignored"},
         "FAX",
         {"X-Fax: PMFax <-> Corvsend/2 2.19.00.1085", "Content-Type: text/plain; charset=\"utf-8\"",
          "Content-Transfer-Encoding: 7bit", "begin 644 page.fax", "`", "end"},
         {"multipart", boundary},
         "1"},
        {"dash FAX by the name",
         {"-f", "{tif}", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "FAX",
         {"X-Fax: PMFax <-> Corvsend/2 2.19.00.1085", "begin 644 page.Tif"},
         {},
         "1"},
        {"dash Attachment",
         {"-f", "{txt}", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "Attachment",
         {"Content-Type: application/octet-stream; name=\"a.txt\"", boundary + "--"},
         {},
         "1"},
        {"dash Message with Cc and Bcc",
         {"-m", "{body}", "-t", to, "-c", "c@x", "-b", "Dee <d@y>, e@z", "-s", "Subject", "-a", "{acct}"},
         "Message",
         {"CC: \"\" <c@x>", "BCC: \"Dee\" <d@y>,", "\t\"\" <e@z>", "Content-Transfer-Encoding: 7bit"},
         {},
         "0"},
        {"DEFATTTYPE 0 is base64",
         {"-f", "{bin}", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "Attachment",
         {"Content-Transfer-Encoding: base64", "TWFukAD/Cg0=", boundary + "--"},
         {},
         "1",
         "Subject",
         "ann@x",
         "Ann_Lee",
         defatttype(0)},
        {"DEFATTTYPE 2 is uuencode without a closing delimiter",
         {"-f", "{bin}", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "Attachment",
         {boundary, "Content-Transfer-Encoding: 7bit", "begin 644 f.bin", "end"},
         {boundary + "--", "base64"},
         "1",
         "Subject",
         "ann@x",
         "Ann_Lee",
         defatttype(2)},
        {"DEFATTTYPE 3 is BinHex",
         {"-f", "{bin}", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "Attachment",
         {"Content-Type: application/mac-binhex40; name = \"f.bin\"",
          "Content-Disposition: attachment; filename = \"f.bin\"", "(This file must be converted with BinHex 4.0)",
          boundary + "--"},
         {},
         "1",
         "Subject",
         "ann@x",
         "Ann_Lee",
         defatttype(3)},
        {"DEFATTTYPE 10 (a line feed in acct.ini) is uuencode",
         {"-f", "{bin}", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "Attachment",
         {"begin 644 f.bin"},
         {boundary + "--"},
         "1",
         "Subject",
         "ann@x",
         "Ann_Lee",
         defatttype(10)},
        {"account folder with backslashes", {"-m", "{body}", "-t", to, "-s", "Subject", "-a", "{store}\\acme.act"},
         "Message", {}, {}, "0"},
        {"relative account folder with a trailing slash",
         {"-m", "{body}", "-t", to, "-s", "Subject", "-a", "acme.act/"},
         "Message",
         {},
         {},
         "0",
         "Subject",
         "ann@x",
         "Ann_Lee",
         {},
         store},
        {"subject that would add a header",
         {"-m", "{body}", "-t", to, "-s", "Hi\r\nBcc: evil@x", "-a", "{acct}"},
         "Message",
         {"Subject: =?utf-8?q?Hi=0D=0ABcc:_evil@x?="},
         {"\r\nBcc: evil@x"},
         "0",
         "Hi=0D=0ABcc:_evil@x"},
        {"display name that would add a header",
         {"-m", "{body}", "-t", "\"Eve\nBcc: e@x\" <a@b>", "-s", "Subject", "-a", "{acct}"},
         "Message",
         {"To: \"=?utf-8?q?Eve=0ABcc:_e@x?=\" <a@b>"},
         {"\r\nBcc: e@x"},
         "0",
         "Subject",
         "a@b",
         "Eve=0ABcc:_e@x"},
        {"subject with the index's separator bytes",
         {"-m", "{body}", "-t", to, "-s", "x\xDEy \xE1\xE2\xE3 \xE2\x82\xAC_", "-a", "{acct}"},
         "Message",
         {"Subject: =?utf-8?q?x=DEy_=E1=E2=E3_=E2=82=AC=5F?="},
         {},
         "0",
         "x=DEy_=E1=E2=E3_=E2=82=AC=5F"},
        {"CHARSET iso-8859-1 under code page 850",
         {"-m", "{root}/cp850.txt", "-t", "Gr\x81\xE1" "e <g@x>", "-s", "Gr\x81\xE1" "e", "-a", "{acct}"},
         "Message",
         {"Content-Type: text/plain; charset=\"iso-8859-1\"", "Content-Transfer-Encoding: quoted-printable",
          "Gr=FC=DFe a=3Db", "Subject: =?iso-8859-1?q?Gr=FC=DFe?=", "To: \"=?iso-8859-1?q?Gr=FC=DFe?=\" <g@x>"},
         {},
         "0",
         "Gr=81=E1e", // the index keeps the text of the process code page
         "g@x",
         "Gr=81=E1e",
         [&] {
             // With 2 as its first argument the message is expected in iso-8859-1, so text has to
             // be converted on the way out.
             write_globals(2);
             file("cp850.txt", "Gr\x81\xE1" "e a=b\n");
             // Makes 850 the code page of the process. There the bytes 81 and E1 are ü and ß,
             // which are FC and DF in iso-8859-1; hence "Gr=FC=DFe" in the message and the
             // unconverted "Gr=81=E1e" in the index.
             env["LC_ALL"] = "xx_XX.CP850";
         }},
        {"DEFENC sends 8bit",
         {"-m", "{root}/cp850.txt", "-t", to, "-s", "Subject", "-a", "{acct}"},
         "Message",
         {"Content-Transfer-Encoding: 8bit", "Gr\xFC\xDF" "e a=b"},
         {},
         "0",
         "Subject",
         "ann@x",
         "Ann_Lee",
         [&] {
             // The added 1 selects the 8bit case: the body is still converted to FC DF, but those
             // bytes are sent raw instead of as =FC=DF.
             write_globals(2, 1);
             file("cp850.txt", "Gr\x81\xE1" "e a=b\n");
             env["LC_ALL"] = "xx_XX.CP850";
         }},
        {"NOENC sends the bytes as they are",
         {"-m", "{root}/cp850.txt", "-t", "Gr\x81\xE1" "e <g@x>", "-s", "Gr\x81\xE1" "e", "-a", "{acct}"},
         "Message",
         {"Content-Type: text/plain; charset=\"us-ascii\"", "Content-Transfer-Encoding: 7bit",
          "Gr\x81\xE1" "e a=b", "Subject: Gr\x81\xE1" "e", "To: \"Gr\x81\xE1" "e\" <g@x>"},
         {"=?"},
         "0",
         "Gr=81=E1e",
         "g@x",
         "Gr=81=E1e",
         [&] {
             // With the third argument set there is neither conversion nor encoding: 81 and E1
             // reach body, subject and To unchanged, and "=?" must not occur. The index fields are
             // still encoded.
             write_globals(2, 0, 1);
             file("cp850.txt", "Gr\x81\xE1" "e a=b\n");
             env["LC_ALL"] = "xx_XX.CP850";
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        reset_store();
        // Set anew for each case, because some prepare steps switch to code page 850 and the next
        // case would inherit that. It must come before prepare, or it would override that choice.
        env["LC_ALL"] = "C.UTF-8";
        if (c.prepare)
            c.prepare();
        auto args = expand(c.args);
        RunResult r = run(args, c.cwd);
        // A sent message ends with 3, not 0; code 0 belongs to the usage text.
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("\nCorvsend started successfully in ") + c.mode + " mode...\n\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Corvel is NOT running....Queuing message...\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("    ...Sent - Return Code:  3\n"), std::string::npos) << r.out;
        auto msgs = messages();
        // Stops the whole test, not just this case, because msgs[0] below needs an element.
        ASSERT_EQ(msgs.size(), 1u);
        std::string data = slurp(msgs[0]);
        auto lines = crlf_lines(data);
        // Comparing whole lines is what makes short entries such as "end" or the lone backquote of
        // the uuencoded data meaningful.
        for (const auto& want : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << data;
        // An entry that starts with a line break asks whether a header line was added: "\r\nBcc:
        // evil@x" must be missing, though the encoded subject still contains the word Bcc.
        for (const auto& bad : c.absent)
            EXPECT_EQ(data.find(bad), std::string::npos) << bad << "\n" << data;
        auto index = index_lines();
        ASSERT_EQ(index.size(), 1u);
        // The sender fields are the same for every row, since they come from the account and not
        // from the command line.
        expect_index_line(index[0], msgs[0], c.attachments, c.subject_q, c.to_address, c.to_name, "jane@example.org",
                          "Jane_Doe");
        // The count went from 7 to 8, and the file is written without the line break that
        // reset_store puts at its end.
        EXPECT_EQ(slurp(outbox / "folder.uct"), "2\r\n8");
        EXPECT_TRUE(fs::is_empty(tmp)) << "no temporary file is left";
    }
}

TEST_F(CorvsendCommandLine, MessageFileByteForByte)
{
    RunResult r = run(expand(std::vector<std::string>{"-m", "{body}", "-t", "Ann Lee <ann@x>", "-s", "Hello there",
                                                      "-a", "{acct}"}));
    ASSERT_EQ(r.code, 3) << r.err;
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The name is six base-36 characters, then the counter, 0 for the first message with that
    // base, then the suffix.
    EXPECT_TRUE(std::regex_match(msgs[0].filename().string(), std::regex("[0-9A-Z]{6}0\\.MSG")));
    // The mask keeps only the bits of group and others, so a single read bit for either makes the
    // result differ from none.
    for (const fs::path& p : {msgs[0], outbox / "folder.bag"})
        EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << p << ": the mail store is private";
    std::string data = slurp(msgs[0]);
    // Only the date line varies between runs. It is checked for its form, in UTC, and then put as
    // found into the expected text, so the rest can be compared byte for byte.
    std::regex date(R"(Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} \+0000 \(UTC\)\r\n)");
    std::smatch m;
    // Without a match m[0] would be empty and the comparison below would fail with a misleading
    // difference.
    ASSERT_TRUE(std::regex_search(data, m, date)) << data;
    // The body is body.txt with its line feeds turned into CR LF, followed by two empty lines that
    // are not in the file.
    EXPECT_EQ(data, "From: \"Jane Doe\" <jane@example.org>\r\n"
                    "Reply-To: \"Jane Replies\" <replies@example.org>\r\n" +
                        m[0].str() +
                        "To: \"Ann Lee\" <ann@x>\r\n"
                        "Priority: Normal\r\n"
                        "X-Mailer: Corvsend/2 2.19.00.1085 For OS/2 Automated Sending\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "Subject: Hello there\r\n"
                        "\r\n"
                        "Hello a=b\r\n"
                        "Second line\r\n"
                        "\r\n"
                        "\r\n");
    auto index = index_lines();
    ASSERT_EQ(index.size(), 1u);
    expect_index_line(index[0], msgs[0], "0", "Hello_there", "ann@x", "Ann_Lee", "jane@example.org", "Jane_Doe");

    // Without folder.uct none is written; a second run in the same second takes the next counter.
    fs::remove(outbox / "folder.uct");
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(run(expand(std::vector<std::string>{"-m", "{body}", "-t", "a@x", "-s", "S", "-a", "{acct}"})).code, 3);
    EXPECT_FALSE(fs::exists(outbox / "folder.uct"));
    // One entry from the first run and two from the loop: the index grows even while there is no
    // count file.
    EXPECT_EQ(index_lines().size(), 3u);
    EXPECT_EQ(messages().size(), 3u);
}

// Calls the functions that create files directly in the test process, where the paths and counters
// they hand back can be examined.
TEST_F(CorvsendCommandLine, UniqueNames)
{
    SendJobReset();
    fs::path folder = root / "names";
    fs::create_directories(folder);
    std::string base1, name1, path1, base2, name2, path2;
    long c1 = -1, c2 = -1;
    FILE* a = SendMsgCreateFile(folder.string(), &base1, &name1, &path1, &c1);
    FILE* b = SendMsgCreateFile(folder.string(), &base2, &name2, &path2, &c2);
    // Both handles are checked before they are closed, because fclose must not be given a null
    // pointer.
    ASSERT_TRUE(a && b);
    std::fclose(a);
    std::fclose(b);
    EXPECT_NE(path1, path2);
    // The base can change between the two calls. The second file then starts a counter of its own,
    // so the counters 0 and 1 are only expected when both names share a base.
    if (base1 == base2)
    {
        EXPECT_EQ(c1, 0);
        EXPECT_EQ(c2, 1);
        EXPECT_EQ(name2, base1 + "1.MSG");
    }
    EXPECT_EQ(send_base36_time(0), "000000");
    // The value is 35 times 36 to the fifth plus 35, so the first and last of the six digits are
    // 35, written Z, and the four between are 0.
    EXPECT_EQ(send_base36_time(36L * 36 * 36 * 36 * 36 * 35 + 35), "Z0000Z");

    // No command line has been processed here, so the test sets the folder itself. It ends in a
    // slash, the only one the expression below allows before "CORVSEND-".
    g_send.temp_dir = tmp.string() + "/";
    std::string t1, t2;
    FILE* f1 = send_temp_create(&t1);
    FILE* f2 = send_temp_create(&t2);
    ASSERT_TRUE(f1 && f2);
    std::fclose(f1);
    std::fclose(f2);
    EXPECT_NE(t1, t2);
    // The process number in the name keeps senders that run at the same time apart; the six
    // characters after it tell files of one process apart.
    std::regex form(tmp.string() + "/CORVSEND-" + std::to_string(getpid()) + "-[0-9A-Z]{6}\\.TMP");
    EXPECT_TRUE(std::regex_match(t1, form)) << t1;
    SendJobReset();
}

TEST_F(CorvsendCommandLine, ConcurrentSendersQueueEveryMessage)
{
    // Several senders at once: unique message names (created exclusively) and one index line
    // each, the outbox mutex keeping folder.bag and folder.uct whole.
    constexpr int kSenders = 4;
    std::vector<std::future<RunResult>> runs;
    // The async policy gives each sender a thread of its own; a deferred call would not run until
    // get, one after the other. The number i is captured by value because the loop goes on
    // changing it.
    for (int i = 0; i < kSenders; i++)
        runs.push_back(std::async(std::launch::async, [this, i] {
            return run(expand(std::vector<std::string>{"-m", "{body}", "-t", "a@x", "-s", "S" + std::to_string(i),
                                                       "-a", "{acct}"}));
        }));
    // Waiting for all of them here is also what makes it right to read the outbox afterwards.
    for (auto& r : runs)
        EXPECT_EQ(r.get().code, 3);
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), (size_t)kSenders);
    auto lines = index_lines();
    ASSERT_EQ(lines.size(), (size_t)kSenders);
    std::set<std::string> subjects;
    for (const auto& line : lines)
    {
        // The separators on both sides are part of the search, so the name must fill a complete
        // index field.
        auto it = std::find_if(msgs.begin(), msgs.end(), [&](const fs::path& m) {
            return line.find("\xDE" + m.filename().string() + "\xDE") != std::string::npos;
        });
        ASSERT_NE(it, msgs.end()) << line;
        // Cuts the line before the To address and then takes what follows the last separator: a
        // line with S2 before a@x gives "S2". The literal is split because the a would otherwise
        // be read as part of the hex escape.
        std::string subject = line.substr(0, line.find("\xDE" "a@x"));
        subject = subject.substr(subject.rfind('\xDE') + 1);
        subjects.insert(subject);
        // A recipient without a display name has the address in the name field too, hence a@x
        // twice.
        expect_index_line(line, *it, "0", subject, "a@x", "a@x", "jane@example.org", "Jane_Doe");
    }
    // Equal line counts alone would not show a line written twice in place of another; four
    // different subjects do.
    EXPECT_EQ(subjects.size(), (size_t)kSenders);
    // The count must rise from 7 to 11. Two senders that read the same old value would leave a
    // smaller number.
    EXPECT_EQ(slurp(outbox / "folder.uct"), "2\r\n" + std::to_string(7 + kSenders));
}
