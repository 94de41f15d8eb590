// Loading a transfer-encoded file into a multi-line edit: decoded on disk first, kept whole when
// it cannot be decoded, loaded as it stands when raw.
#include <gtest/gtest.h>

#include <string>

#include "codec_fixture.h"
#include "core/filedir.h"
#include "core/mletext_file.h"
#include "format/decode.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_mle.h"

namespace {

// Loads files into a real multi-line edit window and checks both the text shown and what is left
// on disk. The set-up builds the window, a temporary folder for decoded copies and the decode
// function that the import calls. An import that is not raw replaces an encoded file by its
// decoded text before loading it, so each case writes its file anew.
class ImportDecodeTest : public CodecTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    HWND mle = 0;

    void SetUp() override
    {
        CodecTest::SetUp();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        // The window needs the queue made just before it, and the tear-down undoes the three in
        // reverse order.
        mle = WinCreateWindow(HWND_DESKTOP, WC_MLE, "", 0, 0, 0, 400, 300, 0, HWND_TOP, 5, nullptr, nullptr);
        std::filesystem::create_directory(dir / "temp");
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
        ImportTextSetDecodeFn(DecodeTransferFile);
    }
    void TearDown() override
    {
        // The decode function is a global setting and would otherwise still be in force for later
        // tests.
        ImportTextSetDecodeFn(nullptr);
        WinDestroyWindow(mle);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        CodecTest::TearDown();
    }
    std::string shown()
    {
        // WinQueryWindowText cuts the text to the buffer, so this must stay larger than the
        // longest import, a little over 100 KB.
        char buf[300000];
        WinQueryWindowText(mle, sizeof buf, buf);
        return buf;
    }
};

// The soft line break in "tr=" and "es" joins the two halves. The decoded file has CR LF line
// ends, which the edit shows as line feeds.
TEST_F(ImportDecodeTest, EncodedFileIsReplacedByItsDecodedText)
{
    const std::string qp = "Content-Transfer-Encoding: quoted-printable\n\nCaf=C3=A9 au lait, tr=\nes bon\n";
    // raw is the import's flag, on_disk the file afterwards and text what the window shows.
    struct Case
    {
        int raw;
        std::string file, on_disk, text;
    } cases[] = {
        {0, qp, "Caf\xC3\xA9 au lait, tres bon\r\n", "Caf\xC3\xA9 au lait, tres bon\n"},
        {1, qp, qp, "Content-Transfer-Encoding: quoted-printable\n\nCaf=C3=A9 au lait, tr=\nes bon\n"},
        {0, "Content-Transfer-Encoding: base64\n\nSGVsbG8sIHdvcmxkIQ==\n", "Hello, world!", "Hello, world!"},
        {0, "Subject: plain\n\nno encoding\n", "Subject: plain\n\nno encoding\n", "Subject: plain\n\nno encoding\n"},
    };
    for (const Case& c : cases)
    {
        std::filesystem::path f = dir / "body.txt";
        spit(f, c.file);
        // Emptied so that text left by the previous case cannot satisfy the check.
        WinSetWindowText(mle, "");
        ImportTextFromFile(mle, f.c_str(), c.raw);
        EXPECT_EQ(slurp(f), c.on_disk) << c.file;
        EXPECT_EQ(shown(), c.text) << c.file;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "temp")) << "the decoded copy goes";
}

// A failed decode must not cost the user the original file.
TEST_F(ImportDecodeTest, FailedDecodeKeepsTheFile)
{
    // No temporary folder to decode into: the file stays as it is and loads undecoded.
    std::filesystem::remove(dir / "temp");
    const std::string qp = "Content-Transfer-Encoding: quoted-printable\n\nA=3DB\n";
    spit(dir / "body.txt", qp);
    ImportTextFromFile(mle, (dir / "body.txt").c_str(), 0);
    EXPECT_EQ(slurp(dir / "body.txt"), qp);
    EXPECT_EQ(shown(), qp);
}

// More than 100 KB in numbered lines, so a block that is lost, repeated or out of order changes
// the text.
TEST_F(ImportDecodeTest, LargeFileImportsWhole)
{
    std::string text;
    for (int i = 0; text.size() < 100 * 1024; i++)
        text += "line " + std::to_string(i) + "\n";
    spit(dir / "big.txt", text);
    ImportTextFromFile(mle, (dir / "big.txt").c_str(), 0);
    EXPECT_EQ(shown(), text);
}

} // namespace
