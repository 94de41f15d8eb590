// RPA log-on against a scripted server that checks the user's response and proves itself with
// the formulas of the mechanism, written here from scratch (byte strings and MD5).
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>

#include "net_fixture.h"
#include "transport/rpa.h"

using testbed::ScriptedPeer;
using Step = ScriptedPeer::Step;

namespace {

const char kMech[] = "\x06\x09\x60\x86\x48\x01\x86\xF8\x73\x01\x01";
// The explicit length 11 leaves out the array's closing NUL, which would otherwise shift whatever
// follows the mechanism in a token.
const std::string kMechanism(kMech, 11);
// These 14 characters go into token 2 without a length of their own, and the same text enters the
// hashes on both sides.
const std::string kTs = "20261227120000";

// Returns the 16 raw digest bytes, not hex. They may contain NUL, so the string is built with its
// length.
std::string md5(const std::string& s)
{
    unsigned char out[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), 16);
}

// 16-bit big-endian form of an ASCII or UCS-2 text.
std::string ucs(const std::u16string& s, bool upper)
{
    std::string out;
    for (char16_t c : s)
    {
        // Upper case covers ASCII and the Latin-1 letters: 0xE4 becomes 0xC4. 0xF7 is the division
        // sign and not a letter, and 0xFF is left out because subtracting 0x20 would turn it into
        // the unrelated 0xDF.
        if (upper && ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)))
            c = static_cast<char16_t>(c - 0x20);
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// Widens byte by byte, so it suits ASCII only. Passphrases with other characters are therefore
// written as u"" literals in the cases.
std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Puts the tag byte and the length before a token body. Bodies below 128 bytes have a one-byte
// length, longer ones 0x81 and then the length, which suffices up to 255. With the 120-byte
// challenge token 2 has a body of 163 bytes and starts 60 81 A3.
std::string framed(const std::string& body)
{
    std::string t = "\x60";
    if (body.size() < 128)
        t += static_cast<char>(body.size());
    else
        t += std::string("\x81") + static_cast<char>(body.size());
    return t + body;
}

// Put after the 16-byte passphrase hash, these zeros fill the first 64-byte block of MD5 input.
std::string z48()
{
    return std::string(48, '\0');
}

// The server's side of one log-on and what it saw.
struct RpaServer
{
    // Kept in the 16-bit form the hash is made of. It must spell the same passphrase that logon()
    // gives the client, or response_ok stays false.
    std::u16string password = u"alicepw";
    // Has the form service@realm. Token 4 hashes the two parts separately, so both sides must
    // split it at the same place.
    std::string realms = "pop@mail.test";
    std::string cs = "CHALLNGE";
    // Decides whether token 4 ends with the status byte: version 3 has it, version 2 does not.
    int major = 3;
    int status = 0;
    bool bad_proof = false;
    int realm_len_delta = 0;   // added to the realm list's stated length
    std::string name_seen;     // the user name of token 3
    bool response_ok = false;  // the user's response Au was right

    std::string token2() const
    {
        std::string list_len;
        // The stated length can be made to disagree with the bytes sent: with a delta of 1 the
        // 13-character default is announced as 14 and runs past the token's end.
        size_t n = realms.size() + static_cast<size_t>(realm_len_delta);
        list_len += static_cast<char>(n >> 8);
        list_len += static_cast<char>(n & 0xFF);
        return framed(kMechanism + static_cast<char>(major) + '\0' + static_cast<char>(cs.size()) + cs + kTs +
                      list_len + realms);
    }

    std::string token4(const std::string& t3)
    {
        // 60 len mech 00 len name 10 Cu 10 Au
        size_t p = 2 + 11 + 1;
        // The offset 14 counts a single length byte, so token 3 must have a body below 128 bytes.
        // The longest name used has 75 characters and gives 11 + 1 + 1 + 75 + 1 + 16 + 1 + 16 =
        // 122.
        size_t name_len = static_cast<unsigned char>(t3[p++]);
        name_seen = t3.substr(p, name_len);
        // The extra 1 steps over the length byte before Cu. In the same way the 17 below spans the
        // 16 bytes of Cu and the length byte of Au.
        p += name_len + 1;
        std::string cu = t3.substr(p, 16);
        std::string au = t3.substr(p + 17, 16);
        std::string user = name_seen.substr(0, name_seen.find('@'));
        // A user name above 64 characters enters the hash as empty text. The client does likewise
        // after logging its error, which is why that case still logs on.
        std::string u = user.size() > 64 ? "" : ucs(wide(user), true);
        size_t at = realms.find('@');
        std::string s = ucs(wide(realms.substr(0, at)), true);
        std::string r = ucs(wide(realms.substr(at + 1)), true);
        std::string ph = md5(ucs(password, false));
        // The client's proof has user, service, realm and then Cu before the server's challenge.
        // The server's own proof below swaps both pairs, so one cannot be replayed as the other.
        response_ok = au == md5(ph + z48() + u + s + r + cu + cs + kTs + ph);
        std::string ks = "session-key-0123";
        std::string m1 = md5(ph + z48() + s + u + r + cs + cu + kTs + ph);
        std::string e;
        // The session key travels XORed with a hash that needs the passphrase. Whoever knows it
        // computes m1 as well and gets ks back from e.
        for (int i = 0; i < 16; i++)
            e += static_cast<char>(m1[i] ^ ks[i]);
        std::string as = md5(ph + z48() + s + u + r + e + cs + cu + kTs + ks + ph);
        // One flipped bit leaves the token well formed, so the client can fail only at comparing
        // the proof.
        if (bad_proof)
            as[5] ^= 1;
        std::string body = kMechanism + '\x10' + as + '\x10' + e;
        if (major == 3)
            body += static_cast<char>(status);
        return framed(body);
    }
};

} // namespace

class RpaTest : public NetTest
{
protected:
    ScriptedPeer peer;
    RpaServer server;
    // Set when the peer receives the first token, so it is meaningful only after a log-on that got
    // past AUTH RPA.
    std::string token1_seen;

    // A server's continuation line in the SASL exchange: plus sign, space, and the token in
    // base64.
    static std::string line_of(const std::string& bytes)
    {
        return "+ " + to_b64(bytes) + "\r\n";
    }

    // Runs the log-on through CAPA and RECVAUTH 2; the peer answers AUTH RPA with auth_reply.
    int logon(const char* id, const char* pass, const std::string& auth_reply = "+\r\n")
    {
        std::vector<Step> steps = {Step{"+OK\r\nSASL RPA\r\n.\r\n"}, Step{auth_reply}};
        // A refusal ends the exchange, so no token steps are queued behind it.
        if (auth_reply[0] == '+')
        {
            Step t2;
            // The answer is computed when the client's line arrives, from the server member as it
            // is then. Each case must therefore finish changing it before logon() runs.
            t2.answer = [this](const std::string& line) {
                token1_seen = from_b64(line);
                return line_of(server.token2());
            };
            Step t4;
            t4.answer = [this](const std::string& line) {
                // token4() has to run before the test below because it is what sets response_ok.
                std::string t4 = server.token4(from_b64(line));
                return server.response_ok ? line_of(t4) : std::string("-ERR wrong response\r\n");
            };
            steps.push_back(t2);
            steps.push_back(t4);
            steps.push_back(Step{"+OK welcome\r\n"});
        }
        EXPECT_TRUE(peer.Start("+OK RPA ready\r\n", steps));
        pop_server(peer.port, id, pass);
        acct->recv_auth = 2;
        ConnectionObject* c = pop_connect();
        int r = pop_capabilities(c, 0);
        // Client first, then peer, so that the lines received are complete when the tests read
        // them.
        drop(c);
        peer.Stop();
        return r;
    }
};

TEST_F(RpaTest, LogOnAndFailures)
{
    struct Case
    {
        const char* what;
        const char* id;
        const char* pass;
        std::function<void(RpaServer&)> setup;
        int result;
        const char* entry;   // expected in acctnet.log ("" for none)
        bool closing;        // the closing token was sent
    };
    // The case table keeps only a pointer into this string, so it must outlive the table.
    static const std::string long_id = std::string(65, 'a') + "@mail.test";
    // An entry does not always mean failure: the over-long user name is logged and still gives 1.
    // The closing token goes out only for version 3, and only after the server's proof and status
    // were accepted.
    const Case cases[] = {
        {"version 3", "alice@mail.test", "alicepw", [](RpaServer&) {}, 1, "", true},
        {"version 2", "alice", "alicepw", [](RpaServer& s) { s.major = 2; }, 1, "", false},
        {"passphrase outside ASCII", "alice", "p\xc3\xa4sswort\xe2\x82\xac",
         [](RpaServer& s) { s.password = u"p\u00e4sswort\u20ac"; }, 1, "", true},
        {"long challenge (long length form)", "alice", "alicepw", [](RpaServer& s) { s.cs = std::string(120, 'c'); },
         1, "", true},
        {"user name over 64 characters", long_id.c_str(), "alicepw", [](RpaServer&) {},
         1, "RPA Logon Error - RPAToUnicode: RPA String too long", true},
        {"wrong server proof", "alice", "alicepw", [](RpaServer& s) { s.bad_proof = true; }, 0,
         "RPA Logon Error - RPALogon: RPA *server* authorization failed", false},
        {"status 2", "alice", "alicepw", [](RpaServer& s) { s.status = 2; }, 0,
         "RPA Logon Error - RPALogon: Invalid userid or passphrase", false},
        {"status 9", "alice", "alicepw", [](RpaServer& s) { s.status = 9; }, 0,
         "RPA Logon Error - RPALogon: RPA rejects you, reason unknown", false},
        {"realm list past the token", "alice", "alicepw", [](RpaServer& s) { s.realm_len_delta = 1; }, 0,
         "RPA Logon Error - RPALogon: RPA token 2 length error", false},
        {"no realm", "alice", "alicepw", [](RpaServer& s) { s.realms = "popmail.test"; }, 0,
         "RPA Logon Error - RPALogon: RPA error in service@realm string", false},
        {"empty passphrase", "alice", "", [](RpaServer&) {}, 0,
         "RPA Logon Error - RPAHashPassphrase: Unicode string length is zero", false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // The log is removed per case, otherwise an entry from an earlier case would satisfy this
        // one or break the expectation of an empty log.
        std::filesystem::remove(store / "test.act" / "acctnet.log");
        server = RpaServer{};
        k.setup(server);
        std::string id = k.id;
        EXPECT_EQ(logon(id.c_str(), k.pass), k.result);
        std::string net = neterr_log();
        if (*k.entry)
            EXPECT_NE(net.find(k.entry), std::string::npos) << net;
        else
            EXPECT_EQ(net, "");
        auto got = peer.Received();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[1], "AUTH RPA");
        // Token 3 goes out once token 2 was understood.
        bool token3 = *k.pass && !std::strstr(k.entry, "token 2") && !std::strstr(k.entry, "service@realm");
        // Four lines mean CAPA, AUTH RPA, token 1 and token 3.
        EXPECT_EQ(got.size() >= 4, token3);
        if (token3)
        {
            // The six bytes after the mechanism contain NULs, so their length is given explicitly.
            EXPECT_EQ(token1_seen, framed(kMechanism + std::string("\x01\x00\x03\x00\x00\x01", 6)));
            EXPECT_EQ(server.name_seen, id) << "token 3 carries the identity as configured";
            EXPECT_TRUE(server.response_ok);
        }
        bool closing = got.size() >= 5 && got[4] == "YAFC";
        EXPECT_EQ(closing, k.closing);
    }
    EXPECT_TRUE(testbed::FilesContaining(store.string(), "alicepw").empty());
}

TEST_F(RpaTest, RefusedAuthRpaSendsNoToken)
{
    EXPECT_EQ(logon("alice", "alicepw", "-ERR Unsupported authentication mechanism\r\n"), 0);
    auto got = peer.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "AUTH RPA");
    std::string net = neterr_log();
    // One refusal makes exactly one line in the log, so no second message is added by the callers
    // further up.
    EXPECT_EQ(std::count(net.begin(), net.end(), '\n'), 1) << net;
    EXPECT_NE(net.find(" ==> -ERR Unsupported authentication mechanism: This is the error that resulted from the "
                       "AUTH RPA command"),
              std::string::npos)
        << net;
}

TEST_F(RpaTest, FramingChecks)
{
    struct Case
    {
        // A std::string, not a char pointer, since a token can contain NUL bytes, as the second
        // case does.
        std::string token;
        const char* entry;
    } cases[] = {
        {"\x61\x0b" + kMechanism, "Token length error"},
        {std::string("\x60\x00", 2), "Token length error"},
        {"\x60\x0c" + kMechanism, "Token Length disagrees with rxlen"},
        {"\x60\x0b" + std::string(11, 'x'), "Mechanism field incorrect"},
        {"\x60\x81\x0c" + kMechanism + "z", ""},
    };
    for (const Case& k : cases)
    {
        std::filesystem::remove(store / "test.act" / "acctnet.log");
        int pos = 0;
        int ok = RPALenSkip(acct, reinterpret_cast<const unsigned char*>(k.token.data()), (int)k.token.size(), &pos);
        EXPECT_EQ(ok, *k.entry ? 0 : 1) << k.entry;
        if (ok)
        {
            // Tag, two length bytes and the 11-byte mechanism make 14. With the short length form
            // it would be 13.
            EXPECT_EQ(pos, 14);
        }
        EXPECT_EQ(neterr_log().find(k.entry) != std::string::npos, true) << neterr_log();
    }
}
