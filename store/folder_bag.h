// The folder.bag line: the message index of a folder, one record a line in the 0xDE line format.
// This table is the one description of its fields; the reader, the writer, the re-index and the
// sender program's Outbox lines all go by it.
#pragma once

#include <cstddef>
#include <cstdint>

// The fields in their order on the line.
enum BagField : uint8_t
{
    BAG_STATUS,       // status code, "%u"
    BAG_STATE,        // attachment / security state code 0-5, "%u"
    BAG_DATE,         // date text "YYYY-MM-DD"
    BAG_TIME,         // time text "HH:MM:SS"
    BAG_SUBJECT,      // Q-encoded, from at most the first 100 bytes
    BAG_TO_ADDRESS,   // Q-encoded
    BAG_TO_NAME,      // Q-encoded
    BAG_FROM_ADDRESS, // Q-encoded
    BAG_FROM_NAME,    // Q-encoded
    BAG_SIZE_TEXT,    // "%3.1fK"
    BAG_FILE_NAME,    // the message file's name inside the folder
    BAG_ATTACH_INDEX, // Q-encoded attachment index; 0xE1 when not valid or empty
    BAG_FILE_SIZE,    // bytes, "%lld"; 0 when the attachment index is 0xE1
    BAG_FLAGS,        // flag word without the pending bit, "%u"
    BAG_SECURITY,     // security flags with BAG_SECURITY_PGP for the record's PGP flag, "%u"
    BAG_INDEX_VALID,  // 1 when the attachment index matches the file, "%u"
    BAG_FIELDS
};

// How a field is written.
enum BagEncoding : uint8_t
{
    BAG_NUMBER, // decimal
    BAG_PLAIN,  // as it stands
    BAG_Q,      // Q-encoded (at most max_bytes of the text when max_bytes is not 0)
};

struct BagFieldDef
{
    BagField field;
    const char* name;
    BagEncoding encoding;
    uint16_t max_bytes;
};

inline constexpr BagFieldDef kBagFields[BAG_FIELDS] = {
    {BAG_STATUS, "status", BAG_NUMBER, 0},
    {BAG_STATE, "state", BAG_NUMBER, 0},
    {BAG_DATE, "date", BAG_PLAIN, 0},
    {BAG_TIME, "time", BAG_PLAIN, 0},
    {BAG_SUBJECT, "subject", BAG_Q, 100},
    {BAG_TO_ADDRESS, "to address", BAG_Q, 0},
    {BAG_TO_NAME, "to name", BAG_Q, 0},
    {BAG_FROM_ADDRESS, "from address", BAG_Q, 0},
    {BAG_FROM_NAME, "from name", BAG_Q, 0},
    {BAG_SIZE_TEXT, "size text", BAG_PLAIN, 0},
    {BAG_FILE_NAME, "file name", BAG_PLAIN, 0},
    {BAG_ATTACH_INDEX, "attachment index", BAG_Q, 0},
    {BAG_FILE_SIZE, "file size", BAG_NUMBER, 0},
    {BAG_FLAGS, "flags", BAG_NUMBER, 0},
    {BAG_SECURITY, "security", BAG_NUMBER, 0},
    {BAG_INDEX_VALID, "index valid", BAG_NUMBER, 0},
};

constexpr bool bag_fields_in_order()
{
    for (size_t i = 0; i < BAG_FIELDS; i++)
        if (kBagFields[i].field != (BagField)i)
            return false;
    return true;
}
static_assert(bag_fields_in_order(), "kBagFields lists the fields in their line order");

// A line with fewer fields holds no record; the fields after these read as 0 when missing.
inline constexpr size_t BAG_FIELDS_NEEDED = BAG_FILE_SIZE + 1;

// The bit of the security field that carries the record's PGP flag.
inline constexpr uint32_t BAG_SECURITY_PGP = 0x8000;
