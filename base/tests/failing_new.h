// Makes every operator new of the test program throw std::bad_alloc while a
// FailingNew lives, or one of them after a count (the C runtime's malloc keeps working).
#pragma once

void set_new_fails(bool fail);
// Lets `allocations` more operator new calls succeed and makes the one after them fail, once;
// below 0, no allocation is counted. Returns what was left of the count it replaces (below 0
// when that count's allocation failed, or there was none).
long set_new_fails_after(long allocations);

class FailingNew {
public:
    FailingNew() { set_new_fails(true); }
    ~FailingNew() { set_new_fails(false); }
    FailingNew(const FailingNew&) = delete;
    FailingNew& operator=(const FailingNew&) = delete;
};
