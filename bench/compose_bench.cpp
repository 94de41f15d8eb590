// The composition window with large contents: a key typed into a 1 MB body (through the body's
// own procedure, and as the display hands a changed text over: the whole text at once), and the
// hand-off of a message with a 20 MB attachment into the Outbox. Targets: below 5 ms a key,
// below 1 s the hand-off.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "core/filedir.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "platform/pm/pm_ctl.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_reply.h"

namespace {

namespace fs = std::filesystem;

struct Env
{
    fs::path dir;
    HAB hab;
    HMQ hmq;
    AcctRecord* acct;
    FolderRecord* outbox;
    Env()
    {
        char tmpl[] = "/tmp/corvel-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "rt");
        fs::create_directories(dir / "temp");
        fs::create_directories(dir / "b.act" / "outbox.fld");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        fs::current_path(dir);
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        AcctInstallHooks();
        MessageInstallHooks();
        acct = acct_alloc_record();
        AcctSetDefaults(acct);
        UtilsStrReplace(&acct->dir, "b.act");
        UtilsStrReplace(&acct->name, "Bench");
        UtilsStrReplace(&acct->from_email, "me@example.org");
        acct->send_imm = 0;
        outbox = folder_create(acct, nullptr, "Outbox", 0, 0);
        UtilsStrReplace(&outbox->path, "b.act\\outbox.fld");
        outbox->id = FOLDER_ID_OUTBOX;
        outbox->loaded = 1;
        acct->outbox = outbox;
    }
    ~Env()
    {
        CompWinCloseAll();
        acct->outbox = nullptr;
        folder_delete_folder_data(outbox, 0);
        folder_free_record(outbox);
        acct_free_record(acct);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    HWND open(const std::string& body)
    {
        CompRequest req;
        MessageInitCompRequest(&req, nullptr);
        std::string path = (dir / "temp" / "body.txt").string();
        std::ofstream(path, std::ios::binary) << body;
        req.body_given = 1;
        req.body_file = path.data();
        UtilsStrReplace(&req.subject, "Bench");
        req.to = ParseMakeNameAndIdList("Bench <bench@example.net>");
        HWND frame = CompWinCreateWin(acct, &req);
        return frame ? WinWindowFromID(frame, FID_CLIENT) : 0;
    }
    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }
};

std::string body_of(size_t bytes)
{
    std::string s;
    for (int i = 0; s.size() < bytes; i++)
        s += "word" + std::to_string(i % 997) + (i % 13 == 12 ? "\n" : " ");
    s.resize(bytes);
    return s;
}

// A key typed in the middle of a 1 MB body, through the body's procedure (cursor line and
// column in the status line).
void BM_KeyInto1MBBody(benchmark::State& state)
{
    Env e;
    HWND client = e.open(body_of(1 << 20));
    HWND body = WinWindowFromID(client, CW_BODY);
    WinSendMsg(body, MLM_SETSEL, MPFROMLONG(1 << 19), MPFROMLONG(1 << 19));
    MPARAM mp1 = MPFROM2SHORT(KC_CHAR, 1);
    for (auto _ : state)
    {
        WinSendMsg(body, WM_CHAR, mp1, MPFROM2SHORT('x', 0));
        e.pump();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyInto1MBBody)->Unit(benchmark::kMillisecond);

// The display hands every change of the body over as its whole text: a 1 MB text a key.
void BM_TypedTextInto1MBBody(benchmark::State& state)
{
    Env e;
    std::string text = body_of(1 << 20);
    HWND client = e.open(text);
    HWND body = WinWindowFromID(client, CW_BODY);
    for (auto _ : state)
    {
        text.insert(text.size() / 2, 1, 'x');
        PmInputText(body, text.c_str());
        e.pump();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedTextInto1MBBody)->Unit(benchmark::kMillisecond);

// Send with a 20 MB attachment: the message written into the Outbox and filed.
void BM_HandOff20MBAttachment(benchmark::State& state)
{
    Env e;
    std::string att = (e.dir / "big.bin").string();
    {
        std::ofstream out(att, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++)
            block[i] = (char)(i * 2654435761u >> 13);
        for (int i = 0; i < 20; i++)
            out << block;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        HWND client = e.open("A message with a large attachment.\n");
        CompData* d = compwin_get_msgdata(client);
        compwin_on_attach_file(client, att.c_str());
        HWND frame = d->frame;
        state.ResumeTiming();
        WinSendMsg(client, WM_COMMAND, MPFROMSHORT(CMD_SEND), MPVOID); // busy from here on
        while (WinIsWindow(e.hab, frame) && d->busy)
        {
            e.pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}
BENCHMARK(BM_HandOff20MBAttachment)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
