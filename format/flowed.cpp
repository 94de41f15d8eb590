// format=flowed: enflow of composed text and in-place deflow of decoded text/plain bodies.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/flowed.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t kBreakAbove = 75; // an output line longer than this breaks at its last space

const char* line_data(const FlowLine* line)
{
    return line->text && line->text->data ? line->text->data : "";
}

size_t line_length(const FlowLine* line)
{
    return line->text ? line->text->length : 0;
}

// Skips one space right behind the quote marks of a line (at its start at depth 0).
size_t content_start(const FlowLine* line)
{
    size_t at = static_cast<size_t>(line->depth);
    if (at < line_length(line) && line_data(line)[at] == ' ')
        at++;
    return at;
}

// Writes one output line. A continuation is stuffed where it would be misread: one that
// begins with ">" behind its quote marks (it would read as a deeper quote) and, at depth 0, one
// that begins with "From" (servers would turn it into ">From").
void emit_line(const std::string& line, bool continuation, int depth, std::string& out)
{
    size_t at = static_cast<size_t>(depth);
    bool stuff = continuation && at < line.size() &&
                 (line[at] == '>' || (depth == 0 && line.compare(0, 4, "From") == 0));
    out.append(line, 0, at);
    if (stuff)
        out += ' ';
    out.append(line, at, std::string::npos);
}

// Enflows one classified line into out.
void enflow_line(const FlowLine* line, std::string& out)
{
    const char* text = line_data(line);
    size_t len = line_length(line);
    std::string prefix(static_cast<size_t>(line->depth), '>');
    size_t pos = prefix.size();
    bool stuff = false;
    if (line->depth == 0)
        stuff = len > 0 && (text[0] == ' ' || std::strncmp(text, "From", 4) == 0);
    else if (pos < len && text[pos] == ' ')
        pos++; // the blank behind the quote marks goes; nothing is stuffed

    std::string cur = prefix;
    if (stuff)
        cur += ' ';
    // Spaces before this place (the prefix and a stuffing space) and one right at it never make
    // a break: every line keeps some content.
    size_t lead = cur.size();
    bool continuation = false;
    for (; pos < len; pos++)
    {
        cur += text[pos];
        if (cur.size() <= kBreakAbove)
            continue;
        size_t sp = cur.find_last_of(' ');
        if (sp == std::string::npos || sp <= lead)
            continue; // a word longer than a line is never cut
        emit_line(cur.substr(0, sp + 1) + " \n", continuation, line->depth, out);
        cur = prefix + cur.substr(sp + 1);
        lead = prefix.size();
        continuation = true;
    }
    emit_line(cur + "\n", continuation, line->depth, out);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Line lists

static FlowList* format_flowed_list_new(int delsp)
{
    auto* list = static_cast<FlowList*>(std::calloc(1, sizeof(FlowList)));
    if (!list)
    {
        log_alloc_error("FormatFlowedListCreate", sizeof(FlowList));
        return nullptr;
    }
    list->delsp = delsp ? 1 : 0;
    return list;
}

FlowLine* FormatFlowedLineCreate(const char* text, size_t length)
{
    if (!text)
        length = 0;
    if (length > 0 && text[length - 1] == '\n')
        length--;
    if (length > UINT32_MAX - 2)
        return nullptr;
    auto* line = static_cast<FlowLine*>(std::calloc(1, sizeof(FlowLine)));
    if (!line)
    {
        log_alloc_error("FormatFlowedLineCreate", sizeof(FlowLine));
        return nullptr;
    }
    line->text = UtilsStrBufCreateSize(static_cast<uint32_t>(length));
    if (!line->text)
    {
        std::free(line);
        return nullptr;
    }
    if (length)
        std::memcpy(line->text->data, text, length);
    line->text->data[length] = '\0';
    line->text->length = static_cast<uint32_t>(length);
    return line;
}

void FormatFlowedLineClassify(FlowLine* line, int delsp)
{
    if (!line || line_length(line) == 0)
        return;
    const char* text = line_data(line);
    size_t len = line_length(line);
    int depth = 0;
    while (static_cast<size_t>(depth) < len && text[depth] == '>')
        depth++;
    line->depth = depth;
    bool signature = len == 3 && std::memcmp(text, "-- ", 3) == 0;
    line->flowed = text[len - 1] == ' ' && !signature ? 1 : 0;
    if (line->flowed && delsp)
    {
        line->text->length--;
        line->text->data[line->text->length] = '\0';
    }
}

void FormatFlowedListAppend(FlowList* list, FlowLine* line)
{
    if (!list || !line)
        return;
    line->next = nullptr;
    if (list->last)
        list->last->next = line;
    else
        list->first = line;
    list->last = line;
    list->count++;
}

void FormatFlowedListRewind(FlowList* list)
{
    if (list)
        list->cursor = list->first;
}

FlowLine* FormatFlowedListNext(FlowList* list)
{
    if (!list || !list->cursor)
        return nullptr;
    FlowLine* line = list->cursor;
    list->cursor = line->next;
    return line;
}

void FormatFlowedLineFree(FlowLine* line)
{
    if (!line)
        return;
    UtilsStrBufFree(line->text);
    std::free(line);
}

void FormatFlowedListFreeLines(FlowList* list)
{
    if (!list)
        return;
    for (FlowLine* line = list->first; line;)
    {
        FlowLine* next = line->next;
        FormatFlowedLineFree(line);
        line = next;
    }
    list->first = list->cursor = list->last = nullptr;
    list->count = 0;
}

void FormatFlowedListFree(FlowList* list)
{
    FormatFlowedListFreeLines(list);
    std::free(list);
}

// ---------------------------------------------------------------------------------------------
// Enflow

UtilsStrBuf* FormatFlowedEnflow(const AttachInfo* info, const char* text)
{
    (void)info;
    if (!text)
        return nullptr;
    log_vwrite(4, 1, "FormatFlowedEnflow(%02d)", UtilsThreadId());
    FlowList* list = format_flowed_list_new(1);
    if (!list)
        return nullptr;
    // Lines at line feeds; a text that ends in a line feed has no empty line behind it.
    size_t pos = 0, total = std::strlen(text);
    int counted = 0;
    while (pos < total)
    {
        const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', total - pos));
        size_t end = nl ? static_cast<size_t>(nl - text) + 1 : total;
        FlowLine* line = FormatFlowedLineCreate(text + pos, end - pos);
        if (!line)
        {
            FormatFlowedListFree(list);
            return nullptr;
        }
        FormatFlowedLineClassify(line, list->delsp);
        FormatFlowedListAppend(list, line);
        counted++;
        pos = end;
    }

    std::string out;
    out.reserve(total + total / 16 + 16);
    FormatFlowedListRewind(list);
    int read = 0;
    for (FlowLine* line; (line = FormatFlowedListNext(list)) != nullptr;)
    {
        if (++read > counted)
        {
            log_vwrite(4, 4, "FormatFlowedEnflow: lines read exceed line count [%d]", counted);
            break;
        }
        enflow_line(line, out);
    }
    FormatFlowedListFree(list);
    return UtilsStrBufFromText(out.c_str());
}

// ---------------------------------------------------------------------------------------------
// Deflow

int format_flowed_deflow_file(const char* path, int delsp)
{
    if (!path)
        return 0;
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "FormatFlowedDeflow (r)", path);
        return 0;
    }
    FlowList* list = format_flowed_list_new(delsp);
    if (!list)
    {
        std::fclose(in);
        return 0;
    }
    UtilsStrBuf buf = {};
    int got;
    bool ok = true;
    while ((got = UtilsStrBufReadLine(&buf, in)) > 0)
    {
        FlowLine* line = FormatFlowedLineCreate(buf.data, static_cast<size_t>(got));
        if (!line)
        {
            ok = false;
            break;
        }
        FormatFlowedLineClassify(line, list->delsp);
        FormatFlowedListAppend(list, line);
    }
    std::free(buf.data);
    if (std::ferror(in))
    {
        log_io_error(errno ? errno : EIO, "FormatFlowedDeflow (r)", path);
        ok = false;
    }
    std::fclose(in);
    if (!ok || list->count == 0)
    {
        FormatFlowedListFree(list);
        return 0;
    }

    std::string out;
    bool prev_flowed = false;
    FormatFlowedListRewind(list);
    for (FlowLine* line; (line = FormatFlowedListNext(list)) != nullptr;)
    {
        // A line after a flowed one continues it: its own quote marks are not written again.
        if (!prev_flowed)
            out.append(static_cast<size_t>(line->depth), '>');
        size_t at = content_start(line);
        out.append(line_data(line) + at, line_length(line) - at);
        if (!line->flowed)
            out += '\n';
        prev_flowed = line->flowed != 0;
    }
    if (prev_flowed)
        out += '\n'; // a text that ends in a soft break still ends its last line
    FormatFlowedListFree(list);

    FILE* fp = PlatSafeOpen(path, "w");
    if (!fp)
    {
        log_io_error(errno, "FormatFlowedDeflow (w)", path);
        return 0;
    }
    log_write(4, 1, "FormatFlowedDeflow: flowing...");
    bool written = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    int err = written ? 0 : (errno ? errno : EIO);
    int rc = PlatSafeClose(fp, written);
    if (!written || rc != 0)
    {
        log_io_error(!written ? err : rc, "FormatFlowedDeflow (w)", path);
        return 0;
    }
    log_write(4, 1, "FormatFlowedDeflow: done");
    return 1;
}

FlowList* FormatFlowedListCreate(const AttachInfo* info)
{
    return format_flowed_list_new(info ? info->delsp : 1);
}

void FormatFlowedDeflow(const AttachInfo* info, const char* path)
{
    if (!info || !path)
        return;
    if (info->type_code != MIME_TYPE_TEXT || info->subtype_code != MIME_SUBTYPE_PLAIN || !info->flowed)
        return;
    format_flowed_deflow_file(path, info->delsp);
}
