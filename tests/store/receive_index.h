// What a folder's index on disk lists, read back through the folder index reader.
#pragma once

#include <string>
#include <vector>

#include "core/utils_str.h"
#include "store/folder.h"
#include "store/message.h"

// The message file names of the index of the account's folder at path (mail store relative,
// "\" separators), in the order the reader gives them; a fresh record reads the index.
inline std::vector<std::string> receive_index_names(AcctRecord* acct, const char* path)
{
    std::vector<std::string> out;
    FolderRecord* f = folder_create(acct, nullptr, "Index", 0, 0);
    if (!f)
        return out;
    UtilsStrReplace(&f->path, path);
    f->id = FOLDER_ID_USER;
    f->temporary = 0;
    f->suppress = 0;
    FolderLoadFolderMessages(f);
    for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
        out.push_back(m->file_name ? m->file_name : "");
    folder_delete_folder_data(f, 0);
    folder_free_record(f);
    return out;
}
