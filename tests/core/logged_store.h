// A fresh mail store with the program log running, and the directory kinds reset.
#pragma once

#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core_fixture.h"

class LoggedStoreTest : public MailStoreTest
{
protected:
    void SetUp() override
    {
        MailStoreTest::SetUp();
        for (int kind = FDK_EXE; kind <= FDK_ICONS; kind++)
            FileDirSetKindDir(kind, nullptr);
        FileDirSetAcctDirFn(nullptr);
        g_global = GlobalSettings{};
        log_defaults(&g_log);
        log_init(&g_log, 4);
    }

    void TearDown() override
    {
        log_shutdown(&g_log);
        PlatTestSetDiskFull(false, 0);
        MailStoreTest::TearDown();
    }

    // Stops the log and returns what it holds.
    std::string log_text()
    {
        log_shutdown(&g_log);
        return slurp(store / "logfile.log");
    }

    void write_file(const std::filesystem::path& p, const std::string& data)
    {
        std::ofstream out(p, std::ios::binary);
        out << data;
    }
};
