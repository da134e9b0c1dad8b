// Runs small clear-text fixtures through the element reader and the element
// manager inside an open picture body on the recording device, and builds the
// attribute records the next primitive would hand to the device.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/manager_fixture.h"

namespace element_runner {

inline std::string g_text;
inline std::size_t g_pos = 0;
inline void read_text(const unsigned char** chunk, long* length) {
    if (g_pos >= g_text.size()) {
        *chunk = nullptr;
        *length = 0;
        return;
    }
    *chunk = reinterpret_cast<const unsigned char*>(g_text.data());
    *length = static_cast<long>(g_text.size());
    g_pos = g_text.size();
}

inline dara_point g_points[2] = {{0, 0}, {10, 10}};

// The device's trace line of one drawing slot called with these attributes.
inline std::string draw(int slot, void* attributes) {
    dara_primitive p = {};
    p.count = 2;
    p.points = g_points;
    rec_reset();
    dara_call_slot(slot, attributes, &p);
    return rec_trace().empty() ? "" : rec_trace().back();
}

}  // namespace element_runner

class ElementTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        before_open();
        inst_ = new Instance(device_name());
        ASSERT_EQ(inst_->begin_metafile(), 0);
        ASSERT_EQ(inst_->begin_body(), 0);
        st = inst_->global.state;
        a = inst_->global.attrs;
        rec_reset();
    }
    void TearDown() override {
        delete inst_;
        after_close();
        ManagerTest::TearDown();
    }
    // The device the metafile is opened on, and hooks around the instance.
    virtual const char* device_name() { return "REC"; }
    virtual void before_open() {}
    virtual void after_close() {}

    // Runs clear-text elements ("LINEWIDTH 2; LINECOLR 3;") through the
    // manager; the statuses, one per element.
    std::vector<int> run(const std::string& elements) {
        element_runner::g_text = "BEGMF 'fixture'; " + elements;
        element_runner::g_pos = 0;
        get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
        dara_reader_reset();
        dara_source_state source = {&element_runner::read_text, nullptr, 0, 0};
        std::vector<int> statuses;
        int cls, id;
        long length;
        dara_item* item;
        bool first = true;
        while (get_cgm_item(&source, &cls, &id, &length, &item) == 0) {
            if (first) {  // the metafile is open already
                first = false;
                continue;
            }
            statuses.push_back(dara_man(&inst_->ctrl, cls, id, static_cast<int>(length), item));
        }
        get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
        return statuses;
    }
    // The status of the last element of a clear-text fixture.
    int last(const std::string& elements) {
        std::vector<int> s = run(elements);
        return s.empty() ? -9999 : s.back();
    }
    // One binary element.
    int send(int cls, int id, const CgmParams& p) { return inst_->send(cls, id, p); }

    std::string line() {
        dara_line_attr r;
        dara_attr_line(&r);
        return element_runner::draw(DARA_SLOT_POLYLINE, &r);
    }
    std::string marker() {
        dara_marker_attr r;
        dara_attr_marker(&r);
        return element_runner::draw(DARA_SLOT_POLYMARKER, &r);
    }
    std::string fill() {
        dara_fill_attr r;
        dara_attr_fill(&r);
        std::string out = element_runner::draw(DARA_SLOT_FILL_AREA, &r);
        DARA_FREE(r.pattern_colours);
        return out;
    }
    std::string text() {
        dara_text_attr r;
        dara_attr_text(&r);
        return element_runner::draw(DARA_SLOT_TEXT, &r);
    }
    std::string symbol() {
        dara_symbol_attr r;
        dara_attr_symbol(&r);
        return element_runner::draw(DARA_SLOT_POLYSYMBOL, &r);
    }
    // The record of a kind: 'l' line, 'm' marker, 'f' fill, 't' text, 's' symbol.
    std::string record(char kind) {
        switch (kind) {
            case 'l':
                return line();
            case 'm':
                return marker();
            case 'f':
                return fill();
            case 't':
                return text();
            case 's':
                return symbol();
            default:
                return "";
        }
    }

    Instance* inst_ = nullptr;
    cgmState* st = nullptr;
    dara_attr_state* a = nullptr;
};
