// The check that window fixtures run at teardown, as a model tester runs after each change: the
// window tree is consistent (every parent lists its children once and they name it back, owners
// form no ring and a top-level window's owner is live, no window is left half destroyed or on a
// dead queue), the focus,
// active window and capture are on live windows (only the active one marked so), every
// container's record lists, order tree, counts and emphasis agree, and no window made during the
// test outlives it.
//
//   WindowTreeGuard tree;
//   SetUp:    tree.start();
//   TearDown: tree.expect_consistent("end of test"); ...queue gone...; tree.expect_no_leaks();
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/pm.h"

namespace pmtest {

// What is wrong with the window tree now; empty when it is consistent. Other threads should be
// quiet meanwhile. (pm_test_support.cpp)
std::vector<std::string> window_tree_problems();
// Every live window.
std::vector<HWND> live_windows();
// "window 0x10005 (class #1, id 42)".
std::string window_label(HWND h);

// Runs the check at a fixture's set-up and teardown.
class WindowTreeGuard
{
public:
    // At set-up: the windows alive now are not the test's.
    void start()
    {
        std::vector<HWND> all = live_windows();
        before_ = std::set<HWND>(all.begin(), all.end());
    }
    void expect_consistent(const char* when)
    {
        for (const std::string& p : window_tree_problems())
            ADD_FAILURE() << "window tree at " << when << ": " << p;
    }
    // Once the test's queues are gone: no window made since start() is alive. Windows of
    // threads the test left running (a dialog thread of its own) get a few seconds to go.
    void expect_no_leaks()
    {
        std::vector<HWND> left;
        for (int waited = 0;; waited += 5)
        {
            left.clear();
            for (HWND h : live_windows())
                if (!before_.count(h))
                    left.push_back(h);
            if (left.empty() || waited >= 5000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        expect_consistent("the end of the fixture");
        for (HWND h : left)
            ADD_FAILURE() << "window tree: " << window_label(h) << " outlived the test";
    }

private:
    std::set<HWND> before_;
};

} // namespace pmtest
