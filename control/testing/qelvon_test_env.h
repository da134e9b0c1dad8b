// Each control test runs with its own XDG folders and, for the whole
// program, an offscreen QApplication.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "control/object/qelvon_app.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

class QelvonTest : public ::testing::Test {
protected:
    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv data{"XDG_DATA_HOME", dir.file("data")};
    ScopedEnv tmp{"TMPDIR", dir.file("tmp")};
    void SetUp() override { qelvon_set_host_path(u"/usr/bin/lumbrel-test-host"); }
    void TearDown() override {
        if (qelvon_app().started()) qelvon_app().ExitInstance();
        qelvon_set_host_path(u"");
    }
};

class QelvonGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "control_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
