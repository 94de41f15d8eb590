// Message creation: a record from a message file or from a header summary.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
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

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12; the day may run past the
// month's end, as timegm lets it).
long long days_from_civil(long long y, int m, int d)
{
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The local time's UTC (as_utc: the same wall clock read as UTC), daylight saving worked out as
// the library does: the zone offset at as_utc, and then at the time that gives.
time_t zone_adjusted(time_t as_utc)
{
    struct tm lt;
    time_t guess = as_utc;
    for (int i = 0; i < 2; i++)
    {
        if (!localtime_r(&guess, &lt))
            return as_utc;
        guess = as_utc - lt.tm_gmtoff;
    }
    return guess;
}

// mktime of a broken-down local time (daylight saving worked out as the library does), without
// the time-zone file check that every mktime call makes.
time_t local_time_of(struct tm tm)
{
    time_t as_utc;
    if (tm.tm_mon >= 0 && tm.tm_mon < 12)
        as_utc = (time_t)(days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) * 86400LL +
                          tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec);
    else
    {
        tm.tm_isdst = 0;
        as_utc = timegm(&tm);
        if (as_utc == (time_t)-1)
            return mktime(&tm);
    }
    // The offsets of recent local days are kept, each in the slot of its day. Where the zone has
    // the same offset a day before the day and a day after it (it changes its offset at most
    // once in three days), every time the library's two steps look at has that offset; around a
    // change the time is worked out as the library does.
    struct Slot
    {
        long long day = INT64_MIN;
        long offset = 0;
        bool whole = false;
    };
    thread_local Slot slots[4096];
    // A zone set anew (tzset) empties them.
    thread_local const char* zone_names[2] = {nullptr, nullptr};
    thread_local long zone_offset = 0;
    if (zone_names[0] != tzname[0] || zone_names[1] != tzname[1] || zone_offset != timezone)
    {
        for (Slot& s : slots)
            s = Slot{};
        zone_names[0] = tzname[0];
        zone_names[1] = tzname[1];
        zone_offset = timezone;
    }
    long long day = (long long)(as_utc >= 0 ? as_utc / 86400 : (as_utc - 86399) / 86400);
    Slot& slot = slots[(size_t)day & 4095];
    if (slot.day != day)
    {
        time_t before = (time_t)((day - 1) * 86400), after = (time_t)((day + 2) * 86400);
        struct tm a, b;
        slot.day = day;
        slot.whole = localtime_r(&before, &a) && localtime_r(&after, &b) && a.tm_gmtoff == b.tm_gmtoff;
        slot.offset = slot.whole ? a.tm_gmtoff : 0;
    }
    return slot.whole ? as_utc - slot.offset : zone_adjusted(as_utc);
}

time_t local_time_from(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return local_time_of(tm);
}

} // namespace

time_t message_index_time(const MessageRecord* msg)
{
    const MessageExtra& x = message_extra_of(msg);
    if (x.own_index_time)
        return x.index_time;
    const CDATE& d = msg->list_date;
    const CTIME& t = msg->list_time;
    return d.year ? local_time_from(d.year, d.month, d.day, t.hours, t.minutes, t.seconds) : 0;
}

void message_set_index_time(MessageRecord* msg, time_t when)
{
    if (MessageExtra* x = message_extra(msg))
    {
        x->index_time = when;
        x->own_index_time = 1;
    }
}

time_t message_arrival_time(const MessageRecord* msg)
{
    const MessageExtra& x = message_extra_of(msg);
    return x.own_arrival_time ? x.arrival_time : (time_t)FileDirNameBase36(msg->file_name);
}

void message_set_arrival_time(MessageRecord* msg, time_t when)
{
    const MessageExtra& x = message_extra_of(msg);
    if (!x.own_arrival_time && when == (time_t)FileDirNameBase36(msg->file_name))
        return;
    if (MessageExtra* own = message_extra(msg))
    {
        own->arrival_time = when;
        own->own_arrival_time = 1;
    }
}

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
    // The time follows from the list fields when they hold the numbers read.
    bool fits = y == msg->list_date.year && mo == msg->list_date.month && d == msg->list_date.day &&
                h == msg->list_time.hours && mi == msg->list_time.minutes && s == msg->list_time.seconds;
    if (!fits)
        message_set_index_time(msg, y ? local_time_from(y, mo, d, h, mi, s) : 0);
    else if (const MessageExtra* x = __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE); x && x->own_index_time)
        message_extra(msg)->own_index_time = 0;
    // The normalised subject is made on first use (message_norm_subject): only sorting reads it.
    message_forget_norm_subject(msg);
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
    MessageExtra* x = message_extra(msg);
    if (!x)
        return "";
    if (!x->norm_subject)
        x->norm_subject = UtilsSubjectStrip(msg->subject ? msg->subject : "");
    return x->norm_subject ? x->norm_subject : "";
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

MessageRecord* message_create_indexed(FolderRecord* folder, char* block, const MessageIndexTexts& texts)
{
    MessageRecord* msg = message_alloc_record();
    if (!msg)
    {
        message_texts_release(block);
        return nullptr;
    }
    msg->texts = block;
    const char* at[] = {texts.date, texts.time, texts.subject, texts.to_address, texts.to_name, texts.from_address,
                        texts.from_name};
    for (int f = MSG_T_DATE; f <= MSG_T_FROM_NAME; f++)
        message_block_text(msg, f, at[f]);
    message_block_text(msg, MSG_T_MSG_KEY, texts.empty);
    message_block_text(msg, MSG_T_UIDL, texts.empty);
    msg->folder = folder;
    msg->seq = ++g_sequence;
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
        MessageExtra* x = message_extra(msg);
        if (!x || !ParseHeaderCacheCreate(&x->header_cache) ||
            (text ? ParseMsgheaderFromText(msg, text, size) : ParseMsgheaderFromFile(msg, path)) == -2)
        {
            message_free_header_cache(msg);
            message_set_text(msg, &msg->file_name, nullptr);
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
    message_set_arrival_time(msg, time(nullptr));
    message_set_header_fields(msg, info);
    msg->prev = msg->next = nullptr;
    msg->state_icon_number = 0;
    msg->status_icon_number = 0;
    msg->flags = MSG_F_UNREAD;
    if (!msg->uidl)
        message_set_text(msg, &msg->uidl, "");
    if (!msg->msg_key)
        message_set_text(msg, &msg->msg_key, "");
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
        message_set_arrival_time(msg, FileDirNameBase36(path));
        const char* date = ParseGetCachedHeader(msg, "DATE");
        time_t sent = date ? ParseHeaderDate(date, nullptr, nullptr) : -1;
        message_set_sent_time(msg, sent == -1 ? message_arrival_time(msg) : sent);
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
