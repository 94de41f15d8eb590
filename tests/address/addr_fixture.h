// A fresh mail store with tools and groups directories, the program log running, and an empty
// address book store and recently used list.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "address/addrbook.h"
#include "address/addrmru.h"
#include "address/addrresolve.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "format/addrlist.h"
#include "platform/dos/dos.h"
#include "store/acct.h"

namespace fs = std::filesystem;

using NameAddr = std::pair<std::string, std::string>;
using NameAddrs = std::vector<NameAddr>;

class AddrTest : public ::testing::Test
{
protected:
    fs::path store, tools, groups, old_cwd;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-addr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        store = tmpl;
        tools = store / "tools";
        groups = tools / "groups";
        fs::create_directories(groups);
        fs::create_directory(store / "rt");
        setenv("CORVEL_RUNTIME_DIR", (store / "rt").c_str(), 1);
        old_cwd = fs::current_path();
        fs::current_path(store);
        for (int kind = FDK_EXE; kind <= FDK_ICONS; kind++)
            FileDirSetKindDir(kind, nullptr);
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TOOLS, tools.c_str());
        FileDirSetKindDir(FDK_GROUPS, groups.c_str());
        g_global = GlobalSettings{};
        log_defaults(&g_log);
        log_init(&g_log, 4);
        g_acct_current = nullptr;
        AcctInstallHooks(); // "undisclosed recipients" takes the current account's From address
    }

    void TearDown() override
    {
        AddrClose();
        AddrMRUClose();
        g_acct_current = nullptr;
        log_shutdown(&g_log);
        PlatTestSetDiskFull(false, 0);
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(store, ec);
    }

    // Stops the log and returns what it holds.
    std::string log_text()
    {
        log_shutdown(&g_log);
        return slurp(store / "logfile.log");
    }

    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void write_file(const fs::path& p, const std::string& data)
    {
        std::ofstream out(p, std::ios::binary);
        out << data;
    }

    // A new entry (not yet filed) with the given strings; the others "".
    static AddrEntry* make_entry(const char* alias, const char* name, const char* email)
    {
        AddrEntry* e = AddrEntryCreate(nullptr);
        set(e, &AddrEntry::alias, alias);
        set(e, &AddrEntry::real_name, name);
        set(e, &AddrEntry::email, email);
        return e;
    }

    // A new group with a member file of the given lines in the groups directory.
    AddrEntry* make_group(const char* alias, const char* name, const std::vector<std::string>& members)
    {
        AddrEntry* g = make_entry(alias, name, "");
        g->type = ADDR_TYPE_GROUP;
        fs::path file = groups / (std::string(alias) + ".grp");
        std::string text;
        for (const auto& m : members)
            text += m + "\r\n";
        write_file(file, text);
        set(g, &AddrEntry::member_file, file.c_str());
        return g;
    }

    static void set(AddrEntry* e, char* AddrEntry::*field, const char* value)
    {
        free(e->*field);
        e->*field = strdup(value);
    }

    // The list's name and address pairs; frees it.
    static NameAddrs take(NameAndId* list)
    {
        NameAddrs out;
        for (NameAndId* n = list; n; n = n->next)
            out.emplace_back(n->name ? n->name : "(null)", n->address ? n->address : "(null)");
        ParseFreeNameAndIdList(&list);
        return out;
    }
};
