// Resources of the programs (menus, accelerator tables, dialog templates ...): plain-text files,
// one per resource, <resource folder>/<kind>/<id><ext>, for example menus/4900.menu.
#pragma once

#include <string>
#include <vector>

#include "platform/pm/pm.h"

// The folders searched for resources, in order: $CORVEL_RESOURCE_DIR alone when it is set;
// otherwise <exe folder>/resources, <exe folder>/../share/corvel/resources (an installed copy),
// the "resources" folder of every ancestor of the executable's folder, and, for a program that
// lies in the build tree it was built in, the source tree's resources wherever that tree is.
std::vector<std::string> pm_resource_dirs();
// The file of resource id of a kind ("menus", "accels", "dialogs" ...) with the extension ext
// (".menu"), from the first folder that has it; "" when none has. Every module handle shares
// the program's resources.
std::string pm_resource_path(const char* kind, ULONG id, const char* ext);
// Reads the file of a resource; false (PMERR_RESOURCE_NOT_FOUND) when there is none or it
// cannot be read. *path (when given) receives the file's path, for messages.
bool pm_resource_read(const char* kind, ULONG id, const char* ext, std::string* text, std::string* path = nullptr);
