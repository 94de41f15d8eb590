// Independent decoders for what the sender writes: uuencode and BinHex 4.0 (with both CRCs
// checked), and the CRC-16/XMODEM they use.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvsend_test {

// Works bit by bit, high bit first, with polynomial 0x1021, a start value of 0 and no final
// inversion. The data needs no zero bytes appended, and an empty string gives 0.
inline uint16_t crc16_xmodem(const std::string& data)
{
    uint16_t crc = 0;
    for (unsigned char c : data)
    {
        crc ^= (uint16_t)(c << 8);
        for (int i = 0; i < 8; i++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

struct UuFile
{
    std::string name;
    std::string data;
};

// Decodes the first "begin 644 name" ... "end" block of text (lines end with "\n").
inline std::optional<UuFile> uudecode(const std::string& text)
{
    size_t begin = text.find("begin 644 ");
    if (begin == std::string::npos)
        return std::nullopt;
    std::istringstream in(text.substr(begin));
    std::string line;
    std::getline(in, line);
    UuFile f;
    f.name = line.substr(10);
    // The mask lets a blank and a grave accent both mean 0: the accent is 96, and 96 - 32 = 64
    // leaves 0 in six bits.
    auto val = [](char c) { return (unsigned)((c - 32) & 63); };
    while (std::getline(in, line))
    {
        if (line == "end")
            return f;
        if (line.empty())
            return std::nullopt;
        size_t n = val(line[0]);
        if (n == 0)
            continue; // the grave accent line
        // The length character is followed by four characters for every three bytes begun: 45
        // bytes need 1 + 60 characters, 46 need 1 + 64. A shorter line fails the whole decoding, a
        // longer one is accepted.
        if (line.size() < 1 + (n + 2) / 3 * 4)
            return std::nullopt;
        std::string bytes;
        for (size_t i = 1; i + 3 < line.size() && bytes.size() < n; i += 4)
        {
            unsigned v = val(line[i]) << 18 | val(line[i + 1]) << 12 | val(line[i + 2]) << 6 | val(line[i + 3]);
            bytes += (char)(v >> 16);
            bytes += (char)(v >> 8);
            bytes += (char)v;
        }
        // The last group always decodes to three bytes, so its filler is cut off: with n = 1 two
        // of them go.
        bytes.resize(n);
        f.data += bytes;
    }
    // The text ran out before an "end" line, so even complete data lines count as a failure.
    return std::nullopt;
}

// A wrong CRC is only recorded in the flags, and the decoded fields are still returned. Damaged
// framing gives no BinhexFile at all.
struct BinhexFile
{
    std::string name;
    std::string type, creator;
    std::string data;
    uint32_t resource_length = 0;
    bool header_crc_ok = false;
    bool data_crc_ok = false;
    std::vector<size_t> line_lengths; // of the lines between the colons, colons counted
    std::string stream;               // the decoded bytes before the 0x90 escapes are undone
};

// Decodes the BinHex 4.0 text that follows "(This file must be converted with BinHex 4.0)".
inline std::optional<BinhexFile> binhex_decode(const std::string& text)
{
    static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    size_t intro = text.find("(This file must be converted with BinHex 4.0)\n:");
    if (intro == std::string::npos)
        return std::nullopt;
    size_t start = text.find(':', intro);
    size_t end = text.find(':', start + 1);
    if (end == std::string::npos)
        return std::nullopt;
    BinhexFile f;
    std::string body = text.substr(start, end - start + 1); // both colons
    {
        std::istringstream lines(body);
        std::string l;
        while (std::getline(lines, l))
            f.line_lengths.push_back(l.size());
    }
    std::vector<unsigned> six;
    for (size_t i = start + 1; i < end; i++)
    {
        if (text[i] == '\n')
            continue;
        const char* p = std::strchr(kAlphabet, text[i]);
        // strchr also finds the terminating zero of the alphabet, so a zero byte in the text has
        // to be refused by testing *p.
        if (!p || !*p)
            return std::nullopt;
        six.push_back((unsigned)(p - kAlphabet));
    }
    for (size_t i = 0; i < six.size(); i += 4)
    {
        unsigned v = 0;
        // Missing values of the last group count as 0, which can leave filler bytes at the end of
        // the stream. They do no harm, as the lengths in the header decide how much is read.
        for (size_t k = 0; k < 4; k++)
            v = v << 6 | (i + k < six.size() ? six[i + k] : 0);
        f.stream += (char)(v >> 16);
        f.stream += (char)(v >> 8);
        f.stream += (char)v;
    }
    // Undo the run-length layer: 0x90 0x00 is a literal 0x90 (the sender writes no runs).
    std::string raw;
    for (size_t i = 0; i < f.stream.size(); i++)
    {
        raw += f.stream[i];
        if ((unsigned char)f.stream[i] == 0x90)
        {
            if (i + 1 >= f.stream.size() || f.stream[i + 1] != 0)
                return std::nullopt;
            i++;
        }
    }
    size_t pos = 0;
    // Hands out the next n bytes of raw, or nothing when fewer are left, so a wrong length in the
    // header ends in nullopt instead of a read past the end.
    auto take = [&](size_t n) -> std::optional<std::string> {
        if (pos + n > raw.size())
            return std::nullopt;
        std::string s = raw.substr(pos, n);
        pos += n;
        return s;
    };
    auto be = [](const std::string& s) {
        uint32_t v = 0;
        for (unsigned char c : s)
            v = v << 8 | c;
        return v;
    };
    auto n = take(1);
    if (!n)
        return std::nullopt;
    size_t name_len = (unsigned char)(*n)[0];
    // Completes a header of 20 + name_len bytes, counting the length byte already taken. For
    // "n.bin" (5 bytes) the type is at 7, the creator at 11, the data length at 17 and the
    // resource length at 21.
    auto header_rest = take(name_len + 1 + 4 + 4 + 2 + 4 + 4);
    auto hcrc = take(2);
    if (!header_rest || !hcrc)
        return std::nullopt;
    std::string header = *n + *header_rest;
    f.name = header.substr(1, name_len);
    f.type = header.substr(2 + name_len, 4);
    f.creator = header.substr(6 + name_len, 4);
    uint32_t data_len = be(header.substr(12 + name_len, 4));
    f.resource_length = be(header.substr(16 + name_len, 4));
    // The CRC covers the header from its length byte on, with the escapes undone, but not the two
    // CRC bytes themselves.
    f.header_crc_ok = be(*hcrc) == crc16_xmodem(header);
    auto data = take(data_len);
    auto dcrc = take(2);
    if (!data || !dcrc)
        return std::nullopt;
    f.data = *data;
    f.data_crc_ok = be(*dcrc) == crc16_xmodem(f.data);
    return f;
}

} // namespace corvsend_test
