// Demo messages: the texts of the demo mail store's messages, built from tables of people,
// subjects and sentences (some in other charsets, given as their bytes there) and a random
// sequence. Header words and bodies are encoded with the client's own encoders.
#include "tests/demo/demo_mail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/utils_str.h"
#include "format/charset.h"
#include "format/encode.h"

namespace {

// A text in a charset (nullptr: plain ASCII), given as its bytes there.
struct Text
{
    // header_text() passes a null charset through unencoded. The 8-bit bodies append this pointer
    // to a string, so the entries of kCharsetSentences must have one.
    const char* charset;
    const char* bytes;
};

// Holds plain pointers and owns nothing: the table points at literals, and the user's own entry in
// DemoMessageText() points into the parameters.
struct Person
{
    const char* charset; // of the name; nullptr: ASCII
    const char* name;    // "" for a bare address
    const char* address;
};

// Covers the forms mailbox() tells apart: plain names, one with a comma, names in other charsets
// and a bare address. Adding or moving entries changes whom a given random sequence picks. A
// literal is split after a hex escape when the next letter is a hex digit, which the escape would
// otherwise swallow.
const Person kPeople[] = {
    {nullptr, "Anna Schmidt", "anna.schmidt@example.de"},
    {"iso-8859-1", "J\xFCrgen M\xFCller", "j.mueller@example.de"},
    {"iso-8859-1", "Fran\xE7ois Lef\xE8vre", "francois.lefevre@example.fr"},
    {"utf-8", "山田 太郎", "taro.yamada@example.jp"},
    {"koi8-r", "\xE9\xD7\xC1\xCE \xF0\xC5\xD4\xD2\xCF\xD7", "ivan.petrov@example.ru"},
    {"iso-8859-2", "\xA3ukasz Wi\xB6niewski", "lukasz.w@example.pl"},
    {nullptr, "Maria Garcia", "maria.garcia@example.es"},
    {nullptr, "O'Brien, Patrick", "pobrien@example.ie"},
    {nullptr, "Chen Wei", "chen.wei@example.cn"},
    {"utf-8", "Søren Ødegård", "soren@example.dk"},
    {nullptr, "", "noreply@billing.example.com"},
    {nullptr, "Priya Nair", "priya.nair@example.in"},
    {nullptr, "Tom Baker", "tom.baker@example.co.uk"},
    {"utf-8", "Zoë Adams", "zoe.adams@example.net"},
    {nullptr, "Build Robot", "ci-robot@build.example.org"},
    {"iso-8859-1", "Ren\xE9""e Dubois", "renee.dubois@example.fr"},
    {nullptr, "Kwame Mensah", "kwame@example.gh"},
    {nullptr, "Lisa Johnson", "lisa.johnson@example.com"},
};
constexpr int kPeopleCount = sizeof kPeople / sizeof kPeople[0];

// Each entry has at most one conversion, %s or %d, because ascii_subject() passes a single
// argument. A literal percent sign would have to be doubled in the entries that have one.
const char* const kAsciiSubjects[] = {
    "Meeting on %s",
    "Quarterly report Q%d",
    "Invoice #%d",
    "Photos from the weekend",
    "Your order %d has shipped",
    "Agenda for the %s workshop",
    "Question about the %s release",
    "[ci] build %d failed",
    "Tickets for %s",
    "Minutes of the meeting, part %d",
    "Holiday plans",
    "Proposal for %s",
    "Lunch on %s?",
    "Updated schedule (version %d)",
    "Reminder: dentist appointment",
    "Welcome to the team!",
};

// Fills the %s of a subject.
const char* const kWords[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "spring", "autumn",
                              "Berlin", "the garden", "the new office", "version 2", "the budget"};

// Subjects in other charsets.
const Text kCharsetSubjects[] = {
    {"iso-8859-1", "Gr\xFC\xDF""e aus K\xF6ln"},
    {"iso-8859-1", "Caf\xE9 au lait \xE0 la fran\xE7""aise"},
    {"iso-8859-1", "\xDC""berweisung f\xFCr M\xE4rz"},
    {"iso-8859-15", "Rechnung \xFC""ber 49,90 \xA4"},
    {"windows-1252", "\x93Quoted\x94 \x96 prices in \x80"},
    {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4 \xC9\xDA \xED\xCF\xD3\xCB\xD7\xD9"},
    {"koi8-r", "\xEF\xD4\xDE\xA3\xD4 \xDA\xC1 \xCB\xD7\xC1\xD2\xD4\xC1\xCC"},
    {"iso-8859-2", "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1"},
    {"iso-8859-7", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1 \xE1\xF0\xFC \xF4\xE7\xED \xC1\xE8\xDE\xED\xE1"},
    {"utf-8", "Grüße aus München – Teil 2"},
    {"utf-8", "Préparation de la réunion ✓"},
    {"utf-8", "山田さんへの連絡"},
};

// Body sentences in 8-bit charsets.
const Text kCharsetSentences[] = {
    {"iso-8859-1", "Sehr geehrte Frau M\xFCller, vielen Dank f\xFCr Ihre Nachricht. Die Unterlagen schicke ich "
                   "Ihnen n\xE4""chste Woche."},
    {"iso-8859-15", "Der Preis betr\xE4gt 49,90 \xA4 inklusive Versand; die Lieferung erfolgt in K\xF6ln."},
    {"windows-1252", "Bonjour \xC9milie, voil\xE0 le compte rendu de la r\xE9union de jeudi \x96 \x93merci\x94 !"},
    {"koi8-r", "\xE4\xCF\xD2\xCF\xC7\xCF\xCA \xE9\xD7\xC1\xCE, \xD3\xD0\xC1\xD3\xC9\xC2\xCF \xDA\xC1 \xD0\xC9\xD3"
               "\xD8\xCD\xCF. \xF7\xD3\xD4\xD2\xC5\xDE\xC1 \xD3\xCF\xD3\xD4\xCF\xC9\xD4\xD3\xD1 \xD7 \xDE\xC5"
               "\xD4\xD7\xC5\xD2\xC7."},
    {"iso-8859-2", "Dzie\xF1 dobry, przesy\xB3""am zaleg\xB3""e faktury za pa\xBC""dziernik."},
    {"iso-8859-7", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1 \xE1\xF0\xFC \xF4\xE7\xED \xC1\xE8\xDE\xED\xE1."},
};

// ISO-2022-JP: subjects and sentences.
const char* const kJapaneseSubjects[] = {"\x1B$B;3EDB@O:$5$s$X$NO\x22Mm\x1B(B", "\x1B$B2q5D$N5D;vO?\x1B(B"};
// Each text returns to ASCII with its last escape sequence, so ordinary text can follow. Both are
// used, in this order, in each Japanese body.
const char* const kJapaneseSentences[] = {
    "\x1B$B;3ED$5$s!\x22$*Hh$lMM$G$9!#L@F|$N2q5D$O==;~$+$i$G$9!#\x1B(B",
    "\x1B$B2q5D$N5D;vO?\x1B(B (draft 2)",
};

// UTF-8 sentences for the quoted-printable and HTML bodies.
const char* const kUtf8Sentences[] = {
    "Schöne Grüße aus Köln – wir sehen uns am Freitag.",
    "Le café coûte 2,50 € ; la réunion est à 14 h.",
    "Привет! Встреча в четверг.",
    "Søren har sendt de nye tegninger ✓",
    "山田さん、明日の会議は十時からです。",
    "Ζωή καλή από την Αθήνα.",
};

// Lower-case ASCII only: sentence() capitalises by arithmetic on the first letter, and the words
// go into bodies declared as us-ascii.
const char* const kVocabulary[] = {
    "the",      "report",   "meeting",  "project", "schedule", "team",    "client",  "budget",   "draft",
    "review",   "please",   "attached", "next",    "week",     "update",  "changes", "release", "server",
    "garden",   "weekend",  "numbers",  "plan",    "version",  "notes",   "agree",   "call",     "tomorrow",
    "morning",  "question", "answer",   "quickly", "details",  "invoice", "order",   "delivery", "office",
    "holiday",  "ticket",   "proposal", "summary", "thanks",   "issue",   "test",    "results",  "before",
    "after",    "around",   "really",   "should",  "could",    "would",   "maybe",   "exactly",  "shared",
    "document", "folder",   "message",  "list",    "printer",  "coffee",  "station", "train",    "figures"};
constexpr int kVocabularyCount = sizeof kVocabulary / sizeof kVocabulary[0];

struct Attachment
{
    const char* type;
    const char* name; // "%d" takes a number
};
// The pattern is used as a format with one int, so an entry needs exactly one integer conversion.
const Attachment kAttachments[] = {
    {"image/png", "photo-%04d.png"},
    {"image/jpeg", "IMG_%04d.JPG"},
    {"application/pdf", "report-%d.pdf"},
    {"application/zip", "archive-%d.zip"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "letter %d.docx"},
    {"application/octet-stream", "data-%d.bin"},
};

// Minutes east of UTC. Repeats act as weights: 60 stands three times among the twelve entries, so
// a quarter of the messages get it.
const int kZones[] = {0, 60, 120, -300, -480, 330, 540, 600, -180, 60, 60, 0};

// The values index the columns of kWeights, so both must be changed together. K_KINDS is the
// number of kinds and has to stay last.
enum Kind
{
    K_PLAIN,
    K_QP,
    K_8BIT,
    K_HTML,
    K_ALT,
    K_ATTACH,
    K_REPLY,
    K_FORWARD,
    K_JAPANESE,
    K_KINDS
};

// Weights of the kinds per folder kind.
const int kWeights[3][K_KINDS] = {
    {28, 12, 10, 8, 12, 10, 12, 4, 4}, // incoming
    {50, 10, 0, 0, 0, 0, 40, 0, 0},    // list
    {40, 15, 0, 0, 10, 10, 25, 0, 0},  // outgoing
};

// Takes the length from the array type, so a table can grow without a count to update. Costs one
// random number and returns a reference into the table.
template <typename T, size_t N>
const T& pick(DemoRandom* rng, const T (&table)[N])
{
    return table[rng->below((uint32_t)N)];
}

// The row starts at 0, which is what the caller gets if the lookup leaves it alone.
int charset_row(const char* name)
{
    int row = 0;
    ConvertCharsetFromName(name, &row);
    return row;
}

// Turns every line feed into CR LF.
std::string crlf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    size_t pos = 0;
    // Each round copies the text up to a line feed and adds CR LF; the rest after the last one is
    // appended below. A CR already in the text would be doubled, so the builders here end their
    // lines with a bare line feed.
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        out.append(text, pos, nl - pos).append("\r\n");
    return out.append(text, pos, std::string::npos);
}

// Encoded words of text in charset (B for the multi-byte charsets, else Q).
std::string encoded_words(const char* charset, const char* text)
{
    // koi8-r takes B although it is a single-byte charset: in Q, a Cyrillic letter costs three
    // characters, while B spends four on three bytes.
    bool b = !std::strcmp(charset, "utf-8") || !std::strcmp(charset, "koi8-r") || !std::strcmp(charset, "iso-2022-jp");
    // The encoder's result is released with free(); a null result becomes an empty string.
    char* w = EncodeMIMEHeader(b ? ENCWORD_B : ENCWORD_Q, text, charset_row(charset), nullptr);
    std::string out = w ? w : "";
    std::free(w);
    return out;
}

std::string header_text(const Text& t)
{
    return t.charset ? encoded_words(t.charset, t.bytes) : t.bytes;
}

// The order of the tests matters. An encoded word must not stand inside quotes, so names with a
// charset are handled before the quoting, and a name such as "O'Brien, Patrick" is quoted because
// its comma would otherwise separate two addresses.
std::string mailbox(const Person& p)
{
    if (!*p.name)
        return p.address;
    if (p.charset)
        return encoded_words(p.charset, p.name) + " <" + p.address + ">";
    if (std::strpbrk(p.name, ",.;:\"()<>@"))
        return std::string("\"") + p.name + "\" <" + p.address + ">";
    return std::string(p.name) + " <" + p.address + ">";
}

// "Name: value" folded at blanks so that no line is longer than 76 characters.
std::string header_line(const char* name, const std::string& value)
{
    std::string line = std::string(name) + ": ";
    size_t col = line.size();
    size_t pos = 0;
    while (pos < value.size())
    {
        // The search starts one further on because a word carries its leading blank; starting at
        // pos would find that blank again and never advance.
        size_t blank = value.find(' ', pos + 1);
        size_t nl = value.find('\n', pos);
        // A missing line feed gives npos, the largest value, so the minimum then falls to the
        // blank or the end of the value.
        size_t end = std::min(blank == std::string::npos ? value.size() : blank, nl);
        std::string word = value.substr(pos, end - pos); // begins with its blank, if any
        // A fold goes only before a blank, which then opens the continuation line as the header
        // syntax requires. The test against the name's length keeps the first word on the name's
        // line, and a word longer than 76 stays whole.
        if (col + word.size() > 76 && col > std::strlen(name) + 2 && !word.empty() && word[0] == ' ')
        {
            line += "\n";
            col = 0;
        }
        line += word;
        col += word.size();
        pos = end;
        if (pos < value.size() && value[pos] == '\n')
        {
            // An encoder's own fold: "\n " keeps its blank.
            line += "\n";
            col = 0;
            // Steps over the line feed, so the loop also advances when the word before it was
            // empty.
            pos++;
        }
    }
    return line + "\n";
}

std::string sentence(DemoRandom* rng)
{
    // 6 to 16 words.
    int n = 6 + (int)rng->below(11);
    std::string s;
    s.reserve(128);
    for (int i = 0; i < n; i++)
    {
        if (i)
            s += ' ';
        s += kVocabulary[rng->below(kVocabularyCount)];
    }
    // Relies on the vocabulary being lower-case ASCII: 't' - 'a' + 'A' gives 'T'.
    s[0] = (char)(s[0] - 'a' + 'A');
    s += rng->chance(15) ? '?' : '.';
    return s;
}

// Lines of at most 72 characters.
std::string wrap(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 1);
    size_t line = 0; // where the line being filled begins in out
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t blank = text.find(' ', pos);
        size_t end = blank == std::string::npos ? text.size() : blank;
        // Counts the blank that would join the word: with 70 characters on the line, a word of one
        // letter makes 72 and fits, one of two makes 73 and starts a new line. The first test
        // keeps a word longer than the limit from leaving an empty line before it. Lengths are in
        // bytes.
        if (out.size() > line && out.size() - line + 1 + (end - pos) > 72)
        {
            out += '\n';
            line = out.size();
        }
        else if (out.size() > line)
            out += ' ';
        out.append(text, pos, end - pos);
        // Skips the blank; after the last word this lies beyond the end and stops the loop.
        pos = end + 1;
    }
    return out += '\n';
}

std::string paragraph(DemoRandom* rng)
{
    // 1 to 5 sentences, joined first and wrapped as one text, so line breaks ignore sentence ends.
    int n = 1 + (int)rng->below(5);
    std::string p;
    for (int i = 0; i < n; i++)
        p += (i ? " " : "") + sentence(rng);
    return wrap(p);
}

// Plain text: a greeting, paragraphs (rarely very many) and a signature.
std::string plain_text(DemoRandom* rng, const std::string& signer)
{
    std::string t = rng->chance(50) ? "Hi,\n\n" : "Hello,\n\n";
    // One text in a hundred gets 15 to 39 paragraphs, the others 1 to 6.
    int n = rng->chance(1) ? 15 + (int)rng->below(25) : 1 + (int)rng->below(6);
    for (int i = 0; i < n; i++)
        t += paragraph(rng) + "\n";
    // The blank after the two dashes belongs to the usual signature separator, by which mail
    // programs recognise it.
    return t + "-- \n" + signer + "\n";
}

std::string qp(const std::string& text)
{
    UtilsStrBuf* b = UtilsStrBufCreate();
    encode_qp_line(text.c_str(), b, 1);
    // The text is copied out before the buffer is freed; a buffer without data gives an empty
    // string.
    std::string out = UtilsStrBufData(b) ? UtilsStrBufData(b) : "";
    UtilsStrBufFree(b);
    return out;
}

std::string base64_lines(const std::string& data)
{
    char* b = Base64Encode(data.data(), (int)data.size(), nullptr, nullptr);
    std::string one = b ? b : "";
    std::free(b);
    std::string out;
    // 76 characters is the longest line MIME allows for base64; each full line holds 57 bytes of
    // data.
    for (size_t i = 0; i < one.size(); i += 76)
        out += one.substr(i, 76) + "\n";
    return out;
}

std::string html_escape(const std::string& s)
{
    std::string out;
    // One pass over the input, so the ampersand of an inserted entity is not escaped again. Bytes
    // of multi-byte UTF-8 characters cannot equal any of the three signs and pass unchanged.
    // Quotes are left alone, which suits text between tags but not attribute values.
    for (char c : s)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

// Builds a page declared as utf-8 with one sentence from kUtf8Sentences, so the quoted-printable
// step that callers apply has non-ASCII bytes to encode.
std::string html_text(DemoRandom* rng, const std::string& signer)
{
    std::string h = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>\n<body>\n<p>Hello,</p>\n";
    int n = 1 + (int)rng->below(4);
    for (int i = 0; i < n; i++)
        h += "<p>" + html_escape(sentence(rng)) + " " + html_escape(sentence(rng)) + "</p>\n";
    h += "<p>" + html_escape(pick(rng, kUtf8Sentences)) + "</p>\n<ul>\n";
    // The count is drawn once, in the loop's first part, not anew on each round.
    for (int i = 0, items = 2 + (int)rng->below(4); i < items; i++)
        h += "<li>" + html_escape(sentence(rng)) + "</li>\n";
    h += "</ul>\n<table border=\"1\"><tr><th>Item</th><th>Qty</th><th>Price</th></tr>\n";
    for (int i = 0, rows = 1 + (int)rng->below(4); i < rows; i++)
    {
        char row[160];
        // Prices run from 0.00 to 199.99; the two-digit format keeps the zero of, say, 5 cents.
        std::snprintf(row, sizeof row, "<tr><td>%s</td><td>%u</td><td>%u.%02u &euro;</td></tr>\n",
                      kVocabulary[rng->below(kVocabularyCount)], 1 + rng->below(9), rng->below(200), rng->below(100));
        h += row;
    }
    h += "</table>\n<p>See <a href=\"https://www.example.com/docs/" + std::to_string(rng->below(1000)) +
         "\">the page</a> &amp; thanks,<br><b>" + html_escape(signer) + "</b></p>\n</body></html>\n";
    return h;
}

std::string boundary(DemoRandom* rng, const char* what)
{
    char b[64];
    // "=_" cannot occur in quoted-printable or base64 data, so encoded parts cannot contain the
    // delimiter. The equals sign also means the header has to put the value in quotes, as the
    // callers do.
    std::snprintf(b, sizeof b, "=_%s_%016llx", what, (unsigned long long)rng->next());
    return b;
}

// Attachment bytes: mostly small, some medium, rarely large.
std::string attachment_bytes(DemoRandom* rng)
{
    // One in a hundred has 100000 to 299999 bytes, 15 percent of the rest 12000 to 59999, and the
    // others 600 to 11599.
    uint32_t size = rng->chance(1)    ? 100000 + rng->below(200000)
                    : rng->chance(15) ? 12000 + rng->below(48000)
                                      : 600 + rng->below(11000);
    std::string data(size, '\0');
    for (uint32_t i = 0; i < size; i += 8)
    {
        uint64_t v = rng->next();
        // Each random number yields eight bytes, lowest first, so the data does not depend on the
        // machine's byte order. The second test stops at the end when the size is no multiple of
        // 8.
        for (uint32_t k = 0; k < 8 && i + k < size; k++)
            data[i + k] = (char)(v >> (8 * k));
    }
    return data;
}

std::string ascii_subject(DemoRandom* rng)
{
    const char* tmpl = pick(rng, kAsciiSubjects);
    char s[200];
    // The template itself is the format here, so the branch has to match its conversion. Templates
    // without one are copied through "%s".
    if (std::strstr(tmpl, "%s"))
        std::snprintf(s, sizeof s, tmpl, pick(rng, kWords));
    else if (std::strstr(tmpl, "%d"))
        std::snprintf(s, sizeof s, tmpl, (int)(1 + rng->below(9999)));
    else
        std::snprintf(s, sizeof s, "%s", tmpl);
    return s;
}

// A subject of 150 to 400 characters.
std::string long_subject(DemoRandom* rng)
{
    std::string s = ascii_subject(rng);
    // Below 150 characters a piece is added without a draw; from there each further one has a 40
    // percent chance. The length is tested before adding, so the last piece can carry the subject
    // past 400.
    while (s.size() < 150 || (s.size() < 400 && rng->chance(40)))
        s += (rng->chance(50) ? " - " : ", and ") + ascii_subject(rng);
    return s;
}

std::string quote_of(const std::string& text)
{
    std::string q;
    size_t pos = 0;
    // A dropped greeting still counts towards the six lines. A text that opens with "Hi," and an
    // empty line thus gives that empty line and up to four more.
    for (int lines = 0; pos < text.size() && lines < 6; lines++)
    {
        size_t nl = text.find('\n', pos);
        std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (l == "Hi," || l == "Hello,")
            continue;
        q += l + "\n";
    }
    return q;
}

std::string message_id(DemoRandom* rng, time_t sent, const char* address)
{
    // The part after the @ becomes the id's domain; an address without one gets example.org.
    const char* at = std::strchr(address, '@');
    char id[160];
    std::snprintf(id, sizeof id, "<%016llx.%lld@%s>", (unsigned long long)rng->next(), (long long)sent,
                  at ? at + 1 : "example.org");
    return id;
}

} // namespace

uint64_t DemoRandom::next()
{
    // A splitmix64 step: the state moves by a fixed odd constant and the lines below only mix a
    // copy. The sequence is therefore fixed by the starting state, and any start works, zero
    // included. The arithmetic wraps at 64 bits by design.
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint32_t DemoRandom::below(uint32_t bound)
{
    // A bound of 0 returns 0 without using a random number, which avoids a division by zero.
    // Otherwise the result lies between 0 and bound - 1.
    return bound ? (uint32_t)(next() % bound) : 0;
}

bool DemoRandom::chance(int percent)
{
    // below(100) gives 0 to 99, so 0 percent is never true and 100 always is. A number is used up
    // either way.
    return (int)below(100) < percent;
}

uint64_t DemoSeedOf(uint64_t seed, const std::string& key)
{
    uint64_t h = 1469598103934665603ULL ^ seed;
    // Reading bytes as unsigned keeps those from 0x80 up from being sign-extended over the hash.
    // Each byte is mixed in by xor and then multiplication, so the order of the bytes counts.
    for (unsigned char c : key)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

std::string DemoRfc822Date(time_t t, int zone_minutes)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The zone is added first, so that gmtime_r() yields the sender's local clock without touching
    // the process's time zone.
    time_t local = t + (time_t)zone_minutes * 60;
    struct tm tm = {};
    gmtime_r(&local, &tm);
    // The sign is printed separately, so hours and minutes come from the absolute value: -300
    // gives -0500 and 330 gives +0530.
    int z = zone_minutes < 0 ? -zone_minutes : zone_minutes;
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone_minutes < 0 ? '-' : '+',
                  z / 60, z % 60);
    return out;
}

// Chooses people, date and kind, then writes subject, header and body, and finally records the
// message for later replies. All choices come from rng in sequence, so one more draw anywhere
// shifts what follows it, in this message and in later ones from the same generator. earlier may
// be null: then there are no replies or forwards and nothing is recorded.
std::string DemoMessageText(DemoRandom* rng, const DemoMessageParams& params, std::vector<DemoEarlier>* earlier)
{
    const bool outgoing = params.kind == DEMO_OUTGOING;
    // Marked as ASCII, so self_name must be plain ASCII. The pointers refer to params and hold
    // only for this call.
    const Person self{nullptr, params.self_name.c_str(), params.self_address.c_str()};
    const Person& other = kPeople[rng->below(kPeopleCount)];
    const Person& from = outgoing ? self : other;
    // The signer goes into bodies declared as us-ascii, so a name in another charset, or an empty
    // one, is replaced by "Regards".
    const std::string signer = *from.name && !from.charset ? from.name : "Regards";
    const std::string date = DemoRfc822Date(params.sent, pick(rng, kZones));

    int kind = 0;
    {
        // The folder kind is the row index, so its values have to match the order of the rows.
        const int* w = kWeights[params.kind];
        int total = 0;
        for (int k = 0; k < K_KINDS; k++)
            total += w[k];
        int r = (int)rng->below((uint32_t)total);
        // Walks the columns until r falls inside one. For incoming mail, r = 45 becomes 17 after
        // the 28 and 5 after the 12; 5 is less than 10, so the kind is K_8BIT. A column of weight
        // 0 is stepped over, as r is never negative.
        while (r >= w[kind])
            r -= w[kind++];
    }
    const DemoEarlier* original = earlier && !earlier->empty() ? &(*earlier)[rng->below((uint32_t)earlier->size())] : nullptr;
    // The first message of a folder has nothing to answer or forward.
    if ((kind == K_REPLY || kind == K_FORWARD) && !original)
        kind = K_PLAIN;

    // Subject.
    std::string subject;
    if (kind == K_REPLY)
        subject = original->subject.rfind("Re: ", 0) == 0 ? original->subject : "Re: " + original->subject;
    else if (kind == K_FORWARD)
        subject = "Fwd: " + original->subject;
    else if (kind == K_JAPANESE)
        subject = encoded_words("iso-2022-jp", pick(rng, kJapaneseSubjects));
    else if (rng->chance(6))
        subject = long_subject(rng);
    else if (kind != K_8BIT && rng->chance(12))
        subject = header_text(pick(rng, kCharsetSubjects));
    else
        subject = ascii_subject(rng);
    // Replies are left out because a subject taken from an earlier list message already has its
    // tag, as in "Re: [name] ...".
    if (params.kind == DEMO_LIST && kind != K_REPLY)
    {
        // The part before the @; an address without one is used whole.
        std::string list = params.list_address.substr(0, params.list_address.find('@'));
        subject = "[" + list + "] " + subject;
    }
    if (rng->chance(1))
        subject.clear(); // a message without a subject

    std::string id = message_id(rng, params.sent, from.address);
    std::string head;
    // These two lines are added on delivery, so a sent message has neither.
    if (!outgoing)
    {
        head += "Return-Path: <" + std::string(from.address) + ">\n";
        char received[256];
        unsigned relay = rng->below(9);
        // Already folded with tabs and added as it stands, not through header_line(). The stamp is
        // 5 to 604 seconds after sending, in UTC.
        std::snprintf(received, sizeof received,
                      "from mail%u.example.net (mail%u.example.net [192.0.2.%u])\n\tby mx.example.org with ESMTP id "
                      "%08llx;\n\t%s",
                      relay, relay, 1 + relay, (unsigned long long)(rng->next() >> 32),
                      DemoRfc822Date(params.sent + 5 + rng->below(600), 0).c_str());
        head += std::string("Received: ") + received + "\n";
    }
    head += header_line("Message-ID", id);
    head += header_line("Date", date);
    head += header_line("From", mailbox(from));
    std::string to = params.kind == DEMO_LIST ? params.list_address : outgoing ? mailbox(other) : mailbox(self);
    head += header_line("To", to);
    if (rng->chance(15))
    {
        std::string cc = mailbox(kPeople[rng->below(kPeopleCount)]);
        if (rng->chance(40))
            cc += ", " + mailbox(kPeople[rng->below(kPeopleCount)]);
        head += header_line("Cc", cc);
    }
    if (!subject.empty())
        head += header_line("Subject", subject);
    if (kind == K_REPLY)
    {
        // Only the direct parent is named in both headers; its own ancestors are not carried
        // along.
        head += header_line("In-Reply-To", original->message_id);
        head += header_line("References", original->message_id);
    }
    if (params.kind == DEMO_LIST)
    {
        std::string list = params.list_address.substr(0, params.list_address.find('@'));
        head += header_line("List-Id", "<" + list + ".lists.example.org>");
        head += header_line("Precedence", "list");
    }
    // Any value other than 1 and 2 writes no priority header.
    if (params.priority == 1)
        head += "X-Priority: 1 (Highest)\n";
    else if (params.priority == 2)
        head += "X-Priority: 5 (Lowest)\n";
    head += "MIME-Version: 1.0\n";

    // Made for each kind, even where the body does not contain it, because the record at the end
    // takes its quotation from this text.
    std::string plain = plain_text(rng, signer);
    std::string body;
    switch (kind)
    {
    case K_PLAIN:
        head += "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n";
        body = plain;
        break;
    case K_QP:
    {
        std::string t = std::string(pick(rng, kUtf8Sentences)) + "\n\n" + plain;
        head += "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
        body = qp(t);
        break;
    }
    case K_8BIT:
    {
        const Text& t = pick(rng, kCharsetSentences);
        head += std::string("Content-Type: text/plain; charset=") + t.charset + "\nContent-Transfer-Encoding: 8bit\n";
        // The sentence is wrapped as raw bytes. The text after it is ASCII, which the charsets in
        // this table share.
        body = wrap(t.bytes) + "\n" + plain;
        break;
    }
    case K_HTML:
        head += "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
        body = qp(html_text(rng, signer));
        break;
    case K_ALT:
    {
        std::string b = boundary(rng, "alt");
        head += "Content-Type: multipart/alternative;\n boundary=\"" + b + "\"\n";
        // Text before the first delimiter is not part of any section, and mail programs that know
        // MIME skip it. The plain version comes before the HTML one because the parts of an
        // alternative run from the simplest to the richest.
        body = "This is a multi-part message in MIME format.\n\n--" + b +
               "\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n" + plain + "\n--" + b +
               "\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
               qp(html_text(rng, signer)) + "\n--" + b + "--\n";
        break;
    }
    case K_ATTACH:
    {
        std::string b = boundary(rng, "mixed");
        head += "Content-Type: multipart/mixed;\n boundary=\"" + b + "\"\n";
        body = "This is a multi-part message in MIME format.\n\n--" + b +
               "\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n" + plain;
        for (int i = 0, n = 1 + (int)rng->below(3); i < n; i++)
        {
            body += "\n--" + b + "\n";
            if (rng->chance(20))
            {
                // A text attachment, unencoded.
                body += "Content-Type: text/plain; charset=us-ascii; name=\"notes.txt\"\n"
                        "Content-Transfer-Encoding: 7bit\nContent-Disposition: attachment; filename=\"notes.txt\"\n\n";
                for (int k = 0, p = 2 + (int)rng->below(8); k < p; k++)
                    body += paragraph(rng) + "\n";
                // Goes straight to the next delimiter; this part is complete and takes no base64
                // data.
                continue;
            }
            const Attachment& a = pick(rng, kAttachments);
            char name[128];
            std::snprintf(name, sizeof name, a.name, (int)(1 + rng->below(9999)));
            // One in ten gets the extended form of the parameter, which names its charset and
            // percent-encodes the file name; the others get a quoted ASCII name.
            if (rng->chance(10))
                body += "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
                        "Content-Disposition: attachment;\n filename*=utf-8''Pr%C3%A4sentation%20" +
                        std::to_string(i + 1) + ".pdf\n\n";
            else
                body += std::string("Content-Type: ") + a.type + ";\n name=\"" + name +
                        "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment;\n filename=\"" + name +
                        "\"\n\n";
            body += base64_lines(attachment_bytes(rng));
        }
        // The two dashes after the boundary mark the end of the last part.
        body += "\n--" + b + "--\n";
        break;
    }
    case K_REPLY:
        head += "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n";
        body = paragraph(rng) + "\nOn " + original->date + ", " + original->who + " wrote:\n";
        for (size_t pos = 0; pos < original->quote.size();)
        {
            size_t nl = original->quote.find('\n', pos);
            // Without a further line feed, nl is npos and the count is still large enough to take
            // the rest of the quotation.
            body += "> " + original->quote.substr(pos, nl - pos) + "\n";
            pos = nl == std::string::npos ? original->quote.size() : nl + 1;
        }
        body += "\n" + plain;
        break;
    case K_FORWARD:
    {
        std::string b = boundary(rng, "fwd");
        head += "Content-Type: multipart/mixed;\n boundary=\"" + b + "\"\n";
        // The inner message is rebuilt from the record, with the quoted lines as its body. It has
        // its own header and empty line, while the outer delimiters enclose it.
        body = "--" + b + "\nContent-Type: text/plain; charset=us-ascii\n\nForwarding this, see below.\n\n" + signer +
               "\n\n--" + b + "\nContent-Type: message/rfc822\n\n" + header_line("Message-ID", original->message_id) +
               header_line("Date", original->date) + header_line("From", original->from) +
               header_line("Subject", original->subject) +
               "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n" + original->quote + "\n--" + b +
               "--\n";
        break;
    }
    case K_JAPANESE:
        // ISO-2022-JP switches character sets by escape sequences and uses only 7-bit bytes, so no
        // transfer encoding is needed.
        head += "Content-Type: text/plain; charset=iso-2022-jp\nContent-Transfer-Encoding: 7bit\n";
        body = std::string(kJapaneseSentences[0]) + "\n" + kJapaneseSentences[1] + "\n\n" + plain;
        break;
    default:
        break;
    }

    if (earlier)
    {
        // Keeps the latest 64 messages by dropping the oldest. This has to stay after the body is
        // built: original points into this vector, and erasing or appending can leave it dangling.
        if (earlier->size() >= 64)
            earlier->erase(earlier->begin());
        // The subject and sender are stored in encoded form, ready to go into another header. The
        // name used for the "wrote:" line falls back to the address when it is empty or not ASCII,
        // since replies are us-ascii.
        earlier->push_back({id, subject.empty() ? "(no subject)" : subject, mailbox(from),
                            *from.name && !from.charset ? from.name : from.address, date, quote_of(plain)});
    }
    // The empty line ends the header. Line ends are converted once, over the finished message, so
    // the parts above can all use bare line feeds.
    return crlf(head + "\n" + body);
}
