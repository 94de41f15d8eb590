// Shared by the dropbox and bounce tests: the boxes answered without a display, and a worker
// thread run while the test's thread keeps serving the windows it owns.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "move_fixture.h"
#include "platform/pm/pm_dlg.h"

struct CapturedBox
{
    std::string title, text;
};

inline std::mutex g_captured_mutex;
inline std::vector<CapturedBox> g_captured;

inline void capture_box(const char* title, const char* text)
{
    std::lock_guard<std::mutex> lk(g_captured_mutex);
    g_captured.push_back({title ? title : "", text ? text : ""});
}

class BoxCaptureTest : public MoveTest
{
protected:
    void SetUp() override
    {
        MoveTest::SetUp();
        // Relative folder paths lie in this mail store; temporary files in its "temp".
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        std::filesystem::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        PmSetHeadless(TRUE);
        PmSetBoxLogHook(capture_box);
        std::lock_guard<std::mutex> lk(g_captured_mutex);
        g_captured.clear();
    }
    void TearDown() override
    {
        PmTestClearAnswers();
        PmSetBoxLogHook(utils_box_log_hook);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        FileDirSetKindDir(FDK_MAILSTORE, nullptr);
        MoveTest::TearDown();
    }

    std::vector<CapturedBox> boxes(const std::string& title)
    {
        std::lock_guard<std::mutex> lk(g_captured_mutex);
        std::vector<CapturedBox> out;
        for (const CapturedBox& b : g_captured)
            if (b.title == title)
                out.push_back(b);
        return out;
    }

    // Whether a box (any title) said text.
    bool box_said(const std::string& text)
    {
        std::lock_guard<std::mutex> lk(g_captured_mutex);
        for (const CapturedBox& b : g_captured)
            if (b.text.find(text) != std::string::npos || b.title.find(text) != std::string::npos)
                return true;
        return false;
    }
};
