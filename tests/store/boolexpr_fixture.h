// Fixture messages and a temporary directory for the expression tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "acct_ini_fixture.h"
#include "core/filedir.h"
#include "core/msgbox.h"
#include "store/boolexpr.h"

// Each test gets three message files in the base fixture's store directory and one evaluation
// context. The tests either hand an expression straight to the syntax check or let eval run it
// against one of the files by path. The directories and the box answer set here outlive a test, so
// TearDown resets them before the base fixture goes.
class BoolExprTest : public AcctIniTest
{
protected:
    // Full paths of the message files, not their contents.
    std::string plain, multi, bare;
    BoolEvalContext* ctx = nullptr;

    void SetUp() override
    {
        // The base class comes first because the paths below are built from store.
        AcctIniTest::SetUp();
        std::filesystem::create_directories(store / "temp");
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        // Answer 0 stands for Cancel, so a question about a missing connective lets the check go
        // on unless a test sets 1.
        UtilsBoxSetTestAnswer(0);
        plain = (store / "plain.msg").string();
        multi = (store / "multi.msg").string();
        bare = (store / "bare.msg").string();
        spill(plain, "From: \"Jane Roe\" <jane@example.com>\n"
                     "To: bob@example.org, Alice <alice@x.org>\n"
                     "Subject: Re: quarterly report\n"
                     "Date: Tue, 14 Jun 2011 10:20:30 +0000\n"
                     "X-Custom: hello\n"
                     "\n"
                     "The budget figures (draft) are here.\n"
                     "Please re-check them before Friday.\n");
        // The text part is encoded: "=20" is a blank and the "=" at the line end joins two lines,
        // so it decodes to "The secret word is in the attachment." Neither "secret word" nor
        // "attachment." occurs in the raw part.
        spill(multi, "From: Max Mustermann <max@example.net>\n"
                     "To: team@example.org\n"
                     "Subject: Fwd: your report\n"
                     "Date: Wed, 01 Jun 2011 08:00:00 +0200\n"
                     "MIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"XYZ\"\n"
                     "\n"
                     "--XYZ\n"
                     "Content-Type: text/plain; charset=utf-8\n"
                     "Content-Transfer-Encoding: quoted-printable\n"
                     "\n"
                     "The secret=20word is in the attach=\n"
                     "ment.\n"
                     "--XYZ\n"
                     "Content-Type: application/pdf; name=\"report.pdf\"\n"
                     "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                     "Content-Transfer-Encoding: base64\n"
                     "\n"
                     "JVBERi0xLjQKJcfsj6IK\n"
                     "--XYZ\n"
                     "Content-Type: image/png; name=\"photo.png\"\n"
                     "Content-Disposition: attachment; filename=\"photo.png\"\n"
                     "Content-Transfer-Encoding: base64\n"
                     "\n"
                     "iVBORw0KGgo=\n"
                     "--XYZ--\n");
        // No To, Subject or Date here, while the X- fields hold the characters that act as
        // operators and quotes in an expression.
        spill(bare, "From: nobody@example.com\n"
                    "X-Tag: a&b|c!(d)\n"
                    "X-Quote: say \"hi\" twice\n"
                    "\n"
                    "Short body.\n");
        BoolEvalCreate(&ctx);
    }

    void TearDown() override
    {
        ctx = BoolEvalFree(ctx);
        UtilsBoxSetTestAnswer(-1);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        FileDirSetKindDir(FDK_MAILSTORE, nullptr);
        AcctIniTest::TearDown();
    }

    // Evaluates text against the file with a fresh context state.
    int eval(const std::string& file, const char* text, int32_t value = 0)
    {
        BoolEvalClear(ctx);
        return EvaluateBooleanFilter(file.c_str(), text, value, ctx, nullptr);
    }
};
