// The expression language over any text: the syntax check, the normaliser, the parser and the
// evaluation of the tree against a fixed message (program terms never start anything), and the
// filters.lst line of a filter holding the text as its expression.
//
// Input: the expression text (any bytes; a zero byte ends it).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/filedir.h"
#include "fuzz/fuzz_support.h"
#include "core/msgbox.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "store/boolexpr.h"
#include "store/filter.h"

namespace {

std::string g_dir;
std::string g_msg;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int no_launch(const char*, const char*, const char*, int, int, int, int, int* exit_code)
{
    if (exit_code)
        *exit_code = -1;
    return 0;
}

bool init()
{
    g_dir = fuzz_scratch_dir("boolexpr-fuzz", true);
    ParseInit();
    UtilsBoxSetTestAnswer(0);
    BoolSetLaunchFn(no_launch);
    g_msg = g_dir + "/m.msg";
    FILE* fp = std::fopen(g_msg.c_str(), "wb");
    check(fp != nullptr);
    std::fputs("From: \"Jane Roe\" <jane@example.com>\nTo: bob@example.org\nSubject: Re: report (draft)\n"
               "Date: Tue, 14 Jun 2011 10:20:30 +0000\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n"
               "Content-Transfer-Encoding: quoted-printable\n\nsecret=20word\n--B\n"
               "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\n"
               "JVBERi0=\n--B--\n",
               fp);
    std::fclose(fp);
    return true;
}

bool valid_utf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();)
    {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!n || i + n > s.size() || (n == 2 && c < 0xC2))
            return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        if (n == 3)
        {
            unsigned cp = ((c & 0x0Fu) << 12) | (((unsigned char)s[i + 1] & 0x3Fu) << 6);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
        }
        if (n == 4)
        {
            unsigned cp = ((c & 0x07u) << 18) | (((unsigned char)s[i + 1] & 0x3Fu) << 12);
            if (cp < 0x10000 || cp > 0x10FFFF)
                return false;
        }
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = init();
    (void)ready;
    if (size > 8192)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();

    test_token_syntax_error(text.c_str());
    BoolCheckSyntax(text.c_str());

    char* norm = nullptr;
    if (bool_normalise(text.c_str(), "fuzz", &norm))
    {
        check(norm != nullptr);
        BoolNode* root = bool_build_tree(norm);
        if (root)
        {
            BoolEvalContext* ctx = nullptr;
            BoolEvalCreate(&ctx);
            check(ctx != nullptr);
            int rc = bool_eval_tree(g_msg.c_str(), root, ctx, nullptr);
            check(rc == 0 || rc == 1);
            BoolEvalFree(ctx);
            bool_release_tree(root);
        }
        std::free(norm);
    }

    // Through a filter: the cached tree and the stored line.
    FilterRecord* f = filter_alloc_record();
    check(f != nullptr);
    f->type = FILTER_TYPE_COMPLEX;
    f->expression = strdup(text.c_str());
    BoolEvalContext* ctx = nullptr;
    BoolEvalCreate(&ctx);
    ctx->filter = f;
    int a = BoolEvalMessage(g_msg.c_str(), f->expression, 1000, ctx, nullptr);
    BoolEvalClear(ctx);
    int b = BoolEvalMessage(g_msg.c_str(), f->expression, 1000, ctx, nullptr);
    check(a == b); // the cached tree answers as the first parse did
    BoolEvalFree(ctx);
    std::string line;
    filter_line(f, &line);
    check(!line.empty() && line.back() == '\n');
    check(line.find('\n') == line.size() - 1);
    line.pop_back();
    FilterRecord* back = filter_parse_line(line.data(), line.size());
    check(back != nullptr);
    // The line format holds any UTF-8 expression without the separator byte; a lone 0xE1 is
    // the empty field.
    std::string stored = filter_escape_line_ends(text.c_str(), FILTER_EXPR_MAX);
    if (valid_utf8(text) && text.find('\xDE') == std::string::npos && text != "\xE1")
        check(filter_unescape_line_ends(stored.data(), stored.size()) == std::string(back->expression));
    filter_free_record(back);
    filter_free_record(f);
    return 0;
}
