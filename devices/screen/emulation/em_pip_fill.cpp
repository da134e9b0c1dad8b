// The variable-area fills of a trace: the lobes of the amplitude curve beyond
// the fill's base, filled with a constant colour, a colour per sample or a
// pattern through the fill_area slot; and the resolution of trace colours.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"

void em_pip_resolve_color_list(int* values, int count, int mode) {
    if (!values) return;
    for (int i = 0; i < count; i++)
        values[i] = static_cast<int>(dara_attr_color(values[i], static_cast<std::uint32_t>(values[i]),
                                                     mode == 0 ? 0 : 1, DARA_COLOUR_FOREGROUND));
}

void em_pip_resolve_colors(int* values, int count) {
    if (!values) return;
    for (int i = 0; i < count; i++)
        if (values[i] != -1) em_pip_resolve_color_list(values + i, 1, 0);
}

std::uint32_t em_pip_index_colour(int index, const em_pip_state* s) {
    if (s && s->colour_table && s->colour_table_count > 0) {
        const int e = index >= 0 && index < s->colour_table_count ? index : 0;
        const int* rgb = s->colour_table[e];
        const std::uint32_t direct = (static_cast<std::uint32_t>(rgb[0] & 0xFF) << 24) |
                                     (static_cast<std::uint32_t>(rgb[1] & 0xFF) << 16) |
                                     (static_cast<std::uint32_t>(rgb[2] & 0xFF) << 8);
        return dara_attr_color(0, direct, 1, DARA_COLOUR_FOREGROUND);
    }
    return dara_attr_color(index, 0, 0, DARA_COLOUR_FOREGROUND);
}

std::uint32_t em_pip_state_colour(const dara_color& c, const em_pip_state* s) {
    if (c.mode == 0 && c.index != -1) return em_pip_index_colour(c.index, s);
    return c.packed;
}

namespace {

constexpr int kBatch = 2000;

// A point of the polygon under construction: amplitude at a sample position.
struct Vertex {
    double pos;
    double amp;
};

// One side's fill of one trace. The negative side is built as the positive
// side of the mirrored curve: amplitudes, base and far bound negated.
class Lobes {
public:
    Lobes(void* device, em_pip_trace_rec* t, em_pip_state* s, int sign)
        : device_(device), t_(t), s_(s), sign_(sign) {}

    void run(int first, int end) {
        const double m = t_->m;
        const double base = sign_ > 0 ? s_->positive_fill_lower * m : s_->negative_fill_upper * m;
        const double top = sign_ > 0 ? s_->positive_fill_upper * m : s_->negative_fill_lower * m;
        base_ = sign_ * base;
        top_ = sign_ * top;
        // Baseline snap: the base edge of the lobes lies on a device unit.
        const double bx = t_->origin_x + base * t_->amplitude_step_x;
        const double by = t_->origin_y + base * t_->amplitude_step_y;
        if (t_->amplitude_step_x != 0)
            snap_x_ = em_pip_round(bx) - bx;
        else
            snap_y_ = em_pip_round(by) - by;
        poly_.reserve(kBatch + 4);

        double prev = 0;
        int prev_class = 0;
        for (int i = first; i < end; i++) {
            const double c = sign_ * static_cast<double>(t_->samples[i]);
            const int k = klass(c);
            const bool had = !poly_.empty();
            bool complete = false;
            if (i == first) {
                if (k == 1) add(i, base_), add(i, c);
                if (k == 2) add(i, base_), add(i, top_);
            } else {
                const double p = prev;
                auto cross = [&](double level) {
                    return c == p ? static_cast<double>(i) : i - (c - level) / (c - p);
                };
                switch (prev_class * 3 + k) {
                    case 0:
                        poly_.clear();
                        break;
                    case 1:
                        poly_.clear(), add(cross(base_), base_), add(i, c);
                        break;
                    case 2:
                        poly_.clear(), add(cross(base_), base_), add(cross(top_), top_);
                        break;
                    case 3:
                        add(cross(base_), base_), complete = true;
                        break;
                    case 4:
                        add(i, c);
                        break;
                    case 5:
                        add(cross(top_), top_), add(i, top_);
                        break;
                    case 6:
                        add(cross(top_), top_), add(cross(base_), base_), complete = true;
                        break;
                    case 7:
                        add(cross(top_), top_), add(i, c);
                        break;
                    case 8:
                        add(i, top_);
                        break;
                    default:
                        break;
                }
            }
            const int colour_now = colour(i);
            const int colour_before = i > first ? colour(i - 1) : colour_now;
            const int drawn_in = had ? colour_before : colour_now;
            if (complete) {
                draw_at(i - 0.5, drawn_in, colour_now, true);
                poly_.clear();
            } else if (!poly_.empty() &&
                       (static_cast<int>(poly_.size()) >= kBatch || (had && colour_now != colour_before))) {
                draw_at(i - 0.5, drawn_in, colour_now, false);
            }
            prev = c;
            prev_class = k;
        }
        // A lobe still open at the end is closed down to the base below its last point.
        if (prev_class != 0 && poly_.size() > 1) {
            add(poly_.back().pos, base_);
            if (poly_.size() > 2) fill(poly_, colour(end - 1));
        }
        poly_.clear();
    }

private:
    int klass(double a) const {
        if (a <= base_) return 0;
        if (a <= top_) return 1;
        return 2;
    }
    void add(double pos, double amp) { poly_.push_back({pos, amp}); }

    // The colour value of sample i: in fill style 1 the trace's colour index
    // (0 beyond its colours, -1 no fill), else 0 for the constant colour.
    int colour(int i) const {
        if (s_->fill_style != 1) return 0;
        return i >= 0 && i < t_->fill_colour_count && t_->fill_colours ? t_->fill_colours[i] : 0;
    }
    // The packed colour a colour value is drawn in.
    std::uint32_t packed(int value) const {
        if (s_->fill_style == 1) {
            int v = value;
            em_pip_resolve_color_list(&v, 1, 0);
            return static_cast<std::uint32_t>(v);
        }
        return em_pip_state_colour(sign_ > 0 ? s_->positive_fill_colour : s_->negative_fill_colour, s_);
    }

    // Draws the polygon gathered by sample i. With half-sample colour
    // boundaries it is cut at `half` (i - 0.5): the part before in colour
    // `before`, the rest in `after` (drawn at once when the lobe is complete,
    // else continued). Without them a continued polygon is closed down to the
    // base below its last point and goes on from there.
    void draw_at(double half, int before, int after, bool complete) {
        if (s_->half_sample_boundaries == 1) {
            std::size_t j = poly_.size();
            while (j > 0 && poly_[j - 1].pos > half) j--;
            if (j > 0 && j < poly_.size()) {
                const Vertex& a = poly_[j - 1];
                const Vertex& b = poly_[j];
                const double amp =
                    b.pos == a.pos ? b.amp : a.amp + (b.amp - a.amp) * (half - a.pos) / (b.pos - a.pos);
                std::vector<Vertex> head(poly_.begin(), poly_.begin() + static_cast<long>(j));
                head.push_back({half, amp});
                head.push_back({half, base_});
                std::vector<Vertex> rest{{half, base_}, {half, amp}};
                rest.insert(rest.end(), poly_.begin() + static_cast<long>(j), poly_.end());
                fill(head, before);
                if (complete) {
                    fill(rest, after);
                    poly_.clear();
                } else {
                    poly_ = std::move(rest);
                }
                return;
            }
        }
        if (complete) {
            fill(poly_, before);
            return;
        }
        const Vertex last = poly_.back();
        poly_.push_back({last.pos, base_});
        fill(poly_, before);
        poly_.clear();
        poly_.push_back({last.pos, base_});
        poly_.push_back(last);
    }

    void fill(const std::vector<Vertex>& v, int colour) {
        if (v.size() < 3 || (s_->fill_style == 1 && colour == -1)) return;
        if (!dara_cur_slots || !dara_cur_slots[DARA_SLOT_FILL_AREA]) return;
        points_.clear();
        for (const Vertex& p : v) {
            const double amp = sign_ * p.amp;
            points_.push_back({em_pip_round(t_->origin_x + p.pos * t_->sample_step_x +
                                            amp * t_->amplitude_step_x + snap_x_),
                               em_pip_round(t_->origin_y + p.pos * t_->sample_step_y +
                                            amp * t_->amplitude_step_y + snap_y_)});
        }
        points_.push_back(points_.front());
        s_->fill.fill_colour = packed(colour);
        dara_primitive rec{};
        rec.count = static_cast<int>(points_.size());
        rec.points = points_.data();
        dara_cur_slots[DARA_SLOT_FILL_AREA](device_, &s_->fill, &rec);
    }

    void* device_;
    em_pip_trace_rec* t_;
    em_pip_state* s_;
    int sign_;
    double base_ = 0, top_ = 0;
    double snap_x_ = 0, snap_y_ = 0;
    std::vector<Vertex> poly_;
    std::vector<dara_point> points_;
};

// Edges off; solid, or the pattern of `pattern` (the pattern table's entry,
// else one cell of colour index 1) in fill style 2.
void set_up_fill(em_pip_state* s, int pattern) {
    dara_fill_attr& f = s->fill;
    f.edge_visible = 0;
    DARA_FREE(f.pattern_colours);
    f.pattern_colours = nullptr;
    f.pattern_changed = nullptr;
    f.pattern_width = f.pattern_height = 0;
    if (s->fill_style != 2) {
        f.interior_style = 1;
        return;
    }
    const cgmState* st = dara_cur_state;
    const int position = dara_cur_state ? dara_pattern_position(pattern) : -1;
    const dara_pattern* p = nullptr;
    if (st && st->pattern_indices && st->patterns && position >= 0 && position < st->pattern_table_size &&
        st->pattern_indices[position] >= 0 && st->patterns[position].colours &&
        st->patterns[position].width > 0 && st->patterns[position].height > 0)
        p = &st->patterns[position];
    std::int64_t cells = p ? static_cast<std::int64_t>(p->width) * p->height : 1;
    f.pattern_colours =
        static_cast<std::uint32_t*>(Dara_aloc("em_pip_va", 0, static_cast<std::size_t>(cells) * 4));
    if (!f.pattern_colours) {
        f.interior_style = 1;  // without a copy of its own the record falls back to a solid fill
        return;
    }
    if (p) {
        std::memcpy(f.pattern_colours, p->colours, static_cast<std::size_t>(cells) * 4);
        f.pattern_width = p->width;
        f.pattern_height = p->height;
        f.pattern_changed = &st->patterns[position].changed;
        f.hatch_or_pattern = pattern;
    } else {
        f.pattern_colours[0] = dara_attr_color(1, 0, 0, DARA_COLOUR_FOREGROUND);
        f.pattern_width = f.pattern_height = 1;
        f.hatch_or_pattern = 0;
    }
    f.interior_style = 2;
    if (dara_cur_attr) {
        double w, h;
        dara_vdc_vector(dara_cur_attr->pattern_size[0], dara_cur_attr->pattern_size[1], &w, &h);
        f.pattern_size_w = static_cast<float>(std::fabs(w));
        f.pattern_size_h = static_cast<float>(std::fabs(h));
        double rx, ry;
        dara_vdc_to_device(dara_cur_attr->fill_reference[0], dara_cur_attr->fill_reference[1], &rx, &ry);
        f.ref_x = em_pip_trunc(rx);
        f.ref_y = em_pip_trunc(ry);
    }
}

int va_side(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end, int sign) {
    if (!t || !s || !t->samples || t->sample_count < 1) return 0;
    if ((sign > 0 ? s->positive_fill_position : s->negative_fill_position) == 0) return 0;
    if (s->fill_style == 1 && (!t->fill_colours || t->fill_colour_count < 1)) return 0;
    if (first < 0) first = 0;
    if (end > t->sample_count) end = t->sample_count;
    if (first >= end) return 0;
    set_up_fill(s, sign > 0 ? s->positive_fill_pattern : s->negative_fill_pattern);
    const bool mirror = sign < 0 && s->negative_fill_mirror == 1;
    if (mirror) t->amplitude_step_x = -t->amplitude_step_x, t->amplitude_step_y = -t->amplitude_step_y;
    Lobes(device, t, s, sign).run(first, end);
    if (mirror) t->amplitude_step_x = -t->amplitude_step_x, t->amplitude_step_y = -t->amplitude_step_y;
    // The pattern copy serves this fill only.
    DARA_FREE(s->fill.pattern_colours);
    s->fill.pattern_colours = nullptr;
    s->fill.pattern_changed = nullptr;
    return 0;
}

}  // namespace

int em_pip_va_positive(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end) {
    return va_side(device, t, s, first, end, 1);
}

int em_pip_va_negative(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end) {
    return va_side(device, t, s, first, end, -1);
}
