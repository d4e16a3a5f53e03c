#pragma once

// For tests that mount a bench in this process: the mounts go into a mount
// namespace of the test's own, so that none reaches the machine's table.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

class PrivateMounts : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "needs root, or unshare -r";
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    }
};
