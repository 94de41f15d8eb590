// The order of a folder's messages by its column order and direction.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/log.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"

namespace {

// A code's position in this table is its rank: status 3 ranks 0, status 2 ranks 1 and status 10,
// the last, ranks 8. Reordering the entries reorders the Read Status column.
const int kStatusOrder[] = {3, 2, 4, 101, 1, 11, 100, 0, 10};

int cmp_ci(const char* a, const char* b)
{
    // A null text compares as an empty one, so records without an address or name come before
    // those that have one.
    return strcasecmp(a ? a : "", b ? b : "");
}

template <typename T>
int cmp_num(T a, T b)
{
    // Comparing instead of subtracting keeps large time differences and unsigned sizes from
    // overflowing or wrapping into the wrong sign.
    return a < b ? -1 : a > b ? 1 : 0;
}

int spam_rank(const MessageRecord* m)
{
    // The spam bit is tested first, so a record carrying both bits ranks as spam; one with neither
    // ranks last.
    return (m->flags & MSG_F_SPAM) ? 0 : (m->flags & MSG_F_GOOD) ? 1 : 2;
}

} // namespace

int folder_status_rank(int status)
{
    for (int i = 0; i < (int)(sizeof kStatusOrder / sizeof kStatusOrder[0]); i++)
        if (kStatusOrder[i] == status)
            return i;
    // An unlisted code shares rank 0 with status 3; the later keys then separate the two.
    return 0;
}

int folder_sort(const MessageRecord* a, const MessageRecord* b)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    // Order and direction come from one record's folder, so the result is only meaningful for
    // records of the same folder.
    const FolderRecord* f = a->folder ? a->folder : b->folder;
    bool descending = f && f->descending;
    // Descending swaps the two results: with lo = 1 a smaller key makes a sort after b. Null
    // records and the final sequence comparison do not use lo and hi.
    int lo = descending ? 1 : -1, hi = -lo;
    static const int kDefault[FOLDER_SORT_KEYS] = {2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 10};
    const int* order = f ? f->order : kDefault;
    for (int i = 0; i < FOLDER_SORT_KEYS; i++)
    {
        int c = 0;
        switch (order[i])
        {
        case 0: c = cmp_num(folder_status_rank(a->status), folder_status_rank(b->status)); break;
        case 1: c = cmp_num(a->state, b->state); break;
        case 2: c = cmp_num((long long)std::difftime(message_index_time(a), message_index_time(b)), 0LL); break;
        case 3:
            // The sequence number breaks a tie inside this case, so it follows the column's
            // direction, unlike the tie-break at the end. Keys after this one matter only when the
            // sequences are equal too.
            c = cmp_num((long long)std::difftime(message_arrival_time(a), message_arrival_time(b)), 0LL);
            if (!c)
                c = cmp_num(a->seq, b->seq);
            break;
        case 4:
        {
            if (!a->file_name || !b->subject)
                log_vwrite(2, 4, "folder_sort: subject. file1 [%s], pmsg2->file [%p]->[%s].[%s]",
                           a->file_name ? a->file_name : "", (const void*)b, b->file_name ? b->file_name : "",
                           b->subject ? b->subject : "");
            if (!a->subject)
                return lo;
            if (!b->subject)
                return hi;
            c = cmp_ci(message_norm_subject(const_cast<MessageRecord*>(a)),
                       message_norm_subject(const_cast<MessageRecord*>(b)));
            break;
        }
        case 5: c = cmp_ci(a->from_address, b->from_address); break;
        case 6: c = cmp_ci(a->from_name, b->from_name); break;
        case 7: c = cmp_ci(a->to_address, b->to_address); break;
        case 8: c = cmp_ci(a->to_name, b->to_name); break;
        case 9: c = cmp_num(a->file_size, b->file_size); break;
        case 10: c = cmp_num(spam_rank(a), spam_rank(b)); break;
        // A code outside 0 to 10 is skipped, leaving the decision to the next column.
        default: continue;
        }
        if (c < 0)
            return lo;
        if (c > 0)
            return hi;
    }
    log_vwrite(4, 1, "folder_sort: All is equal.");
    // This last tie-break stays ascending even in a descending folder.
    return cmp_num(a->seq, b->seq);
}

namespace {

// A numeric sort key as an unsigned number in its order; false for a text key.
bool numeric_key(int code)
{
    return code == 0 || code == 1 || code == 2 || code == 3 || code == 9 || code == 10;
}

uint64_t key_number(int code, const MessageRecord* m)
{
    // Flipping the top bit makes unsigned order match signed order: -1 becomes 0x7FFF...FF and 0
    // becomes 0x8000...00, so -1 still comes first.
    auto from_signed = [](int64_t v) { return (uint64_t)v ^ ((uint64_t)1 << 63); };
    switch (code)
    {
    case 0: return from_signed(folder_status_rank(m->status));
    case 1: return from_signed(m->state);
    case 2: return from_signed((int64_t)message_index_time(m));
    case 3: return from_signed((int64_t)message_arrival_time(m));
    case 9: return m->file_size;
    case 10: return (uint64_t)spam_rank(m);
    default: return 0;
    }
}

} // namespace

void folder_sort_records(std::vector<MessageRecord*>& records)
{
    // This also keeps front() below from being called on an empty vector.
    if (records.size() < 2)
        return;
    const FolderRecord* f = records.front()->folder;
    static const int kDefault[FOLDER_SORT_KEYS] = {2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 10};
    const int* order = f ? f->order : kDefault;
    // Takes the first two valid codes, skipping the ones folder_sort skips: an order starting 12,
    // 2, 3 gives 2 and 3. A key left at -1 is not numeric and so selects the slower path.
    int keys[2] = {-1, -1};
    for (int i = 0, k = 0; i < FOLDER_SORT_KEYS && k < 2; i++)
        if (order[i] >= 0 && order[i] <= 10)
            keys[k++] = order[i];
    // Keys are read through the pointers and one direction is applied to the whole vector, so a
    // null or a record of another folder rules out the fast path.
    bool all_of_f = std::all_of(records.begin(), records.end(), [f](const MessageRecord* m) { return m && m->folder == f; });
    if (!numeric_key(keys[0]) || !all_of_f)
    {
        std::stable_sort(records.begin(), records.end(),
                         [](const MessageRecord* a, const MessageRecord* b) { return folder_sort(a, b) < 0; });
        return;
    }
    // The leading numeric keys read once per record (flipped when descending; the arrival key
    // decides with the sequence, so nothing follows it); records equal in them go on to
    // folder_sort, which finds those keys equal and goes on as it does.
    bool second = keys[0] != 3 && numeric_key(keys[1]);
    bool descending = f && f->descending;
    struct Keyed
    {
        uint64_t first, second;
        MessageRecord* m;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records.size());
    for (MessageRecord* m : records)
    {
        uint64_t k1 = key_number(keys[0], m), k2 = second ? key_number(keys[1], m) : 0;
        // The complement reverses unsigned order, so the one ascending comparison below serves
        // both directions. Without a second key, k2 is the same for every record and decides
        // nothing.
        keyed.push_back({descending ? ~k1 : k1, descending ? ~k2 : k2, m});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second != b.second)
            return a.second < b.second;
        return folder_sort(a.m, b.m) < 0;
    });
    for (size_t i = 0; i < keyed.size(); i++)
        records[i] = keyed[i].m;
}

int folder_sort_qsort(const void* a, const void* b)
{
    // qsort passes the addresses of array elements, which are themselves record pointers, hence
    // the extra dereference.
    return folder_sort(*static_cast<MessageRecord* const*>(a), *static_cast<MessageRecord* const*>(b));
}
