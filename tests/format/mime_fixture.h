// Message files on disk with stand-in message records (header cache and file path), for the
// MIME parser, the attachment index and the decoders.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "core/filedir.h"
#include "format/attindex.h"
#include "format/header.h"
#include "format/mime.h"

struct StubMessage
{
    HeaderCache* cache = nullptr;
    std::string path;
    std::string index;
    int valid = 0;
    int dirty = 0;
    int saves = 0;
    int state = 0;
};

class MimeTest : public CodecTest
{
protected:
    // Held by pointer so that records already handed out keep their address when the vector grows.
    std::vector<std::unique_ptr<StubMessage>> stubs;

    // The cast is valid only for pointers that message() returned.
    static StubMessage* stub(MessageRecord* m) { return reinterpret_cast<StubMessage*>(m); }
    // Gives the address of the field, so the parser can store a cache in it; TearDown frees that
    // cache.
    static HeaderCache** stub_field(MessageRecord* m) { return &stub(m)->cache; }
    static char* stub_file(MessageRecord* m)
    {
        // The caller gets a heap copy, or null for a record without a path.
        return stub(m)->path.empty() ? nullptr : strdup(stub(m)->path.c_str());
    }
    static const char* stub_index(MessageRecord* m) { return stub(m)->index.c_str(); }
    static int stub_valid(MessageRecord* m) { return stub(m)->valid; }
    static void stub_set_index(MessageRecord* m, const char* text, int valid)
    {
        // A null text is stored as empty, because a std::string cannot be assigned from a null
        // pointer.
        stub(m)->index = text ? text : "";
        stub(m)->valid = valid;
    }
    // Counts the calls, so a test can tell one from several.
    static void stub_dirty(MessageRecord* m) { stub(m)->dirty++; }
    static void stub_save(MessageRecord* m) { stub(m)->saves++; }
    static void stub_state(MessageRecord* m, int s) { stub(m)->state = s; }

    void SetUp() override
    {
        CodecTest::SetUp();
        ParseInit();
        ParseSetMessageFns(stub_field, stub_file);
        std::filesystem::create_directory(dir / "temp");
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
    }

    void TearDown() override
    {
        // The caches are freed before the functions that lead to them are taken away.
        for (auto& m : stubs)
            ParseHeaderCacheFree(m->cache);
        ParseSetIndexFns(nullptr);
        ParseSetMessageFns(nullptr, nullptr);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        CodecTest::TearDown();
    }

    void use_store()
    {
        // Static, so the table outlives this call.
        static const ParseIndexFns fns = {stub_index, stub_valid, stub_set_index, stub_dirty, stub_save, stub_state};
        ParseSetIndexFns(&fns);
    }

    // Line feeds become CR LF when crlf is set (the form of the mail store).
    static std::string with_crlf(const std::string& text)
    {
        std::string r;
        for (char c : text)
        {
            // The input must have bare line feeds; an existing CR LF would get a second carriage
            // return.
            if (c == '\n')
                r += '\r';
            r += c;
        }
        return r;
    }

    std::string file(const std::string& name, const std::string& content, bool crlf = true)
    {
        spit(dir / name, crlf ? with_crlf(content) : content);
        return (dir / name).string();
    }

    // A test with several messages must give them different names, or the later one overwrites the
    // earlier file.
    MessageRecord* message(const std::string& content, bool crlf = true, const std::string& name = "m.msg")
    {
        stubs.push_back(std::make_unique<StubMessage>());
        stubs.back()->path = file(name, content, crlf);
        return reinterpret_cast<MessageRecord*>(stubs.back().get());
    }
};
