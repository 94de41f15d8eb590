// Folders of test accounts with message files on disk: writing messages, filing them, reading a
// folder's index back from disk and listing a folder's files.
#pragma once

#include <set>

#include "core/msgbox.h"

#include "store/folder_ops.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store_fixture.h"

class MoveTest : public StoreTest
{
protected:
    std::vector<FolderRecord*> folders;

    void TearDown() override
    {
        UtilsBoxSetTestAnswer(-1);
        PlatTestSetDiskFull(false, 0);
        for (FolderRecord* f : folders)
        {
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        folders.clear();
        StoreTest::TearDown();
    }

    // A folder of the account on directory acct_dir\stem with a loaded, empty index.
    FolderRecord* folder(AcctRecord* acct, const std::string& stem, int id)
    {
        FolderRecord* f = make_folder(acct, std::string(acct->dir) + "\\" + stem, id);
        f->loaded = 1;
        folders.push_back(f);
        return f;
    }

    // Standard folders of an account (Inbox, Outbox, Sent Mail, Trash, Drafts) as references.
    void standard(AcctRecord* acct)
    {
        acct->inbox = folder(acct, "inbox.fld", FOLDER_ID_INBOX);
        acct->outbox = folder(acct, "outbox.fld", FOLDER_ID_OUTBOX);
        acct->sent = folder(acct, "sent.fld", FOLDER_ID_SENT);
        acct->trash = folder(acct, "trash.fld", FOLDER_ID_TRASH);
        acct->drafts = folder(acct, "drafts.fld", FOLDER_ID_DRAFTS);
    }

    std::filesystem::path dir_of(const FolderRecord* f)
    {
        std::string p = f->path;
        std::replace(p.begin(), p.end(), '\\', '/');
        return store / p;
    }

    static std::string message_text(const std::string& subject, const std::string& extra = "")
    {
        return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + subject +
               "\nDate: Tue, 1 Dec 2026 10:00:00 +0000\nMessage-ID: <" + subject + "@x>\n" + extra + "\nBody of " +
               subject + "\n";
    }

    void write_file(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }

    // Writes a message file into the folder's directory and files it there.
    MessageRecord* add(FolderRecord* f, const std::string& name, const std::string& subject = "",
                       int status = 0)
    {
        write_file(dir_of(f) / name, message_text(subject.empty() ? name : subject));
        MessageRecord* m = FolderAddMessage(f, f->path, name.c_str(), status, 0);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    void save(FolderRecord* f)
    {
        f->dirty = 1;
        folder_save_folder_messages(f);
        ASSERT_EQ(f->dirty, 0);
    }

    // The file names listed by the folder's folder.bag on disk.
    std::multiset<std::string> index_names(const FolderRecord* f)
    {
        std::multiset<std::string> out;
        std::ifstream in(dir_of(f) / "folder.bag", std::ios::binary);
        std::string line;
        while (std::getline(in, line))
        {
            std::vector<std::string> fields;
            size_t start = 0, at;
            while ((at = line.find('\xDE', start)) != std::string::npos)
            {
                fields.push_back(line.substr(start, at - start));
                start = at + 1;
            }
            if (fields.size() > 10)
                out.insert(fields[10]);
        }
        return out;
    }

    // The "*.msg" files of the folder's directory.
    std::set<std::string> files(const FolderRecord* f)
    {
        std::set<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dir_of(f)))
            if (e.path().extension() == ".msg")
                out.insert(e.path().filename().string());
        return out;
    }

    static std::vector<MessageRecord*> records(const FolderRecord* f)
    {
        std::vector<MessageRecord*> out;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            out.push_back(m);
        return out;
    }

    static MessageList* list_of(std::vector<MessageRecord*> recs)
    {
        return message_list_from(recs.data(), (int)recs.size());
    }
};
