/*
 * Gives print tests a private print server per suite and a control per test. The suite's setup
 * stores the server in a static pointer, and its tests share it until the suite's teardown deletes
 * it. A test opens a file, prints inside next_job and gets back the bytes that reached the
 * listener.
 */
#include "control/print/tests/print_server_fixture.h"

#include <filesystem>

#include "base/dara_cvt.h"

PrintServer::PrintServer(std::initializer_list<PrintQueue> queues) {
    if (!cupsd.ok()) return;
    ok = true;
    for (const PrintQueue& q : queues) {
        // After one failed step ok stays false, and the && skips the cupsd calls for the queues
        // that follow.
        ok = ok && cupsd.add_queue(q.name, q.device ? q.device : listener.uri(),
                                   q.make_and_model ? q.make_and_model : "", {}, q.raw_only);
        if (q.rejects) ok = ok && cupsd.reject(q.name);
        // Queues a, b with its own device, and c give "a,c": b's jobs never count towards the
        // listener.
        if (!q.device) listener_queues_ += (listener_queues_.empty() ? "" : ",") + std::string(q.name);
    }
}

std::string PrintServer::next_job(const std::function<void()>& print) { return listener.next_job(print); }

bool PrintServer::all_jobs_arrived() {
    if (!ok || listener_queues_.empty()) return true;
    const int given = cupsd.job_count(listener_queues_);
    if (given < 0) return false;
    listener.wait_for_jobs(given);
    // The comparison decides, not the wait: a surplus job fails as a missing one does.
    return listener.jobs() == given;
}

PrintServer* QelvonPrintFixture::server_ = nullptr;

void QelvonPrintFixture::start_server(std::initializer_list<PrintQueue> queues) {
    delete server_;
    server_ = new PrintServer(queues);
}

void QelvonPrintFixture::TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
}

void QelvonPrintFixture::SetUp() {
    QelvonTest::SetUp();
    qelvon_module_start();
    ui_set_backend(&ui);
    // Qt's printer writes the document in the temporary folder first.
    std::filesystem::create_directories(dir.file("tmp"));
}

void QelvonPrintFixture::TearDown() {
    // The jobs of this test are all in before the next test counts its own.
    if (server_ && server_->ok) {
        EXPECT_TRUE(server_->all_jobs_arrived()) << "a job given to the print server did not reach its queue";
    }
    // The backend is a member of this fixture, so it is unhooked before it is destroyed.
    ui_set_backend(nullptr);
    // Dropped before the window whose pointer activate received.
    c.reset();
    top.reset();
    QelvonTest::TearDown();
}

void QelvonPrintFixture::open(const std::string& path) {
    c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
    c->init_new();
    top = std::make_unique<QWidget>();
    top->resize(200, 150);
    c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, 200, 150});
    std::u16string error;
    // A failed load leaves only open(); the calling test runs on unless it checks.
    ASSERT_EQ(c->LoadFile(cvt_to_utf16(path), &error), 0) << cvt_to_utf8(error);
}

bool QelvonPrintFixture::server_ready() {
    if (!server_ || !server_->cupsd.ok()) return false;
    EXPECT_TRUE(server_->ok) << "lpadmin failed; see " << server_->cupsd.root() << "/log";
    return server_->ok;
}
