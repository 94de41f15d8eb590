// A whole file that names its transfer encoding in a "Content-Transfer-Encoding" header line,
// decoded into a file of its own.
#include "format/decode.h"

#include <cstdlib>
#include <cstring>

#include "format/assoc.h"
#include "format/encode.h"
#include "format/header.h"
#include "platform/dos/dos.h"

int DecodeTransferFile(const char* path, const char* out_path)
{
    if (!path || !out_path)
        return -1;
    FILE* in = PlatFopen(path, "r");
    if (!in)
        return -1;
    char* value = ParseGetHeaderFromOpenFile(in, "Content-Transfer-Encoding", 0);
    // The body begins after the empty line that ends the header block.
    long body = 0;
    char line[1024];
    bool line_start = true; // the piece read begins a line (a long line comes in pieces)
    std::rewind(in);
    while (value && std::fgets(line, sizeof line, in))
    {
        if (line_start && line[0] == '\n')
        {
            body = std::ftell(in);
            break;
        }
        line_start = std::strchr(line, '\n') != nullptr;
    }
    std::fclose(in);
    int code = EncodeGetEncodingCode(value, ENC_NONE);
    std::free(value);
    if (code <= ENC_COPY)
        return 0;
    AttachInfo info{};
    info.transfer_encoding = code;
    info.header_start = 0;
    info.body_start = body > 0 ? body : 0;
    info.body_end = 0;
    int saved = DecodeSetInteractive(0);
    int rc = DecodeFile(&info, path, out_path, 1);
    DecodeSetInteractive(saved);
    return rc == DECODE_DONE ? 1 : -1;
}
