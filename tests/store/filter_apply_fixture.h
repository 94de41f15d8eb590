// An account with its standard folders (linked in its folder tree), a user folder (100), Is Spam
// and Is Dubious, a filter list, the temporary, tools and groups directories, and helpers to
// make filters and read the Outbox's queued files.
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <map>

#include "address/addrbook.h"
#include "core/filedir.h"
#include "core/utils_str.h"
#include "move_fixture.h"
#include "store/filter.h"

class FilterApplyTest : public MoveTest
{
protected:
    AcctRecord* acct = nullptr;
    FolderRecord* user = nullptr;
    FolderRecord* spam = nullptr;
    FolderRecord* dubious = nullptr;
    bool addr_open = false;

    struct Action
    {
        int code;
        int number;
        const char* text;
    };

    void SetUp() override
    {
        MoveTest::SetUp();
        for (const char* d : {"temp", "tools/groups"})
            std::filesystem::create_directories(store / d);
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        FileDirSetKindDir(FDK_TOOLS, (store / "tools").c_str());
        FileDirSetKindDir(FDK_GROUPS, (store / "tools/groups").c_str());
        acct = make_account("fa.act", "Filters");
        UtilsStrReplace(&acct->from_email, "me@example.org");
        UtilsStrReplace(&acct->from_real, "Me Myself");
        acct->from_format_ok = 1;
        standard(acct);
        user = folder(acct, "user.fld", 100);
        spam = folder(acct, "spam.fld", FOLDER_ID_SPAM);
        dubious = folder(acct, "dubious.fld", FOLDER_ID_DUBIOUS);
        acct->is_spam = spam;
        acct->is_dubious = dubious;
        // The account's folder list, as FolderFindById walks it.
        acct->first_folder = folders.front();
        for (size_t i = 0; i + 1 < folders.size(); i++)
            folders[i]->next = folders[i + 1];
        FilterListCreate(acct);
        acct->filters.enabled = 1;
    }

    void TearDown() override
    {
        FilterListFree(acct);
        for (FolderRecord* f : folders)
            f->next = nullptr;
        acct->first_folder = nullptr;
        if (addr_open)
            AddrClose();
        for (int kind : {FDK_MAILSTORE, FDK_TEMP, FDK_TOOLS, FDK_GROUPS})
            FileDirSetKindDir(kind, nullptr);
        MoveTest::TearDown();
    }

    // A filter at the end of the list: always matching (no area) or a simple term.
    FilterRecord* filter(const char* description, int mask, std::initializer_list<Action> actions,
                         const char* area = nullptr, const char* text = nullptr)
    {
        FilterRecord* f = filter_alloc_record();
        UtilsStrReplace(&f->description, description);
        f->mask = mask;
        f->type = area ? FILTER_TYPE_SIMPLE : FILTER_TYPE_ALWAYS;
        if (area)
        {
            UtilsStrReplace(&f->area[0], area);
            UtilsStrReplace(&f->search[0], text);
        }
        int slot = 0;
        for (const Action& a : actions)
        {
            f->action_code[slot] = a.code;
            f->action_number[slot] = a.number;
            UtilsStrReplace(&f->action_text[slot], a.text ? a.text : "");
            slot++;
        }
        FilterListAppend(acct, f);
        return f;
    }

    // A message file with the given text (LF lines) filed in the folder.
    MessageRecord* add_text(FolderRecord* f, const std::string& name, const std::string& text)
    {
        write_file(dir_of(f) / name, text);
        MessageRecord* m = FolderAddMessage(f, f->path, name.c_str(), 0, 0);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // The queued files of the Outbox (CR LF read as LF), by file name.
    std::map<std::string, std::string> queued()
    {
        std::map<std::string, std::string> out;
        for (const std::string& name : files(acct->outbox))
        {
            std::string text = slurp(dir_of(acct->outbox) / name), lf;
            for (size_t i = 0; i < text.size(); i++)
                if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                    lf += text[i];
            out[name] = lf;
        }
        return out;
    }

    // The header block of a message text.
    static std::string header_of(const std::string& text)
    {
        size_t end = text.find("\n\n");
        return end == std::string::npos ? text : text.substr(0, end + 1);
    }

    // The header lines (continuations joined) whose name is name, any case.
    static std::vector<std::string> header_lines(const std::string& text, const std::string& name)
    {
        std::vector<std::string> out;
        std::string header = header_of(text), line;
        size_t pos = 0;
        while (pos < header.size())
        {
            size_t end = header.find('\n', pos);
            line = header.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
            {
                if (!out.empty() && out.back() != "\x01")
                    out.back() += line;
                continue;
            }
            if (line.size() > name.size() && line[name.size()] == ':' &&
                !strncasecmp(line.c_str(), name.c_str(), name.size()))
                out.push_back(line);
            else
                out.push_back("\x01"); // another header: its continuations are not ours
        }
        std::vector<std::string> mine;
        for (auto& l : out)
            if (l != "\x01")
                mine.push_back(l);
        return mine;
    }

    bool in_folder(const FolderRecord* f, const MessageRecord* m)
    {
        for (MessageRecord* r : records(f))
            if (r == m)
                return true;
        return false;
    }
};
