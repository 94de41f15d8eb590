// Opening a read window on a 5 MB message with 20 attachments until the window is drawn, and
// closing it again (target: below 200 ms for the opening).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/filedir.h"
#include "core/utils_str.h"
#include "platform/pm/pm.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "ui/readwin.h"

namespace {

// Times one large message from the creation of its read window to the end of the first drawing.
// BigMessage moves the process into a private store below /tmp, writes the message file, starts
// the window layer and files the message in a folder built by hand. Its destructor takes this down
// in the opposite direction: windows, folder, message queue, window layer and at last the
// directory. One instance lasts for the whole benchmark, while each iteration opens a window with
// the clock running and checks and closes it with the clock stopped.
struct BigMessage
{
    std::filesystem::path dir;
    HAB hab = 0;
    HMQ hmq = 0;
    FolderRecord* folder = nullptr;
    MessageRecord* msg = nullptr;

    BigMessage()
    {
        char tmpl[] = "/tmp/corvel-readwin-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        std::filesystem::create_directories(dir / "temp");
        std::filesystem::create_directories(dir / "r.act/in.fld");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        setenv("CORVEL_RESOURCE_DIR", CORVEL_BENCH_RESOURCES, 1);
        // The folder path set below is relative to the store, so the process has to work from this
        // directory.
        std::filesystem::current_path(dir);
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
        std::string text = "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Twenty files\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                           "Content-Type: text/plain\r\n\r\nThe files follow.\r\n";
        // 76 characters are a multiple of 4, so each line is complete base64 without padding and
        // decodes to 57 bytes.
        std::string line(76, 'Q');
        for (int i = 0; i < 20; i++)
        {
            text += "--b\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) +
                    ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            for (int j = 0; j < 3400; j++) // 20 x 3,400 lines of 78 bytes: about 5.3 MB
                text += line + "\r\n";
        }
        text += "--b--\r\n";
        std::ofstream("r.act/in.fld/big.msg", std::ios::binary) << text;
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        folder = folder_create(nullptr, nullptr, "In", 0, 0);
        UtilsStrReplace(&folder->path, "r.act\\in.fld");
        folder->id = FOLDER_ID_USER;
        folder->loaded = 1;
        msg = FolderAddMessage(folder, folder->path, "big.msg", 1, 0);
    }
    ~BigMessage()
    {
        // The windows were opened on a message of this folder, so they have to go before its
        // records are freed.
        ReadWinCloseAll();
        folder_delete_folder_data(folder, 0);
        folder_free_record(folder);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        std::error_code ec;
        // Leaves the directory before it is removed. The error_code form of remove_all keeps a
        // failed removal from throwing out of the destructor.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_OpenReadWindowOnBigMessage(benchmark::State& state)
{
    BigMessage big; // made and ended outside the timed loop, before the layer's own statics go
    if (!big.msg)
    {
        state.SkipWithError("the message could not be filed");
        return;
    }
    for (auto _ : state)
    {
        HWND frame = ReadWinCreateWin(big.msg, 0);
        // Draws within the timed part; without this call the figure could end before the window is
        // painted.
        WinUpdateWindow(frame);
        state.PauseTiming();
        // The count must be exactly 1 because the previous iteration closed its window.
        if (!frame || ReadWinOpenCount() != 1)
            state.SkipWithError("no read window");
        ReadWinCloseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenReadWindowOnBigMessage)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
