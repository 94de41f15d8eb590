// The account record: defaults, acct.ini loading (files made by another writer, plain and in
// OS/2 text-mode form) and saving (exact key set, same bytes for the same settings, private).
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <set>

#include "store/acct_pass.h"
#include "store/ini.h"
#include "store_fixture.h"

namespace {

// One record of acct.ini in raw form. Type 2 goes with text and type 1 with binary numbers; a
// value read from a file includes the zero bytes that pad it.
struct Rec
{
    int type;
    std::string key;
    std::string value; // raw bytes
};

// The bytes are taken as they lie in memory, so their order is the machine's own: on a
// little-endian one, 110 gives 6E 00 00 00.
std::string i32(int32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string f64(double v)
{
    return std::string(reinterpret_cast<const char*>(&v), 8);
}

// The file image of records written one by one, as a foreign writer makes them.
std::string image(const std::vector<Rec>& recs)
{
    std::string out;
    for (const Rec& r : recs)
    {
        // Starting from zeros pads both fields. Byte 0 holds the type, the key starts at byte 1
        // and the value at byte 128. The cap of 126 keeps byte 127 zero, so even the longest key
        // is terminated before the value begins.
        std::string rec(INI_RECORD_SIZE, '\0');
        rec[0] = (char)r.type;
        std::memcpy(&rec[1], r.key.data(), std::min<size_t>(r.key.size(), 126));
        std::memcpy(&rec[128], r.value.data(), std::min<size_t>(r.value.size(), 255));
        out += rec;
    }
    return out;
}

// The key is read as a C string, up to its first zero byte, while the value keeps up to 256 bytes
// with the padding. Callers therefore compare a prefix of a number and cut a text at its zero. An
// incomplete record at the end is ignored.
std::vector<Rec> read_records(const std::string& data)
{
    std::vector<Rec> out;
    for (size_t at = 0; at + INI_RECORD_SIZE <= data.size(); at += INI_RECORD_SIZE)
        out.push_back({(unsigned char)data[at], std::string(data.c_str() + at + 1), data.substr(at + 128, 256)});
    return out;
}

class AcctTest : public StoreTest
{
protected:
    std::vector<Rec> sample()
    {
        // The records keep their own copy of the scrambled text, so the C buffer can be freed
        // before they are returned.
        char* scrambled = AcctScramble("s3cret", 6);
        std::vector<Rec> r = {
            {2, "ACCTNAME", "Work mail"},
            {2, "fromemail", "me@example.org"}, // keys match without regard to case
            {2, "FROMREAL", "J\xc3\xb6rg M\xc3\xbcller"},
            {1, "POPRECVPORT", i32(0x0A0A)},   // 0x0A bytes inside a binary value
            {2, "POPRECVSERV", "pop.example.org"},
            {2, "POPRECVPASS", scrambled},
            {1, "RECVSMTP", i32(0)},
            {1, "DEFATTTYPE", i32(0)},
            {1, "PASSPROT", i32(1)},
            {1, "SMTPSENDCONNMAX", i32(3)},
            {2, "SIGNATURES_PATH", ""},
            {1, "BOGOSPAM", f64(0.91)},
            {1, "INTERVAL", i32(600)},
            {2, "QUOTEPRE", "| "},
            {1, "sVR_LIST_REFRESH_OPEN", i32(1)},
            {2, "SMTPPATH", "a\nb"},           // a line feed inside a string value
        };
        std::free(scrambled);
        return r;
    }

    // Three kinds of fields are checked: those taken over as stored, those where a rule replaces
    // the stored value, and those without a record in the sample, which get a default or a derived
    // value.
    void check_sample(AcctRecord* a)
    {
        EXPECT_STREQ(a->name, "Work mail");
        EXPECT_STREQ(a->from_email, "me@example.org");
        EXPECT_STREQ(a->from_real, "J\xc3\xb6rg M\xc3\xbcller");
        EXPECT_EQ(a->pop_recv_port, 0x0A0A);
        EXPECT_STREQ(a->pop_recv_serv, "pop.example.org");
        EXPECT_STREQ(a->pop_recv_pass, "s3cret");
        EXPECT_EQ(a->recv_pop3, 1);      // missing with RECVSMTP 0
        EXPECT_EQ(a->def_att_type, 1);   // 0 reads as 1
        EXPECT_EQ(a->locked, 1);
        EXPECT_EQ(a->smtp_send_conn_max, 3);
        EXPECT_STREQ(a->sigs_path, "sigs"); // an empty stored text keeps the default
        EXPECT_DOUBLE_EQ(a->bogo_spam, 0.91);
        EXPECT_DOUBLE_EQ(a->bogo_unsure, 0.4);
        EXPECT_EQ(a->interval, 600);
        EXPECT_STREQ(a->quote_pre, "| ");
        EXPECT_EQ(a->server_view[12], 1);
        EXPECT_STREQ(a->smtp_path, "a\nb");
        EXPECT_EQ(a->announce_spam, 1);
        EXPECT_EQ(a->leave, 1);          // missing key: the default
        EXPECT_STREQ(a->core.pszTree, "Work mail");
    }
};

TEST_F(AcctTest, LoadsForeignFilePlainAndInTextModeForm)
{
    // Each form gets its own account directory, so the second load cannot be satisfied by the file
    // of the first.
    for (bool crlf : {false, true})
    {
        SCOPED_TRACE(crlf ? "CR LF" : "plain");
        AcctRecord* a = make_account(crlf ? "crlf.act" : "plain.act");
        // The sample has line feeds inside a port number and inside a string. These are the places
        // where a wrong treatment of line ends would shift all the bytes behind them.
        std::string data = image(sample());
        spill(store / a->dir / "acct.ini", crlf ? lines_crlf(data) : data);
        a->announce_spam = 0; // missing MAIL_ANNOUNCE_IF_SPAM becomes 1 whatever it was
        AcctLoadAcctData(a);
        check_sample(a);
    }
}

TEST_F(AcctTest, RecvPop3FollowsRecvSmtpWhenMissing)
{
    // Without a record of its own, recv_pop3 is the opposite of RECVSMTP: 1 gives 0 here, and 0
    // gave 1 in the sample. The missing PASSPROT leaves locked at 0.
    AcctRecord* a = make_account("r.act");
    spill(store / "r.act" / "acct.ini", image({{1, "RECVSMTP", i32(1)}}));
    AcctLoadAcctData(a);
    EXPECT_EQ(a->recv_pop3, 0);
    EXPECT_EQ(a->locked, 0);
}

TEST_F(AcctTest, SaveWritesExactlyTheKeysAndTheSameBytes)
{
    AcctRecord* a = make_account("k.act", "Keys");
    ASSERT_EQ(AcctSaveAcctData(a), 1);
    std::string first = slurp(store / "k.act" / "acct.ini");
    // Nothing was changed in between, so the bytes may depend neither on the time of the save nor
    // on the file already there.
    ASSERT_EQ(AcctSaveAcctData(a), 1);
    EXPECT_EQ(slurp(store / "k.act" / "acct.ini"), first);

    // Read back raw (CR LF as LF, as the text stream writes it).
    std::string raw;
    // Only a CR directly before an LF is dropped; a CR on its own is data. Without this step every
    // record after the first such pair would be read from the wrong offset.
    for (size_t i = 0; i < first.size(); i++)
        if (!(first[i] == '\r' && i + 1 < first.size() && first[i + 1] == '\n'))
            raw += first[i];
    std::vector<Rec> recs = read_records(raw);
    EXPECT_EQ(raw.size() % INI_RECORD_SIZE, 0u);
    EXPECT_EQ(recs.size(), 157u);
    std::map<std::string, Rec> by_key;
    // A repeated key would replace its earlier record here and go unnoticed, which is why the
    // number of records is checked on the list and not on the map.
    for (const Rec& r : recs)
        by_key[r.key] = r;
    for (const char* k : {"sVR_LIST_REFRESH_OPEN", "sVR_LIST_REFRESH_XFER", "TIMEOUTSEND", "ADDHEADER",
                          "SMTP_ESMTP_AUTH-DIGESTMD5", "FILTERS_ENABLE", "NEXTFOLDERID", "BOGOSUBJTEXT"})
        EXPECT_TRUE(by_key.count(k)) << k;
    EXPECT_EQ(std::string(by_key["ACCTDISKNAME"].value.c_str()), "k.act");
    EXPECT_EQ(by_key["ACCTDISKNAME"].type, 2);
    EXPECT_EQ(by_key["POPRECVPORT"].type, 1);
    EXPECT_EQ(by_key["POPRECVPORT"].value.substr(0, 4), i32(110));
    EXPECT_EQ(by_key["BOGOSPAM"].value.substr(0, 8), f64(0.7));
    EXPECT_EQ(by_key["REPLY_HEADER"].value.c_str(), std::string("On $h.date$ $h.fromname$ wrote:"));
    // Neighbours are compared without regard to case, so sVR_LIST_REFRESH_OPEN has its place among
    // the keys with a capital S and not behind all of them. Equal neighbours would pass this
    // check.
    for (size_t i = 1; i < recs.size(); i++)
        EXPECT_LE(strcasecmp(recs[i - 1].key.c_str(), recs[i].key.c_str()), 0);

    struct stat st{};
    ASSERT_EQ(stat((store / "k.act" / "acct.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AcctTest, SaveAndLoadRoundTripKeepsSecretsOutOfTheFile)
{
    AcctRecord* a = make_account("p.act", "Round");
    UtilsStrReplace(&a->pop_recv_pass, "pa55word");
    UtilsStrReplace(&a->pass_phrase_gpg, "long phrase");
    UtilsStrReplace(&a->from_email, "x@y.z");
    a->poll = 1;
    a->bogo_unsure = 0.25;
    a->smtp_send_conn_max = 5;
    // An existing file of another mode becomes private.
    spill(store / "p.act" / "acct.ini", "");
    chmod((store / "p.act" / "acct.ini").c_str(), 0644);
    ASSERT_EQ(AcctSaveAcctData(a), 1);
    std::string data = slurp(store / "p.act" / "acct.ini");
    EXPECT_EQ(data.find("pa55word"), std::string::npos);
    EXPECT_EQ(data.find("long phrase"), std::string::npos);
    struct stat st{};
    stat((store / "p.act" / "acct.ini").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Loading tightens a file that another tool left open to others.
    chmod((store / "p.act" / "acct.ini").c_str(), 0644);
    // The second record is for the same directory but starts with an empty name, so the name and
    // the secrets compared below must have come from the file.
    AcctRecord* b = make_account("p.act", "");
    AcctLoadAcctData(b);
    stat((store / "p.act" / "acct.ini").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(log_text().find("was open to others; now 0600"), std::string::npos);
    EXPECT_STREQ(b->pop_recv_pass, "pa55word");
    EXPECT_STREQ(b->pass_phrase_gpg, "long phrase");
    EXPECT_STREQ(b->from_email, "x@y.z");
    EXPECT_STREQ(b->name, "Round");
    EXPECT_EQ(b->poll, 1);
    EXPECT_DOUBLE_EQ(b->bogo_unsure, 0.25);
    EXPECT_EQ(b->smtp_send_conn_max, 5);
    // The load has had the password in clear text by now, and it must not have reached the log
    // either.
    EXPECT_EQ(log_text().find("pa55word"), std::string::npos);
}

TEST_F(AcctTest, FailedSaveKeepsTheOldFileAndSaysSo)
{
    AcctRecord* a = make_account("f.act", "Old");
    ASSERT_EQ(AcctSaveAcctData(a), 1);
    std::string old = slurp(store / "f.act" / "acct.ini");
    UtilsStrReplace(&a->name, "New");
    // The disk counts as full only during the second save. The switch is turned off before the
    // file is read, so that nothing after the save runs under it.
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(AcctSaveAcctData(a), 0);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(store / "f.act" / "acct.ini"), old);
}

TEST_F(AcctTest, TitleIsCutOrNamed)
{
    AcctRecord* a = make_account("t.act", "");
    acct_set_title(a);
    EXPECT_STREQ(a->core.pszIcon, "(An Account with No Name)");
    // Seventy one-byte letters and ten two-byte ones make 90 bytes but 80 characters. The title
    // keeps 79 characters, 70 + 9 * 2 = 88 bytes, so the cut counts characters and does not split
    // a two-byte letter.
    std::string longname(70, 'a');
    longname += "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"; // 80 characters
    UtilsStrReplace(&a->name, longname.c_str());
    acct_set_title(a);
    EXPECT_EQ(std::string(a->core.pszText), longname.substr(0, 70 + 9 * 2));
    EXPECT_EQ(a->core.hptrIcon, IconsGet(1));
}

TEST_F(AcctTest, MissingFileKeepsDefaults)
{
    AcctRecord* a = make_account("m.act", "Kept");
    // The directory has no acct.ini, so the load has to leave the name given above and the default
    // settings as they are.
    AcctLoadAcctData(a);
    EXPECT_STREQ(a->name, "Kept");
    EXPECT_EQ(a->pop_recv_port, 110);
    EXPECT_STREQ(a->editor_args, "%s /M");
}

} // namespace
