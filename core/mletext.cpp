// Text export from multi-line edit controls.
#include "core/mletext.h"

#include <cstdlib>
#include <string>

#include "core/utils_str.h"
#include "platform/pm/pm_mle.h"

namespace {

// Fetches text from an edit control and normalises its line breaks. The export sets the control's
// format, measures the selection or whole text, collects it into one string, converts the breaks
// and then puts the default format back. The caller's request record carries the options in and
// the length and selection flag out.
constexpr ULONG kTransferMax = 32766;

// One pass over the exported text: CR LF by the line-end mode, CR CR LF by the soft-break mode,
// any other CR dropped.
std::string mle_convert_breaks(const std::string& in, int soft_mode, int line_mode)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        char c = in[i];
        if (c != '\r')
        {
            out += c;
            continue;
        }
        // A soft break fails this test at its first CR, because another CR follows, and reaches
        // the next one. So "a\r\r\nb" with soft mode 3 gives "ab", while "a\r\nb" with line mode 2
        // gives "a\nb".
        if (i + 1 < in.size() && in[i + 1] == '\n')
        {
            if (line_mode == 1)
                ;
            else if (line_mode == 2)
                out += '\n';
            else
                out += "\r\n";
            ++i;
        }
        else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n')
        {
            if (soft_mode == 4)
                out += '\n';
            else if (soft_mode == 5)
                out += "\r\n";
            else if (soft_mode != 3)
                out += "\r\r\n";
            // With the loop's own step this passes all three characters, so the second CR and its
            // LF are not taken again as a real line end.
            i += 2;
        }
    }
    return out;
}

} // namespace

char* UtilsMleExportText(UtilsMleExport* req)
{
    if (!req)
        return UtilsStrdup("");
    req->selection_used = 0;
    req->length = 0;
    HWND mle = req->control;
    if (!mle)
        return UtilsStrdup("");
    // The control cannot be asked for its format: it goes back to the default one afterwards.
    const ULONG old_format = MLFIE_CFTEXT;
    // Must come before the length query, since the formatted length depends on the line-end format
    // in force.
    WinSendMsg(mle, MLM_FORMAT, MPFROMLONG(req->plain_format ? MLFIE_CFTEXT : MLFIE_WINFMT), 0);

    LONG first = 0, count = -1;
    if (!req->whole_text)
    {
        LONG lo = LONGFROMMR(WinSendMsg(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), 0));
        LONG hi = LONGFROMMR(WinSendMsg(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), 0));
        // A selection from 10 to 12 is ignored and the whole text exported; 10 to 13 is used.
        if (hi - lo >= 3)
        {
            req->selection_used = 1;
            first = lo;
            count = hi - lo;
        }
    }
    ULONG length = LONGFROMMR(WinSendMsg(mle, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(first), MPFROMLONG(count)));
    ULONG size = (length < kTransferMax ? length : kTransferMax) + 1;
    std::string text;
    if (req->selection_used)
    {
        std::string buf(length + 1, '\0');
        WinSendMsg(mle, MLM_QUERYSELTEXT, MPFROMP(buf.data()), MPFROMLONG(length + 1));
        text.assign(buf.c_str());
    }
    else
    {
        std::string buf(size, '\0');
        WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(size - 1));
        IPT ipt = 0;
        ULONG left = length;
        // Each export moves ipt forward and lowers left, until nothing more is copied. A length of
        // 100000 takes at least four passes of up to 32766 bytes.
        for (;;)
        {
            ULONG got = LONGFROMMR(WinSendMsg(mle, MLM_EXPORT, MPFROMP(&ipt), MPFROMP(&left)));
            if (got == 0)
                break;
            text.append(buf.data(), got);
        }
    }
    // Runs on the joined text, so a break split between two transfers is still recognised.
    if (req->soft_break_mode || req->line_end_mode)
        text = mle_convert_breaks(text, req->soft_break_mode, req->line_end_mode);
    req->length = (ULONG)text.size();
    WinSendMsg(mle, MLM_FORMAT, MPFROMLONG(old_format), 0);
    return UtilsStrdup(text.c_str());
}
