// Multi-line edits with message-sized texts: filling a word-wrapped control from a file in
// transfer-buffer pieces, typing at the end of a long text, and exporting it with soft breaks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

namespace {

struct Mle
{
    HAB hab;
    HMQ hmq;
    HWND hwnd;
    explicit Mle(ULONG style = MLS_WORDWRAP | MLS_VSCROLL)
    {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        hwnd = WinCreateWindow(HWND_OBJECT, WC_MLE, "", style, 0, 0, 600, 400, 0, HWND_TOP, 4600, nullptr, nullptr);
    }
    ~Mle()
    {
        WinDestroyWindow(hwnd);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
};

std::string text_of(size_t bytes)
{
    std::string s;
    for (int i = 0; s.size() < bytes; i++)
        s += "word" + std::to_string(i % 997) + (i % 13 == 12 ? "\r\n" : " ");
    s.resize(bytes);
    return s;
}

// The preview pane's load: a text imported through a 32,766-byte transfer buffer.
void BM_ImportPieces(benchmark::State& state)
{
    std::string file = text_of((size_t)state.range(0));
    std::vector<char> buf(32766);
    for (auto _ : state)
    {
        Mle m;
        WinSendMsg(m.hwnd, MLM_SETIMPORTEXPORT, buf.data(), MPFROMLONG(buf.size()));
        IPT ipt = 0;
        for (size_t pos = 0; pos < file.size(); pos += buf.size())
        {
            size_t n = std::min(buf.size(), file.size() - pos);
            memcpy(buf.data(), file.data() + pos, n);
            WinSendMsg(m.hwnd, MLM_IMPORT, &ipt, MPFROMLONG(n));
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)file.size());
}
BENCHMARK(BM_ImportPieces)->Arg(4 << 10)->Arg(64 << 10);

// Typing at the end of a long body: each key changes the text, re-wraps it and notifies.
void BM_TypeAtEnd(benchmark::State& state)
{
    Mle m;
    WinSetWindowText(m.hwnd, text_of((size_t)state.range(0)).c_str());
    WinSendMsg(m.hwnd, MLM_SETSEL, MPFROMLONG(-1), MPFROMLONG(-1));
    MPARAM mp1 = MPFROM2SHORT(KC_CHAR, 1);
    for (auto _ : state)
        WinSendMsg(m.hwnd, WM_CHAR, mp1, MPFROM2SHORT('x', 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypeAtEnd)->Arg(4 << 10)->Arg(64 << 10);

// Exporting the whole text with its soft breaks (the send hand-off), in buffer pieces.
void BM_ExportWinFmt(benchmark::State& state)
{
    Mle m;
    std::string file = text_of((size_t)state.range(0));
    WinSetWindowText(m.hwnd, file.c_str());
    WinSendMsg(m.hwnd, MLM_FORMAT, MPFROMLONG(MLFIE_WINFMT), nullptr);
    std::vector<char> buf(32766);
    WinSendMsg(m.hwnd, MLM_SETIMPORTEXPORT, buf.data(), MPFROMLONG(buf.size()));
    for (auto _ : state)
    {
        IPT ipt = 0;
        ULONG count = (ULONG)file.size();
        while (LONGFROMMR(WinSendMsg(m.hwnd, MLM_EXPORT, &ipt, &count)) > 0)
            ;
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)file.size());
}
BENCHMARK(BM_ExportWinFmt)->Arg(64 << 10);

} // namespace
