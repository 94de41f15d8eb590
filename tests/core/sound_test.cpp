#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/msgbox.h"
#include "core/sound.h"
#include "logged_store.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

using Note = std::pair<ULONG, ULONG>;
const std::vector<Note> kBuiltIn = {{262, 200}, {349, 250}, {262, 200}, {311, 260}, {262, 200}};

// Records the notes the tune plays; with sleep set each note waits its duration (interruptibly).
struct Speaker
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<Note> notes;
    std::vector<APIRET> results;
    bool sleep = false;
};
Speaker* g_speaker = new Speaker;

APIRET record_beep(ULONG frequency, ULONG duration_ms)
{
    bool sleep;
    {
        std::lock_guard<std::mutex> g(g_speaker->m);
        g_speaker->notes.emplace_back(frequency, duration_ms);
        sleep = g_speaker->sleep;
    }
    g_speaker->cv.notify_all();
    APIRET rc = sleep ? DosSleep(duration_ms) : NO_ERROR;
    {
        std::lock_guard<std::mutex> g(g_speaker->m);
        g_speaker->results.push_back(rc);
    }
    g_speaker->cv.notify_all();
    return rc;
}

SoundAcctSettings g_settings;
void acct_settings(const AcctRecord* acct, SoundAcctSettings* out)
{
    (void)acct;
    *out = g_settings;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class SoundTest : public LoggedStoreTest
{
protected:
    const AcctRecord* acct = reinterpret_cast<const AcctRecord*>(this);

    void SetUp() override
    {
        LoggedStoreTest::SetUp();
        UtilsBoxSetTestAnswer(1);
        {
            std::lock_guard<std::mutex> g(g_speaker->m);
            g_speaker->notes.clear();
            g_speaker->results.clear();
            g_speaker->sleep = false;
        }
        sound_set_beep_fn(record_beep);
        // The sound device: by default one that does not exist, so that the wave player is
        // missing on every machine; a test may give ALSA a file to play into instead.
        setenv("HOME", store.c_str(), 1);
        write_file(store / ".asoundrc", "pcm.!default { type hw card 99 }\n");
        fs::create_directory(store / "tools");
        FileDirSetKindDir(FDK_TOOLS, (store / "tools").c_str());
    }

    void TearDown() override
    {
        SoundClose();
        sound_set_beep_fn(nullptr);
        SoundSetAcctFn(nullptr);
        UtilsBoxSetTestAnswer(-1);
        LoggedStoreTest::TearDown();
    }

    std::vector<Note> notes()
    {
        std::lock_guard<std::mutex> g(g_speaker->m);
        return g_speaker->notes;
    }

    // The notes played once every sound thread has ended (or after 10 s).
    std::vector<Note> notes_when_idle()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sound_thread_count() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(sound_thread_count(), 0);
        return notes();
    }
};

TEST_F(SoundTest, TuneFileNotesPlayInOrder)
{
    std::string longline = "1000 " + std::string(94, 'x') + "77 88\n"; // 99 characters, then more
    write_file(store / "tools" / "trumpet.txt",
               "440 500\n"
               "0 100\n"
               "\n"
               "880,120 ms\n"
               "  660\t\t75\r\n"
               "abc 100\n"
               "300\n" +
                   longline +
                   "-5 5\n"
                   "523 90");
    sound_play_tune();
    std::vector<Note> expected = {{440, 500}, {880, 120}, {660, 75}, {300, 0}, {1000, 0}, {523, 90}};
    EXPECT_EQ(notes(), expected);
}

TEST_F(SoundTest, BuiltInTuneWithoutTheFile)
{
    sound_play_tune();
    EXPECT_EQ(notes(), kBuiltIn);
    // A folder in the file's place cannot be read as a tune either.
    fs::create_directory(store / "tools" / "trumpet.txt");
    sound_play_tune();
    EXPECT_EQ(notes().size(), 2 * kBuiltIn.size());
}

TEST_F(SoundTest, MissingLibraryIsReportedOnceAndTheTuneStandsIn)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(sound_play_wav1("corvel.wav"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Sound: Could not load DLL [mciapi.dll]"), std::string::npos) << err;
    EXPECT_EQ(sound_play_wav1("corvel.wav"), 0);

    g_settings = {0, 1, "new.wav"};
    SoundSetAcctFn(acct_settings);
    SoundNewMail(acct);
    EXPECT_EQ(notes_when_idle(), kBuiltIn) << "the tune instead of the wave file";
    SoundNewMail(acct);
    EXPECT_EQ(notes_when_idle().size(), 2 * kBuiltIn.size());

    SoundClose(); // frees the library state: the next wave file tries again
    EXPECT_EQ(sound_play_wav1("corvel.wav"), 0);

    std::string log = log_text();
    EXPECT_EQ(count_of(log, "-F-sound_init: Could not load DLL [mciapi.dll]"), 2u) << log;
    EXPECT_EQ(count_of(log, "Error [Sound]: Could not load DLL [mciapi.dll]\nPlease verify that MMOS2 is in the "
                            "LIBPATH.\nSee the log file for more details."),
              2u)
        << log;
    EXPECT_EQ(log.find("sound_play_wav1:"), std::string::npos);
}

TEST_F(SoundTest, PlayFileNeverFallsBackToTheTune)
{
    // Threads that meet the missing library at the same time: one of them reports it.
    for (int i = 0; i < 8; i++)
        SoundPlayFile("test.wav");
    SoundPlayFile(nullptr);
    SoundPlayFile("");
    EXPECT_TRUE(notes_when_idle().empty());
    std::string log = log_text();
    EXPECT_EQ(count_of(log, "sound_init: Could not load DLL [mciapi.dll]"), 1u) << log;
    EXPECT_EQ(count_of(log, "Error [Sound]"), 1u) << log;
}

TEST_F(SoundTest, NewMailFollowsTheAccountSettings)
{
    SoundNewMail(acct); // no settings reader: SYSBEEP 1, WAV 0
    EXPECT_EQ(notes_when_idle(), kBuiltIn);

    SoundSetAcctFn(acct_settings);
    g_settings = {0, 0, "new.wav"};
    SoundNewMail(acct);
    SoundNewMail(nullptr);
    EXPECT_EQ(notes_when_idle().size(), kBuiltIn.size()) << "nothing to play";

    g_settings = {1, 1, "new.wav"};
    SoundNewMail(acct);
    EXPECT_EQ(notes_when_idle().size(), 3 * kBuiltIn.size()) << "the tune, then the tune for the wave file";
}

TEST_F(SoundTest, CloseEndsATunePromptly)
{
    write_file(store / "tools" / "trumpet.txt", "440 60000\n440 60000\n");
    {
        std::lock_guard<std::mutex> g(g_speaker->m);
        g_speaker->sleep = true;
    }
    SoundNewMail(acct);
    {
        std::unique_lock<std::mutex> lk(g_speaker->m);
        ASSERT_TRUE(g_speaker->cv.wait_for(lk, std::chrono::seconds(10), [] { return !g_speaker->notes.empty(); }));
    }
    auto t0 = std::chrono::steady_clock::now();
    SoundClose();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    std::lock_guard<std::mutex> g(g_speaker->m);
    EXPECT_EQ(g_speaker->notes.size(), 1u) << "the second note is not played";
    EXPECT_EQ(g_speaker->results, std::vector<APIRET>{ERROR_INTERRUPT});
}

// A wave file of 0.1 s of silence (8 kHz, 8 bits, mono).
std::string silent_wave()
{
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += (char)(v >> (8 * i));
        return s;
    };
    const uint32_t samples = 800;
    return "RIFF" + le(36 + samples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) +
           le(1, 2) + le(8, 2) + "data" + le(samples, 4) + std::string(samples, (char)0x80);
}

TEST_F(SoundTest, NewMailWaveIsPlayedThroughTheSoundDevice)
{
    // ALSA plays into a file: what the player wrote shows that it played the wave.
    fs::path sink = store / "played.raw";
    write_file(store / ".asoundrc",
               "pcm.!default { type file slave.pcm \"null\" file \"" + sink.string() + "\" format \"raw\" }\n");
    write_file(store / "tools" / "new.wav", silent_wave());
    g_settings = {0, 1, "new.wav"};
    SoundSetAcctFn(acct_settings);
    SoundNewMail(acct);
    EXPECT_TRUE(notes_when_idle().empty()) << "played: no tune in its place";
    ASSERT_TRUE(fs::exists(sink));
    EXPECT_GE(fs::file_size(sink), 800u);

    // A file the player cannot play (there is none): logged, and the tune stands in.
    g_settings = {0, 1, "missing.wav"};
    SoundNewMail(acct);
    EXPECT_EQ(notes_when_idle(), kBuiltIn);
    std::string log = log_text();
    EXPECT_EQ(count_of(log, "sound_play_wav1: rc [1]. Could not play [missing.wav]"), 1u)
        << log;
    EXPECT_EQ(log.find("sound_init"), std::string::npos) << log;
}

TEST_F(SoundTest, WaveFilesAreLookedForInTheToolFolders)
{
    for (const char* d : {"user_tools", "exe", "user_tools/dir.wav"})
        fs::create_directories(store / d);
    for (const char* f : {"user_tools/a.wav", "tools/a.wav", "tools/b.wav", "exe/a.wav", "exe/c.wav", "tools/dir.wav"})
        write_file(store / f, "RIFF");
    FileDirSetKindDir(FDK_USER, (store / "user_tools").c_str());
    FileDirSetKindDir(FDK_EXE, (store / "exe").c_str());
    char buf[512];
    EXPECT_EQ(std::string(sound_find_file("a.wav", buf, sizeof buf)), (store / "user_tools").string() + "\\a.wav");
    EXPECT_EQ(std::string(sound_find_file("b.wav", buf, sizeof buf)), (store / "tools").string() + "\\b.wav");
    EXPECT_EQ(std::string(sound_find_file("c.wav", buf, sizeof buf)), (store / "exe").string() + "\\c.wav");
    EXPECT_EQ(std::string(sound_find_file("dir.wav", buf, sizeof buf)), (store / "tools").string() + "\\dir.wav")
        << "a folder is not a wave file";
    EXPECT_STREQ(sound_find_file("missing.wav", buf, sizeof buf), "missing.wav");
    std::string absolute = (store / "exe" / "a.wav").string();
    EXPECT_EQ(std::string(sound_find_file(absolute.c_str(), buf, sizeof buf)), absolute);
    char small[6];
    EXPECT_STREQ(sound_find_file("missing.wav", small, sizeof small), "missi");
}

} // namespace
