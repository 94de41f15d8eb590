// The POP3 readers over any server text: reply lines (their class, the counts of a reply and what
// a CAPA line announces), the log-on after the greeting (CAPA, then USER and PASS, APOP or RPA),
// STAT and QUIT, the header fetch of a message (LIST, TOP, UIDL) and the retrieval of a message
// into the DropBox. Every reply read leaves a whole, bounded reply line; every result is one of
// its kind; a header fetch leaves no file behind but the one it hands over, a retrieval none but
// that or the partial message of a broken transfer.
//
// Input: one byte, then what the server sends. The byte's low two bits choose the task, the next
// two the log-on method, its high four the size of the pieces the text comes in (0: 4 KB, else
// that many bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/conn_fuzz.h"
#include "transport/pop3.h"

namespace {

// The names of the files in a folder of the account.
std::vector<std::string> files_in(const char* sub)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(fuzz_account_dir() + sub, ec))
        out.push_back(e.path().filename().string());
    return out;
}

bool ends_with(const std::string& s, const char* end)
{
    size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

void lines(ConnectionObject* c)
{
    for (int n = 0; n < 10000; n++)
    {
        int r = pop_sendrecv_test_result(0, c, POP_RECV, n & 1, nullptr, 0);
        fuzz_check(r == 1 || r == -1 || r == 0);
        fuzz_check_reply(c);
        if (r == 0)
            return;
        long long a = -1, b = -1;
        if (pop_parse_counts(c->reply_line, &a, &b))
            fuzz_check(a >= 0 && a <= 0x7FFFFFFF && b >= 0);
        ConnectionParseCapability(c, UtilsStrBufData(c->reply_text));
    }
}

void logon(ConnectionObject* c)
{
    if (pop_sendrecv_test_result(0, c, POP_RECV, 0, "the greeting", 0) != 1)
        return;
    int r = pop_capabilities(c, 0);
    fuzz_check_reply(c);
    fuzz_check(r == 0 || r == 1);
    if (!r)
        return;
    fuzz_check(PopRecvGetNumMess(c, 0) >= -1);
    int q = PopRecvLogoff(c, 0);
    fuzz_check(q == 0 || q == 1);
    fuzz_check_reply(c);
}

void header(ConnectionObject* c)
{
    long size = -1;
    char* uidl = nullptr;
    char* path = pop_get_header_file(c, 1, 0, &size, 1, &uidl);
    fuzz_check_reply(c);
    fuzz_check(files_in("/transient").size() == (path ? 1u : 0u));
    if (!path)
    {
        std::free(uidl);
        return;
    }
    fuzz_check(uidl != nullptr && size >= 0);
    char* key = pop_header_key(path, uidl);
    fuzz_check(key != nullptr && *key);
    std::free(key);
    std::remove(path);
    std::free(path);
    std::free(uidl);
}

void retrieve(ConnectionObject* c)
{
    char* path = nullptr;
    int r = pop_retrieve_message(c, 0, 1, "Fetching", 0, "uid-1", &path);
    fuzz_check(r == POP_GET_STOP || r == POP_GET_TIMEOUT || r == POP_GET_RECEIVED || r == POP_GET_SKIPPED);
    fuzz_check((r == POP_GET_RECEIVED) == (path != nullptr));
    std::vector<std::string> left = files_in("/dropbox");
    fuzz_check(left.size() <= 1);
    for (const std::string& f : left)
        fuzz_check(path ? ends_with(f, ".rcv") : ends_with(f, ".partial"));
    if (path)
    {
        FILE* f = std::fopen(path, "rb");
        fuzz_check(f != nullptr);
        std::fclose(f);
        std::remove(path);
        std::free(path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AcctRecord* acct = fuzz_account();
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    acct->recv_auth = (how >> 2) & 3;
    fuzz_account_clean();
    {
        FuzzConnection fc(CONN_PROTO_POP, data + 1, size - 1, fuzz_piece(how >> 4, size - 1));
        switch (how & 3)
        {
        case 0:
            lines(fc.c);
            break;
        case 1:
            logon(fc.c);
            break;
        case 2:
            header(fc.c);
            break;
        default:
            retrieve(fc.c);
            break;
        }
    }
    return 0;
}
