// Message creation: a record from a message file or from a header summary.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/datetime.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "format/attindex.h"
#include "format/date.h"
#include "format/header.h"
#include "format/textscan.h"
#include "store/message.h"

namespace {

std::atomic<int> g_sequence{0};

const char* text_or_empty(const char* s)
{
    return s ? s : "";
}

// The display text of a field cut to width (0: whole) in the given mode: the field itself
// unless it is cut.
char* display_copy(char* text, int width, int mode)
{
    if (text && (width <= 0 || !UtilsStrAbbreviateCuts(text, (size_t)width)))
        return text;
    return UtilsStrAbbreviate(text_or_empty(text), width > 0 ? (size_t)width : 0, mode);
}

// Up to three numbers separated by sep ("%d:%d:%d" / "%d-%d-%d"); missing ones stay 0.
void read_numbers(const char* text, char sep, int* a, int* b, int* c)
{
    int* out[3] = {a, b, c};
    const char* p = text ? text : "";
    for (int i = 0; i < 3; i++)
    {
        *out[i] = 0;
        while (*p == ' ')
            p++;
        bool neg = *p == '-' && sep != '-';
        if (neg || *p == '+')
            p++;
        if (*p < '0' || *p > '9')
            return;
        long v = 0;
        while (*p >= '0' && *p <= '9' && v < 100000)
            v = v * 10 + (*p++ - '0');
        *out[i] = (int)(neg ? -v : v);
        if (*p != sep)
            return;
        p++;
    }
}

// mktime of a broken-down local time (daylight saving worked out as the library does), without
// the time-zone file check that every mktime call makes.
time_t local_time_of(struct tm tm)
{
    tm.tm_isdst = 0;
    time_t as_utc = timegm(&tm);
    if (as_utc == (time_t)-1)
        return mktime(&tm);
    // The zone offset within one local half hour is the same (zones change their offset on the
    // hour or half hour at the earliest): the offsets of recent half hours are kept, each in
    // the slot of its key.
    struct Slot
    {
        time_t key = (time_t)-1;
        long offset = 0;
    };
    thread_local Slot slots[256];
    time_t key = as_utc / 1800;
    Slot& slot = slots[(size_t)key % 256];
    if (slot.key == key)
        return as_utc - slot.offset;
    struct tm lt;
    time_t guess = as_utc;
    for (int i = 0; i < 2; i++)
    {
        if (!localtime_r(&guess, &lt))
            return as_utc;
        guess = as_utc - lt.tm_gmtoff;
    }
    slot.key = key;
    slot.offset = (long)(as_utc - guess);
    return guess;
}

} // namespace

namespace {

// Everything a record derives from its date, time, subject, addresses and names.
void header_derived(MessageRecord* msg)
{
    int h = 0, mi = 0, s = 0, y = 0, mo = 0, d = 0;
    read_numbers(msg->time_text, ':', &h, &mi, &s);
    msg->list_time.hours = (UCHAR)h;
    msg->list_time.minutes = (UCHAR)mi;
    msg->list_time.seconds = (UCHAR)s;
    read_numbers(msg->date_text, '-', &y, &mo, &d);
    msg->list_date.year = (USHORT)y;
    msg->list_date.month = (UCHAR)mo;
    msg->list_date.day = (UCHAR)d;
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    msg->index_time = y ? local_time_of(tm) : 0;
    // The normalised subject is made on first use (message_norm_subject): only sorting reads it.
    std::free(msg->norm_subject);
    msg->norm_subject = nullptr;
    if (msg->msg_key)
        msg->key_hash = UtilsStrHash(msg->msg_key, 1, nullptr);
    if (msg->uidl)
        msg->uidl_hash = UtilsStrHash(msg->uidl, 1, nullptr);
    message_set_display(msg);
}

} // namespace

const char* message_norm_subject(MessageRecord* msg)
{
    if (!msg)
        return "";
    if (!msg->norm_subject)
        msg->norm_subject = UtilsSubjectStrip(msg->subject ? msg->subject : "");
    return msg->norm_subject ? msg->norm_subject : "";
}

void message_set_display(MessageRecord* msg)
{
    const GlobalSettings& g = g_global;
    message_release_display(msg);
    msg->subject_disp = display_copy(msg->subject, g.fieldwsubj, 3);
    msg->from_name_disp = display_copy(msg->from_name, g.fieldwfrom, 3);
    msg->from_addr_disp = display_copy(msg->from_address, g.fieldwfromaddr ? g.fieldwfrom : 0, 2);
    msg->to_name_disp = display_copy(msg->to_name, g.fieldwto, 3);
    msg->to_addr_disp = display_copy(msg->to_address, g.fieldwtoaddr ? g.fieldwto : 0, 2);
}

void message_set_header_fields(MessageRecord* msg, const HeaderInfo* info)
{
    if (!msg || !info)
        return;
    message_release_display(msg);
    message_set_text(msg, &msg->time_text, text_or_empty(info->time));
    message_set_text(msg, &msg->date_text, text_or_empty(info->date));
    message_set_text(msg, &msg->subject, text_or_empty(info->subject));
    message_set_text(msg, &msg->to_address, text_or_empty(info->to_address));
    message_set_text(msg, &msg->to_name, text_or_empty(info->to_name));
    message_set_text(msg, &msg->from_address, text_or_empty(info->from_address));
    message_set_text(msg, &msg->from_name, text_or_empty(info->from_name));
    if (info->message_id)
        message_set_text(msg, &msg->msg_key, info->message_id);
    if (info->uidl)
        message_set_text(msg, &msg->uidl, info->uidl);
    header_derived(msg);
}

MessageRecord* message_create_indexed(FolderRecord* folder, char* block, uint32_t size, const MessageIndexTexts& texts)
{
    MessageRecord* msg = message_alloc_record();
    if (!msg)
    {
        std::free(block);
        return nullptr;
    }
    msg->texts = block;
    msg->texts_size = size;
    msg->date_text = texts.date;
    msg->time_text = texts.time;
    msg->subject = texts.subject;
    msg->to_address = texts.to_address;
    msg->to_name = texts.to_name;
    msg->from_address = texts.from_address;
    msg->from_name = texts.from_name;
    msg->msg_key = texts.empty;
    msg->uidl = texts.empty;
    msg->folder = folder;
    msg->seq = ++g_sequence;
    msg->arrival_time = time(nullptr);
    header_derived(msg);
    msg->flags = MSG_F_UNREAD;
    return msg;
}

namespace {

// A record of the message file at path or of the summary info; text (size bytes), when given,
// is what the file holds, read from there instead.
MessageRecord* create(FolderRecord* folder, const char* path, HeaderInfo* info, HWND cnr, const char* text,
                      size_t size)
{
    uint64_t bytes = path ? (text ? size : FileDirFileSize(path)) : 0;
    if (path && bytes == 0)
        return nullptr;
    if (!path && !info)
        return nullptr;
    MessageRecord* msg = message_alloc_record(cnr);
    if (!msg)
        return nullptr;
    if (path)
    {
        // The header block goes into the record's cache (read from the file only when a path
        // is given: an index summary needs no file).
        if (!ParseHeaderCacheCreate(&msg->header_cache) ||
            (text ? ParseMsgheaderFromText(msg, text, size) : ParseMsgheaderFromFile(msg, path)) == -2)
        {
            ParseHeaderCacheFree(msg->header_cache);
            msg->header_cache = nullptr;
            msg->file_name = nullptr;
            message_free_record(msg);
            return nullptr;
        }
    }
    HeaderInfo* made = nullptr;
    bool given = info != nullptr;
    if (!given)
    {
        made = ParseHeaderInfoReset(&made);
        if (!made)
        {
            message_free_record(msg);
            return nullptr;
        }
        if (!ParseFillInAllHeaderInfo(msg, path, made))
            log_vwrite(1, 2, "MessageCreateMessage: Bad header");
        info = made;
    }
    msg->folder = folder;
    msg->seq = ++g_sequence;
    msg->sent_time = 0;
    msg->index_time = 0;
    msg->arrival_time = time(nullptr);
    message_set_header_fields(msg, info);
    msg->prev = msg->next = nullptr;
    msg->comp_win = msg->read_win = 0;
    msg->state_icon_number = 0;
    msg->status_icon_number = 0;
    msg->flags = MSG_F_UNREAD;
    if (!msg->uidl)
        msg->uidl = UtilsStrdup("");
    if (!msg->msg_key)
        msg->msg_key = UtilsStrdup("");
    msg->index_valid = 0;
    msg->pgp = 0;
    if (!given)
    {
        char size_text[32];
        UtilsFormatSizeK((long long)bytes, size_text, sizeof size_text);
        message_set_text(msg, &msg->size_text, size_text);
        message_set_text(msg, &msg->file_name, FileDirFileName(path));
        if (!info->message_id || !*info->message_id)
        {
            const char* date = ParseGetCachedHeader(msg, "DATE");
            message_set_text(msg, &msg->msg_key, date ? date : msg->file_name);
            msg->key_hash = UtilsStrHash(msg->msg_key, 1, nullptr);
        }
        msg->arrival_time = FileDirNameBase36(path);
        const char* date = ParseGetCachedHeader(msg, "DATE");
        time_t sent = date ? ParseHeaderDate(date, nullptr, nullptr) : -1;
        msg->sent_time = sent == -1 ? msg->arrival_time : sent;
        int code = 103;
        switch (info->priority)
        {
        case 2: code = 103; break;
        case 3: code = 102; break;
        case 1: code = 104; break;
        default:
            log_vwrite(1, 2, "MessageCreateMessage: unknown value for priority [%d]", info->priority);
        }
        FolderRecord* keep = msg->folder;
        msg->folder = nullptr; // not in the folder yet: its counts stay as they are
        message_set_status(msg, code, 0);
        msg->folder = keep;
        message_set_text(msg, &msg->attach_index, "");
        msg->file_size = 0;
        char* index = ParseRebuildAttachIndex(msg);
        if (index)
        {
            message_set_text(msg, &msg->attach_index, index);
            std::free(index);
        }
        msg->file_size = msg->attach_index && *msg->attach_index ? bytes : 0;
        msg->index_valid = 1;
        MessageSetAttachState(msg, 6);
    }
    ParseHeaderInfoFree(made);
    return msg;
}

} // namespace

MessageRecord* MessageCreateMessage(FolderRecord* folder, const char* path, HeaderInfo* info, HWND cnr)
{
    return create(folder, path, info, cnr, nullptr, 0);
}

MessageRecord* MessageCreateFromText(FolderRecord* folder, const char* path, const char* text, size_t size, HWND cnr)
{
    return path && text ? create(folder, path, nullptr, cnr, text, size) : nullptr;
}
