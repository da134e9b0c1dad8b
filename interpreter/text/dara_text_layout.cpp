// Text layout helpers: the alignment table, measuring a piece through the
// device, the combined box of the pending pieces, the anchor of a multi-piece
// text and the fitting of restricted text into its box.
#include <cmath>
#include <cstring>

#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/text/dara_text.h"

namespace {

// Rows: vertical alignment 0 normal .. 6 continuous; columns: horizontal
// alignment 0 normal .. 4 continuous.
constexpr int kAlign[7][5] = {
    {3, 3, 4, 5, -1},      // normal
    {12, 12, 13, 14, 14},  // top
    {9, 9, 10, 11, 11},    // cap
    {6, 6, 7, 8, 8},       // half
    {3, 3, 4, 5, 5},       // base
    {0, 0, 1, 2, 2},       // bottom
    {-1, 0, 1, 2, -1},     // continuous
};

// The horizontal and vertical alignment that "normal" stands for on a path.
int normal_h(int path) {
    // Text starts at the edge its path runs away from: left for 0, right for 1, centred across for
    // 2 and 3. An unknown path gives 0, the table's normal column.
    switch (path) {
        case 0:
            return 1;
        case 1:
            return 3;
        case 2:
        case 3:
            return 2;
        default:
            return 0;
    }
}
int normal_v(int path) {
    return path == 3 ? 1 : 4;
}

dara_text_pt pt(const float p[2]) {
    return {p[0], p[1]};
}

}  // namespace

int dara_text_align_entry(int h, int v) {
    if (h < 0 || h > 4 || v < 0 || v > 6) return -1;
    return kAlign[v][h];
}

int dara_text_piece_anchor(int path, int h, int v) {
    if (h < 0 || h > 4) h = 0;
    if (v < 0 || v > 6) v = 0;
    const int k = kAlign[v][h];
    if (k >= 0) return k;
    // Three cells hold -1: v 0 with h 4, and v 6 with h 0 or 4. On path 1 the fallback is
    // kAlign[4][3], point 5, the right end of the base line.
    return kAlign[normal_v(path)][normal_h(path)];
}

int dara_current_restricted_type() {
    // Without an attribute state the -1 falls outside 1 to 8 and so selects the default too.
    const int t = dara_cur_attr ? dara_cur_attr->restricted_text_type : -1;
    return t >= 1 && t <= 8 ? t : dara_default_restricted_text_type;
}

int dara_text_measure(dara_text_attr* attr, float (*measured)[2], dara_text_record* rec) {
    // Cleared before the call so that a box from an earlier measurement is not taken for the
    // answer of a device that leaves none.
    rec->extent_box = nullptr;
    dara_call_slot(DARA_SLOT_TEXT_EXTENT, attr, rec);
    // measured is a pointer here, so the array type is spelled out; sizeof measured would clear
    // only a pointer's worth of bytes.
    std::memset(measured, 0, sizeof(float[16][2]));
    const float(*box)[2] = rec->extent_box;
    if (!box) return 0;
    const cgmState* st = dara_cur_state;
    for (int k = 0; k < 16; k++) {
        double x = box[k][0], y = box[k][1];
        if (st) {
            const double* inv = st->inverse;
            // The translation terms inv[2] and inv[5] stay out because these points are offsets
            // from the start point; draw_on_path adds them for absolute positions.
            const double vx = inv[0] * x + inv[1] * y;
            const double vy = inv[3] * x + inv[4] * y;
            x = vx;
            y = vy;
        }
        measured[k][0] = static_cast<float>(x);
        measured[k][1] = static_cast<float>(y);
    }
    return 0;
}

int dara_text_box(dara_text_pt box[15], const dara_text_piece* first) {
    for (int k = 0; k < 15; k++) box[k] = {0, 0};
    if (!first) return 0;
    const int path = first->attr.path;
    dara_text_pt w = {0, 0};
    dara_text_pt prof[4] = {};  // base, half, cap and top on the left edge
    // Extents along the path add up as vectors; across it one piece decides. Unrotated pieces 30
    // and 20 wide, 10 and 12 high, give a width of 50 and a height of 12.
    if (path != 2 && path != 3) {
        for (const dara_text_piece* p = first; p; p = p->next) {
            const float(*m)[2] = p->rec.measured;
            w.x += m[2][0];
            w.y += m[2][1];
            // Both components must reach the profile kept so far, so a piece larger in only one is
            // passed over. On a tie the later piece wins.
            if (std::fabs(m[12][0] - m[0][0]) >= std::fabs(prof[3].x) &&
                std::fabs(m[12][1] - m[0][1]) >= std::fabs(prof[3].y)) {
                for (int r = 0; r < 4; r++) prof[r] = pt(m[3 * (r + 1)]);
            }
        }
    } else {
        // Base, half and cap rows come from the first piece alone; only the top row grows with the
        // stack.
        for (int r = 0; r < 3; r++) prof[r] = pt(first->rec.measured[3 * (r + 1)]);
        for (const dara_text_piece* p = first; p; p = p->next) {
            const float(*m)[2] = p->rec.measured;
            prof[3].x += m[12][0];
            prof[3].y += m[12][1];
            if (std::fabs(m[2][0] - m[0][0]) >= std::fabs(w.x) &&
                std::fabs(m[2][1] - m[0][1]) >= std::fabs(w.y))
                w = pt(m[2]);
        }
    }
    for (int r = 0; r < 5; r++) {
        const dara_text_pt left = r == 0 ? dara_text_pt{0, 0} : prof[r - 1];
        box[3 * r] = left;
        box[3 * r + 1] = {left.x + w.x / 2, left.y + w.y / 2};
        box[3 * r + 2] = {left.x + w.x, left.y + w.y};
    }

    int h = first->attr.halign, v = first->attr.valign;
    if (h < 0 || h > 4) h = 0;
    if (v < 0 || v > 6) v = 0;
    if (h == 0) h = normal_h(path);
    if (v == 0) v = normal_v(path);
    int k = kAlign[v][h];
    if (k < 0) k = kAlign[v][1];  // continuous vertical with no horizontal rule: the left edge
    // A continuous alignment takes a fraction of the box instead of a table point: width 40 and
    // cont_halign 0.25 give ax = 10, so a text point at x = 100 puts the left edge at 90.
    const double ax =
        h == 4 ? box[0].x + (box[2].x - box[0].x) * static_cast<double>(first->attr.cont_halign) : box[k].x;
    const double ay =
        v == 6 ? box[0].y + (box[12].y - box[0].y) * static_cast<double>(first->attr.cont_valign) : box[k].y;
    const double dx = first->rec.x - ax, dy = first->rec.y - ay;
    for (int i = 0; i < 15; i++) {
        box[i].x += dx;
        box[i].y += dy;
    }
    return 0;
}

// Call this after dara_text_box, which reads the alignment overwritten here. The anchor lies on
// the edge where the path starts, because draw_pieces steps from there piece by piece; half line
// or centre across the path is kept, and *index equals the table entry of the new alignment.
int dara_text_anchor(dara_text_piece* first, int* index) {
    dara_text_attr& a = first->attr;
    switch (a.path) {
        case 1:
            a.halign = 3;
            if (a.valign == 3) {
                *index = 8;
            } else {
                *index = 5;
                a.valign = 4;
            }
            break;
        case 2:
            a.valign = 5;
            if (a.halign == 2) {
                *index = 1;
            } else {
                *index = 0;
                a.halign = 1;
            }
            break;
        case 3:
            a.valign = 1;
            if (a.halign == 2) {
                *index = 13;
            } else {
                *index = 12;
                a.halign = 1;
            }
            break;
        default:
            a.halign = 1;
            if (a.valign == 3) {
                *index = 6;
            } else {
                *index = 3;
                a.valign = 4;
            }
            break;
    }
    return 0;
}

int dara_restricted_fit(double wr, double hr, const dara_text_pt box[15], dara_text_piece* first) {
    const int t = dara_current_restricted_type();
    const double wb = std::hypot(box[2].x - box[0].x, box[2].y - box[0].y);
    // Types 2, 4 and 7 fit the height from base line to cap line, the others that from bottom to
    // top line.
    const double hb = (t == 2 || t == 4 || t == 7) ? std::hypot(box[9].x - box[3].x, box[9].y - box[3].y)
                                                   : std::hypot(box[12].x - box[0].x, box[12].y - box[0].y);
    // An extent of zero gives factor 0 instead of a division by zero.
    double sx = wb != 0 ? wr / wb : 0;
    double sy = hb != 0 ? hr / hb : 0;
    if (t == 2 || t == 3 || t == 6 || t == 7) {
        // both factors stay
    } else if (t == 4 || t == 5) {
        // Only the height is scaled for these types, so a tighter width limits it: sx 0.5 and sy
        // 0.8 give sy 0.5.
        if (sx < 1 && sx <= sy) sy = sx;
    } else {
        sy = sx < sy ? sx : sy;
        sx = 1;
    }
    if (t == 1) {
        // Type 1 may shrink text but not enlarge it: factors 3 and 2 give sy = 2, which is cut
        // back to 1.
        if (sy > 1) {
            sx /= sy;
            sy = 1;
        }
        if (sx > 1) {
            sy /= sx;
            sx = 1;
        }
    }
    for (dara_text_piece* p = first; p; p = p->next) {
        dara_text_attr& a = p->attr;
        if (t == 2 || t == 3 || t == 7) {
            a.height = static_cast<float>(a.height * sy);
            // Character width follows height times expansion, so the height factor is divided out
            // again: sx 0.5 and sy 2 double the height and quarter the expansion, leaving half the
            // width.
            a.expansion = static_cast<float>(sy != 0 ? a.expansion * sx / sy : a.expansion * sx);
        } else if (t == 6) {
            // Type 6 keeps the character size and changes only the spacing, by the factor that
            // lies along the path.
            a.spacing = static_cast<float>(a.spacing * (a.path == 0 || a.path == 1 ? sx : sy));
        } else {
            a.height = static_cast<float>(a.height * sy);
        }
        // The caller rebuilds the combined box and steps from piece to piece by these
        // measurements, so they must match the new attributes.
        dara_text_measure(&p->attr, p->rec.measured, &p->rec);
    }
    return 0;
}
