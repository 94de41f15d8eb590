// The message file of corvsend: its unique name in the outbox, the headers, the body and the
// file to send.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "platform/dos/dos.h"
#include "sender/sender.h"

namespace {

// Builds one mail message as a file in the account's outbox folder. SendPrepareMessage drives it:
// settings, a count of 8-bit body bytes, an exclusively created file, headers, body, attachment,
// close. The writers share the stream g_send.msg, and eight_bit, defenc and noenc together decide
// how text is converted and labelled, so they have to be settled before the first header. Failures
// go to SendFatalf, which ends the process and removes a message still open.
const char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool has_8bit(const std::string& s)
{
    // The bytes have to be unsigned: as a signed char, a byte from 0x80 up is negative and the
    // test would miss it.
    for (unsigned char c : s)
        if (c >= 0x80)
            return true;
    return false;
}

// A control character would end the header line (or hide in it): such text is always
// written as an encoded word.
bool has_control(const std::string& s)
{
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
    return false;
}

// A header text in the mail charset: an encoded word when it holds 8-bit bytes (unless NOENC)
// or control characters, else the text itself.
std::string header_text(const std::string& text, bool* changed_to = nullptr, std::string* converted = nullptr)
{
    // NOENC lets 8-bit bytes through unchanged, but a text with control characters is still
    // encoded, then without charset conversion.
    bool eight = has_8bit(text) && !g_send.noenc;
    if (!eight && !has_control(text))
        return text;
    std::string conv = eight ? send_convert_text(text) : text;
    // Conversion can lengthen the text. Cutting it before encoding keeps the encoded word itself
    // whole.
    if (conv.size() > SEND_TEXT_MAX)
        conv.resize(SEND_TEXT_MAX);
    // The outputs are written only when the text was encoded, so the caller has to initialise
    // them.
    if (changed_to)
        *changed_to = true;
    if (converted)
        *converted = conv;
    return SendEncodeHeaderWord(conv);
}

// The content of a quoted string: quotes and backslashes escaped.
std::string quoted(const std::string& text)
{
    std::string out;
    // A name such as a"b comes out as a\"b, so the quote does not end the string early.
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string display_name(const std::string& name)
{
    // Escaping comes last, so the added backslashes do not become part of the encoded text.
    return quoted(header_text(name));
}

// Does nothing without an open message. A failed write is not reported here; it stays in the
// stream's error flag until SendMsgClose tests it.
void put(const std::string& s)
{
    if (g_send.msg)
        std::fwrite(s.data(), 1, s.size(), g_send.msg);
}

bool is_dir(const std::string& path)
{
    FILESTATUS3 info;
    // A missing path and an ordinary file both give false.
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR &&
           (info.attrFile & FILE_DIRECTORY);
}

bool exists(const std::string& path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR;
}

// Has to agree with the choice in SendMsgWriteBody: quoted-printable is named only when 8-bit
// bytes were counted and both DEFENC and NOENC are 0, the same case in which the body goes through
// SendEncodeQpFile.
const char* transfer_encoding()
{
    if (g_send.eight_bit == 0)
        return "7bit";
    if (g_send.defenc || g_send.noenc)
        return "8bit";
    return "quoted-printable";
}

// Parses a list of the command line; a list without entries or with an entry that is no
// recipient address is error 17.
SendAddr* parse_list(const std::string& text, const char* what)
{
    SendAddr* list = SendParseAddrList(text.c_str());
    bool ok = list != nullptr;
    for (SendAddr* a = list; a && ok; a = a->next)
        ok = send_recipient_ok(a->address);
    if (!ok)
    {
        // The list is not yet in g_send, so it is freed here, before the call that does not
        // return.
        SendFreeAddrList(list);
        SendFatalf(17, "Invalid %s address", what);
    }
    return list;
}

// Reads a whole line (any length) of a text stream; false at the end.
bool read_line(FILE* in, std::string* line)
{
    line->clear();
    char buf[8192];
    // One call takes at most 8191 bytes, so a line of 20000 is joined from three pieces.
    // Converting whole lines keeps a multibyte character from being split at a buffer edge.
    while (std::fgets(buf, sizeof buf, in))
    {
        *line += buf;
        if (!line->empty() && line->back() == '\n')
            return true;
    }
    // A last line without a line end still counts; the following call finds nothing and returns
    // false.
    return !line->empty();
}

// The body converted into the mail charset through a temporary copy.
void send_convert_body()
{
    FILE* in = PlatFopen(g_send.body_file.c_str(), "r");
    if (!in)
        SendFatalf(11, "Could not open input body file");
    std::string temp;
    FILE* out = send_temp_create(&temp);
    if (!out)
    {
        std::fclose(in);
        SendFatalf(11, "Could not open output body file");
    }
    // Registered at once, so that SendFatal removes the copy if a later step fails.
    g_send.temp_file = temp;
    std::string line;
    while (read_line(in, &line))
    {
        std::string conv = send_convert_text(line);
        std::fwrite(conv.data(), 1, conv.size(), out);
    }
    std::fclose(in);
    // The error flag has to be read before the stream is closed. The close is checked as well,
    // since buffered data may fail only then.
    bool ok = !std::ferror(out);
    if (std::fclose(out) != 0 || !ok)
        SendFatalf(11, "Could not open output body file");
    g_send.body_file = temp;
    SendMsgWriteBody(g_send.body_file);
    unlink(temp.c_str());
    // The file is gone, so its name is cleared to keep a later error from deleting it again.
    g_send.temp_file.clear();
}

void write_body()
{
    // Without 8-bit bytes, or with NOENC, the body file is used directly and no copy is made.
    if (!g_send.noenc && g_send.eight_bit)
        send_convert_body();
    else
        SendMsgWriteBody(g_send.body_file);
}

// FAX and Attachment mode without a body file: a body of one line end.
void write_empty_body()
{
    std::string temp;
    FILE* out = send_temp_create(&temp);
    if (!out)
        SendFatalf(11, "Could not open output body file");
    g_send.temp_file = temp;
    std::fputs("\n", out);
    std::fclose(out);
    g_send.body_file = temp;
    SendMsgWriteBody(temp);
    unlink(temp.c_str());
    g_send.temp_file.clear();
    // Leaves the field empty again, as it was when the run had no body file.
    g_send.body_file.clear();
}

} // namespace

// Six base-36 digits, highest first, so names of equal length sort by time: 71 is 1 * 36 + 35 and
// gives 00001Z. Negative times count as 0, and from 36^6 = 2176782336 on the digits start again at
// 000000.
std::string send_base36_time(time_t t)
{
    unsigned long long v = (unsigned long long)(t < 0 ? 0 : t);
    unsigned long long power = 36ULL * 36 * 36 * 36 * 36;
    std::string out;
    for (int k = 0; k < 6; k++, power /= 36)
        out += kDigits36[(v / power) % 36];
    return out;
}

// On success the caller owns both the open stream and the file and has to remove it; null means no
// file was created.
FILE* send_temp_create(std::string* path)
{
    std::random_device rd;
    std::string dir = g_send.temp_dir;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    for (int attempt = 0; attempt < 100; attempt++)
    {
        std::string tag;
        unsigned v = rd();
        for (int i = 0; i < 6; i++, v /= 36)
            tag += kDigits36[v % 36];
        std::string p = dir + "/CORVSEND-" + std::to_string((long)getpid()) + "-" + tag + ".TMP";
        // The x in the mode makes creation fail if the name exists, so another file is not
        // overwritten.
        FILE* fp = PlatFopen(p.c_str(), "wx");
        if (fp)
        {
            *path = PlatPathResolve(p.c_str());
            return fp;
        }
        // Only a name collision is worth a new random tag; other errors, such as a missing folder,
        // end the search.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

FILE* SendMsgCreateFile(const std::string& folder, std::string* base, std::string* name, std::string* path,
                        long* counter)
{
    *base = send_base36_time(time(nullptr));
    // Up to 100 names share one time stamp, for example 00001Z0.MSG, then 00001Z1.MSG. On failure
    // path keeps the last name tried, which SendPrepareMessage prints in its error.
    for (long c = 0; c < 100; c++)
    {
        *counter = c;
        *name = *base + std::to_string(c) + ".MSG";
        *path = folder + "/" + *name;
        if (exists(*path))
            continue;
        // Exclusive: another sender may take the same name in the same second.
        if (FILE* fp = PlatFopen(path->c_str(), "w+x"))
            return fp;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

void SendScan8Bit()
{
    // Fax mode and a run without a body keep this 0, which selects plain copying of the body.
    g_send.eight_bit = 0;
    if (g_send.mode == SEND_MODE_FAX || g_send.body_file.empty())
        return;
    FILE* in = PlatFopen(g_send.body_file.c_str(), "r");
    if (!in)
        return;
    unsigned char buf[8191];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        for (size_t i = 0; i < n; i++)
            if (buf[i] >= 0x80)
                g_send.eight_bit++;
    std::fclose(in);
}

std::string send_date_text(time_t t)
{
    // Fixed English names, because the names strftime gives depend on the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    localtime_r(&t, &tm);
    // The offset from the zone itself, so half-hour zones and UTC+13/+14 come out right.
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    // The sign is split off first, so that hours and minutes are both taken from a positive
    // number: -210 minutes gives -0330.
    if (offset < 0)
        offset = -offset;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld (%s)", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                  offset / 60, offset % 60, tm.tm_zone ? tm.tm_zone : "");
    return buf;
}

// Only the name is escaped. The address goes in as it is, which relies on the check
// SendReadSettings has made.
void SendMsgWriteFrom(const std::string& name, const std::string& address)
{
    put("From: \"" + display_name(name) + "\" <" + address + ">\n");
}

void SendMsgWriteReplyTo(const std::string& name, const std::string& address)
{
    put("Reply-To: \"" + display_name(name) + "\" <" + address + ">\n");
}

void SendMsgWriteDate()
{
    put("Date: " + send_date_text(time(nullptr)) + "\n");
}

void SendMsgWriteAddrList(const char* label, const SendAddr* list)
{
    if (!list)
        return;
    std::string line = std::string(label) + ": ";
    for (const SendAddr* a = list; a; a = a->next)
    {
        // The tab after the line end makes the next address a continuation of the same header.
        if (a != list)
            line += ",\n\t";
        line += "\"" + display_name(a->name) + "\" <" + a->address + ">";
    }
    put(line + "\n");
}

void SendMsgWritePriority(int level)
{
    static const char* const kLevels[] = {"Low", "Normal", "High"};
    // A level outside 1 to 3 writes no header and keeps the index inside the table.
    if (level >= 1 && level <= 3)
        put(std::string("Priority: ") + kLevels[level - 1] + "\n");
}

void SendMsgWriteMailer()
{
    put(std::string("X-Mailer: ") + SEND_PROGRAM_NAME + " " + SendVersionText + " For OS/2 Automated Sending\n");
    if (g_send.mode == SEND_MODE_FAX)
        put(std::string("X-Fax: PMFax <-> ") + SEND_PROGRAM_NAME + " " + SendVersionText + "\n");
}

void SendMsgWriteMimeHeaders()
{
    put("MIME-Version: 1.0\n");
    if (g_send.mode == SEND_MODE_ATTACHMENT)
    {
        // Charset and transfer encoding belong to the single parts here; SendMsgWriteBody writes
        // them for the text part.
        put("Content-Type: multipart/mixed; boundary=\"" SEND_BOUNDARY "\"\n");
        return;
    }
    put(std::string("Content-Type: text/plain; charset=\"") + SendMailCharsetName() + "\"\n");
    put(std::string("Content-Transfer-Encoding: ") + transfer_encoding() + "\n");
}

// Has to be the last header, because the blank line it adds ends the header block.
void SendMsgWriteSubject(const std::string& subject)
{
    bool encoded = false;
    std::string converted;
    std::string text = header_text(subject, &encoded, &converted);
    // The job then holds the converted subject; SendPrepareMessage has saved the one from the
    // command line in subject_given.
    if (encoded)
        g_send.subject = converted;
    put("Subject: " + text + "\n\n");
}

void SendMsgWriteBody(const std::string& body_file)
{
    if (g_send.mode == SEND_MODE_ATTACHMENT)
    {
        put("--" SEND_BOUNDARY "\n");
        put(std::string("Content-Type: text/plain; charset=\"") + SendMailCharsetName() + "\"\n");
        put(std::string("Content-Transfer-Encoding: ") + transfer_encoding() + "\n\n");
    }
    if (!g_send.msg)
        return;
    if (body_file.empty())
        put("\n\n");
    else if (g_send.noenc || g_send.defenc || g_send.eight_bit == 0)
        SendCopyTextFile(body_file.c_str(), g_send.msg);
    else
        SendEncodeQpFile(body_file.c_str(), g_send.msg);
}

void SendMsgWriteAttachment(const std::string& file)
{
    if (!g_send.msg)
        return;
    std::string name = quoted(send_file_base_name(file));
    if (g_send.mode == SEND_MODE_FAX)
    {
        // A fax message is not multipart, so the data follows the body without a boundary.
        SendEncodeUuFile(file.c_str(), g_send.msg);
        return;
    }
    switch (g_send.defatttype)
    {
    case 1:
        put("--" SEND_BOUNDARY "\n");
        put("Content-Type: application/octet-stream; name=\"" + name + "\"\n");
        put("Content-Transfer-Encoding: base64\n\n");
        SendEncodeB64File(file.c_str(), g_send.msg);
        // The two trailing dashes close the whole multipart message, so no further part may
        // follow.
        put("--" SEND_BOUNDARY "--\n");
        break;
    case 3:
        put("--" SEND_BOUNDARY "\n");
        put("Content-Type: application/mac-binhex40; name = \"" + name + "\"\n");
        put("Content-Disposition: attachment; filename = \"" + name + "\"\n\n");
        SendEncodeBinhexFile(file.c_str(), g_send.msg);
        put("--" SEND_BOUNDARY "--\n");
        break;
    default:
        SendEncodeUuFile(file.c_str(), g_send.msg);
        break;
    }
}

void SendMsgClose()
{
    if (!g_send.msg)
        return;
    // Tested while g_send.msg is still set, because that is what makes SendFatal delete the file.
    if (std::ferror(g_send.msg))
        SendFatalf(16, "Could not write output file: %s", g_send.msg_path.c_str()); // removes it
    FILE* fp = g_send.msg;
    // The stream may not be used after fclose, even a failed one, so the pointer is cleared first.
    // SendFatal then no longer sees the message, which is why the failure branch deletes the file
    // itself.
    g_send.msg = nullptr;
    if (std::fclose(fp) != 0)
    {
        DosDelete(g_send.msg_path.c_str());
        SendFatalf(16, "Could not write output file: %s", g_send.msg_path.c_str());
    }
}

// Expects the command line parsed and the working folder set. Returns 1 when the message is
// complete; the errors it detects end the process instead of returning.
int SendPrepareMessage()
{
    // Comes first because NOENC decides whether the body is scanned, and the charset settings
    // affect the headers.
    SendReadSettings();
    g_send.subject_given = g_send.subject;
    g_send.eight_bit = 0;
    if (!g_send.noenc)
        SendScan8Bit();

    std::string outbox = g_send.account_dir + "/OUTBOX.FLD";
    // OUTGOIN1.FLD is used when OUTBOX.FLD is missing or is not a folder.
    if (!is_dir(outbox))
        outbox = g_send.account_dir + "/OUTGOIN1.FLD";
    g_send.outbox = PlatPathResolve(outbox.c_str());
    long counter = 0;
    g_send.msg = SendMsgCreateFile(g_send.outbox, &g_send.msg_base, &g_send.msg_name, &g_send.msg_path, &counter);
    if (!g_send.msg)
        SendFatalf(16, "Could not open output file: %s", g_send.msg_path.c_str());

    SendMsgWriteFrom(g_send.from_real, g_send.from_email);
    SendMsgWriteReplyTo(g_send.reply_real, g_send.reply_email);
    SendMsgWriteDate();
    // The message file already exists here, so a bad address relies on SendFatal to remove it.
    // Storing the list in g_send lets SendJobReset free it.
    g_send.to_list = parse_list(g_send.to, "To");
    SendMsgWriteAddrList("To", g_send.to_list);
    if (!g_send.cc.empty())
    {
        g_send.cc_list = parse_list(g_send.cc, "Cc");
        SendMsgWriteAddrList("CC", g_send.cc_list);
    }
    if (!g_send.bcc.empty())
    {
        g_send.bcc_list = parse_list(g_send.bcc, "Bcc");
        SendMsgWriteAddrList("BCC", g_send.bcc_list);
    }
    SendMsgWritePriority(2);
    SendMsgWriteMailer();
    SendMsgWriteMimeHeaders();
    SendMsgWriteSubject(g_send.subject);

    if (g_send.mode == SEND_MODE_MESSAGE)
        write_body();
    else
    {
        if (!g_send.body_file.empty())
            write_body();
        else
            write_empty_body();
        // Follows the body, since the attachment writer also adds the closing boundary for base64
        // and BinHex.
        SendMsgWriteAttachment(g_send.file);
    }
    SendMsgClose();
    return 1;
}
