// A new account made from a template record: its directory, standard folders, acct.ini, the
// files the notebook staged in the temporary directory, and the account loaded and listed.
#include "store/acct_create.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/acctdir.h"
#include "store/classify.h"
#include "store/filter.h"
#include "store/folder.h"

namespace {

const char kCaption[] = "Create New Account";

void step(const char* text)
{
    log_vwrite(3, 1, "AcctCreateAcct: %s", text);
}

// A failure is logged and shown; the creation goes on with what it has.
void report(const std::string& what, const std::string& path, APIRET rc)
{
    log_vwrite(1, 5, "AcctCreateAcct: %s [%s] rc [%lu]", what.c_str(), path.c_str(), (unsigned long)rc);
    std::string detail = what + ": " + path + " (" + std::strerror((int)rc) + ")";
    UtilsErrorNoteTitle(kCaption, "The new account could not be set up completely.", detail.c_str());
}

std::string temp_file(const char* name)
{
    const char* t = filedir_kind_dir(FDK_TEMP, nullptr);
    return std::string(t ? t : ".") + "\\" + name;
}

// Moves from into to when from exists; a failure is reported.
bool move_file(const std::string& from, const std::string& to)
{
    std::string src = PlatPathResolve(from.c_str());
    if (access(src.c_str(), F_OK) != 0)
        return true;
    APIRET rc = DosMove(src.c_str(), PlatPathResolveNew(to.c_str()).c_str());
    if (rc != NO_ERROR)
    {
        report("Could not move a file", from + " -> " + to, rc);
        return false;
    }
    return true;
}

bool make_dir(const std::string& path)
{
    int rc = UtilsMkDir(PlatPathResolveNew(path.c_str()).c_str());
    if (rc != 0 && rc != EEXIST)
    {
        report("Could not create the directory", path, (APIRET)rc);
        return false;
    }
    return true;
}

// Moves each entry file into dir (same name) and points the node at its new place.
template <typename Node>
void move_entries(Node* first, const std::string& dir)
{
    for (Node* n = first; n; n = n->next)
    {
        if (!n->path || !*n->path)
            continue;
        std::string to = dir + "\\" + FileDirFileName(n->path);
        if (move_file(n->path, to))
            UtilsStrReplace(&n->path, to.c_str());
    }
}

} // namespace

AcctRecord* AcctCreateAcct(AcctRecord* tmpl)
{
    if (!tmpl)
        return nullptr;
    log_vwrite(4, 1, "AcctCreateAcct: Creating account [%s]...", tmpl->from_email ? tmpl->from_email : "");
    step("creating directories.");
    char* name = FileDirUniqueShortName(".", tmpl->from_email ? tmpl->from_email : "", ".act");
    if (!name)
    {
        report("No free directory name for", tmpl->from_email ? tmpl->from_email : "", ENOSPC);
        return nullptr;
    }
    std::string dir = name;
    std::free(name);
    // The account directory must be enterable and private whatever the file-creation mask.
    std::string path = PlatPathResolveNew(dir.c_str());
    APIRET rc = DosCreateDir(path.c_str(), nullptr);
    if (rc != NO_ERROR)
    {
        report("Could not create the account directory", dir, rc);
        return nullptr;
    }
    chmod(path.c_str(), 0700);
    log_vwrite(3, 1, "AcctCreateAcct: new acct dir: [%s]", dir.c_str());
    UtilsStrReplace(&tmpl->dir, dir.c_str());

    step("Standard folders.");
    FolderCreateAccountFolders(tmpl);

    step("saving data.");
    if (!AcctSaveAcctData(tmpl))
        report("Could not write", dir + "\\acct.ini", EIO);
    make_dir(dir + "\\headers");

    step("spell check.");
    move_file(temp_file("xfile.spl"), dir + "\\xfile.spl");

    step("filter files.");
    // Still a template here: the list is written into the temporary directory, then moved.
    if (!filter_save(tmpl))
        report("Could not write", temp_file("filters.lst"), EIO);
    move_file(temp_file("filters.lst"), dir + "\\filters.lst");

    // From here the lists are the account's own and are written into its directory.
    tmpl->new_account = 0;
    step("canned replies.");
    const std::string creplies = dir + "\\" + (tmpl->creplies_path && *tmpl->creplies_path ? tmpl->creplies_path : "creplies");
    const std::string sigs = dir + "\\" + (tmpl->sigs_path && *tmpl->sigs_path ? tmpl->sigs_path : "sigs");
    char* saved_creplies = tmpl->creplies_path;
    char* saved_sigs = tmpl->sigs_path;
    tmpl->creplies_path = UtilsStrdup(creplies.c_str());
    tmpl->sigs_path = UtilsStrdup(sigs.c_str());
    if (make_dir(creplies))
        move_entries(tmpl->reply_first, creplies);
    if (!acct_save_canned_replies(tmpl))
        report("Could not write the canned-reply list in", creplies, EIO);

    step("signatures.");
    if (make_dir(sigs))
        move_entries(tmpl->sig_first, sigs);
    if (!acct_save_signatures(tmpl))
        report("Could not write the signature list in", sigs, EIO);
    std::free(tmpl->creplies_path);
    std::free(tmpl->sigs_path);
    tmpl->creplies_path = saved_creplies;
    tmpl->sigs_path = saved_sigs;
    tmpl->new_account = 1;

    acct_free_folders(tmpl);

    step("Loading new account.");
    AcctRecord* acct = acct_load_account(dir.c_str());
    if (!acct)
    {
        report("Could not load the new account from", dir, ENOMEM);
        return nullptr;
    }
    acct_list_append(acct);
    // A classifier switched on in the notebook gets its folders now, as a loaded account does.
    if (acct->bogo_enable)
        ClassifyMailInit(acct, 1);
    log_vwrite(4, 1, "AcctCreateAcct: Create account done.");
    return acct;
}
