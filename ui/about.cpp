// The About box: a modal notebook with the program's version, build and session time, the
// copyright notices of the program and of what it uses, and where their licences can be read.
#include "ui/about.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "core/datetime.h"
#include "core/process.h"
#include "core/version.h"
#include "core/winops.h"

namespace {

// Where each licence can be read.
const char kLicenceProgram[] = "The licence that came with this copy of Corvel";
const char kLicenceOpenSsl[] = "https://www.openssl.org/source/license.html (Apache License 2.0)";
const char kLicenceGpl[] = "https://www.gnu.org/licenses/ (GNU GPL, versions 2 and 3)";

// The copyright lines: the program's, then what it uses; each is followed by an empty line.
const char* const kCopyrights[] = {
    "Corvel, a POP3 and SMTP mail client with its console sender: copyright the Corvel developers.",
    "Qt 6 (the display): copyright The Qt Company Ltd. and other contributors, used under the GNU Lesser "
    "General Public License version 3, https://www.gnu.org/licenses/lgpl-3.0.html",
    "bogofilter (the spam classifier, run as a program): copyright its authors, GNU General Public "
    "License version 2, https://www.gnu.org/licenses/old-licenses/gpl-2.0.html",
    "OpenSSL (libcrypto): copyright The OpenSSL Project Authors, Apache License 2.0, "
    "https://www.apache.org/licenses/LICENSE-2.0",
    "stunnel (the TLS tunnel, run as a program): copyright its authors, GNU General Public License version "
    "2 or later, https://www.gnu.org/licenses/old-licenses/gpl-2.0.html",
    "tnef (the TNEF extractor, run as a program): copyright its authors, GNU General Public License version "
    "2 or later, https://www.gnu.org/licenses/old-licenses/gpl-2.0.html",
    "GnuPG (encryption and signatures, run as a program): copyright its authors, GNU General Public License "
    "version 3 or later, https://www.gnu.org/licenses/gpl-3.0.html",
    "Regina (the REXX interpreter, run for REXX programs): copyright its authors, GNU Library General Public "
    "License version 2, https://www.gnu.org/licenses/old-licenses/lgpl-2.0.html",
    "zlib (compressed folders): copyright Jean-loup Gailly and Mark Adler, zlib licence, "
    "https://zlib.net/zlib_license.html",
    "Tango icon theme (the tool bar pictures): the Tango Desktop Project, released into the public domain, "
    "file:///usr/share/doc/tango-icon-theme/copyright",
};

const char kLegalNotice[] =
    "Corvel comes with no warranty, to the extent the law allows.\n\n"
    "The libraries and programs named above are the work of their authors; Corvel uses them under their "
    "own licences, and their sources are available from the addresses given and from the Debian archive.";

// Sets the limit to the text's length plus one before setting the text, so that a long notice is
// not cut at an earlier limit; a 10-character text gets a limit of 11.
void set_mle(HWND page, ULONG id, const std::string& text)
{
    HWND mle = WinWindowFromID(page, id);
    WinSendMsg(mle, MLM_SETTEXTLIMIT, MPFROMLONG((LONG)text.size() + 1), MPVOID);
    WinSetWindowText(mle, text.c_str());
}

// Fills field 110 once, when the page is made, so the session time shown is that of opening and
// does not tick on while the page is up.
MRESULT EXPENTRY version_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG)
    {
        WinSendMsg(WinWindowFromID(hwnd, 110), MLM_SETTEXTLIMIT, MPFROMLONG(256), MPVOID);
        WinSetWindowText(WinWindowFromID(hwnd, 110), about_version_text().c_str());
        return MRFROMLONG(FALSE);
    }
    // The default handling of WM_COMMAND dismisses a dialog, which would take the page out of the
    // notebook. Swallowing it leaves closing to about_dlg_proc.
    if (msg == WM_COMMAND)
        return 0;
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY copyright_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG)
    {
        // The notices grow with kCopyrights, so the limit comes from the text itself and not from
        // a fixed number as on the Version page.
        set_mle(hwnd, 101, about_copyright_text());
        set_mle(hwnd, 102, kLegalNotice);
        return MRFROMLONG(FALSE);
    }
    if (msg == WM_COMMAND)
        return 0;
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY licence_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG)
    {
        // Each pair is an entry field's id and its text; a further licence needs a row here and a
        // field with that id in the page's dialog.
        const std::pair<ULONG, const char*> fields[] = {{102, kLicenceProgram}, {104, kLicenceOpenSsl}, {106, kLicenceGpl}};
        for (const auto& [id, text] : fields)
        {
            HWND ef = WinWindowFromID(hwnd, id);
            // A PM entry field holds 32 characters by default, fewer than these texts have, so the
            // limit is raised before the text is set.
            WinSendMsg(ef, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
            WinSetWindowText(ef, text);
        }
        return MRFROMLONG(FALSE);
    }
    if (msg == WM_COMMAND)
        return 0;
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

} // namespace

std::string about_version_text()
{
    char session[64];
    UtilsFormatDuration((double)g_start_time, (double)std::time(nullptr), session, sizeof session);
    // snprintf cuts an over-long text at 254 characters. The build number is padded to five
    // digits, so build 42 reads (00042).
    char text[255];
    std::snprintf(text, sizeof text, "   %s (%05d)\n   %s\n   Session Time: %s", VersionGetString(),
                  VersionGetBuildNumber(), VersionGetBuildTime(), session);
    return text;
}

std::string about_copyright_text()
{
    std::string text;
    // Each notice, the last included, gets two newlines: the first ends its line, the second makes
    // the empty one.
    for (const char* line : kCopyrights)
        text.append(line).append("\n\n");
    return text;
}

// Builds the notebook on WM_INITDLG and leaves everything else to WinDefDlgProc, whose handling of
// WM_COMMAND closes the box on OK.
MRESULT EXPENTRY about_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG)
    {
        char title[79];
        std::snprintf(title, sizeof title, "About %s...", VersionGetProductName());
        WinSetWindowText(hwnd, title);
        HWND book = WinWindowFromID(hwnd, ABOUT_NOTEBOOK);
        // The pages are inserted in the order of these calls. The last argument is 1 for the
        // Version page alone, the one that comes first, and the null before it means that the page
        // gets no data of its own.
        UtilsNotebookInsertPage(book, ABOUT_PAGE_VERSION, version_page_proc, "Version", "Program Information", nullptr, 1);
        UtilsNotebookInsertPage(book, ABOUT_PAGE_COPYRIGHT, copyright_page_proc, "Copyright", "Program Copyright",
                                nullptr, 0);
        UtilsNotebookInsertPage(book, ABOUT_PAGE_LICENSES, licence_page_proc, "Licenses", "Program Licenses", nullptr, 0);
        UtilsPositionWindow(hwnd, 9);
        return MRFROMLONG(FALSE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void MainWinAboutBox(HWND owner)
{
    // Without an owner the desktop stands in. WinDlgBox returns only after the box is dismissed,
    // so the caller waits here.
    WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, about_dlg_proc, NULLHANDLE, ABOUT_DLG, nullptr);
}
