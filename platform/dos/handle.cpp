// The table of file and pipe handles.
#include "platform/dos/dos_internal.h"
#include "platform/handle_table.h"

namespace {

// Keeps the file and pipe handles in one table behind a mutex; a lookup copies the shared_ptr
// under the lock, so an object outlives the removal of its handle while a caller still uses it.
struct Table
{
    std::mutex m;
    PlatHandleTable<std::shared_ptr<PlatHandle>> handles{PLAT_HANDLE_FILE};
};

Table& table()
{
    // Never freed, so it outlives static destruction.
    static Table* t = new Table;
    return *t;
}

} // namespace

ULONG plat_handle_add(std::shared_ptr<PlatHandle> h)
{
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    return t.handles.add(std::move(h));
}

std::shared_ptr<PlatHandle> plat_handle_get(ULONG handle)
{
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    std::shared_ptr<PlatHandle>* h = t.handles.get(handle);
    return h ? *h : nullptr;
}

void plat_handle_remove(ULONG handle)
{
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    t.handles.remove(handle);
}
