// Shared by the control's print tests: a print server of the suite's own
// (a private cupsd with raw queues on a byte listener or on a device URI)
// and a control opened on a file, with the scripted UI seam.
#pragma once

#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "control/object/qelvon_ctrl.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/ui/ui_message.h"
#include "tests/support/private_cupsd.h"

// One queue: its device is the listener when `device` is null; with a make
// and model the queue gets a small PPD naming it (the job is still sent raw),
// which with `raw_only` takes raw streams only; a queue that `rejects` does
// not accept jobs.
struct PrintQueue {
    const char* name;
    const char* device = nullptr;
    const char* make_and_model = nullptr;
    bool raw_only = false;
    bool rejects = false;
};

class PrintServer {
public:
    explicit PrintServer(std::initializer_list<PrintQueue> queues);
    PrivateCupsd cupsd;
    ByteListener listener;
    bool ok = false;
    // Runs `print` and answers the bytes of the one job it delivered to the
    // listener; empty when none arrived in time.
    std::string next_job(const std::function<void()>& print);
    // Waits until every job the server was given for the listener's queues
    // has reached the listener; false when one did not in time. A test that
    // ends so leaves no job that arrives while the next one counts its own.
    bool all_jobs_arrived();

private:
    std::string listener_queues_;  // comma-separated
};

class QelvonPrintFixture : public QelvonTest {
protected:
    // For a suite's SetUpTestSuite: the server with these queues.
    static void start_server(std::initializer_list<PrintQueue> queues);
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // A new control in a 200 x 150 window, with `path` loaded.
    void open(const std::string& path);
    // False when the server could not start (skip with its reason); a
    // server that started without its queues is a failure.
    bool server_ready();
    static PrintServer* server_;
    ui_scripted_backend ui;
    com_ptr<CQelvonCtrl> c;
    std::unique_ptr<QWidget> top;
};
