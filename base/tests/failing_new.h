// Makes every operator new of the test program throw std::bad_alloc while a
// FailingNew lives (the C runtime's malloc keeps working).
#pragma once

void set_new_fails(bool fail);

class FailingNew {
public:
    FailingNew() { set_new_fails(true); }
    ~FailingNew() { set_new_fails(false); }
    FailingNew(const FailingNew&) = delete;
    FailingNew& operator=(const FailingNew&) = delete;
};
