// The interpreter's front door: the open request and its defaults, opening and
// closing an instance, and the element loop of a run with its callbacks and
// its error reporting.
#include "interpreter/front/dara_front.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_run.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_man_usual.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/reader/dara_reader.h"

dara_page_keep dara_page = {};

namespace {

int (*g_abort)(int) = dara_no_abort;
bool g_hook_installed = false;

// ---- element error counters ----
std::uint16_t g_counts[16][128];
std::uint16_t g_count_other;  // classes and ids outside the table

// ---- encoding descriptor ----
void opening_ds(int scaling_mode) {
    dara_reset_ds();
    dara_ds.scaling_mode = scaling_mode;
}

char* dup8(const char* text) {
    return text ? DARA_STRDUP(text) : nullptr;
}

void free_ctrl(DARaCtrl* c) {
    // The reader's colour remap may still point at this instance's table:
    // a later instance would read it after it is freed.
    const dara_remap_entry* in_use = nullptr;
    dara_get_color_remap(&in_use, nullptr);
    if (c->remap_table && in_use == c->remap_table) dara_set_color_remap(nullptr, 0);
    DARA_FREE(c->remap_table);
    DARA_FREE(c->global);
    DARA_FREE(c->callbacks);
    DARA_FREE(c->model);
    DARA_FREE(c->line_pattern_file);
    DARA_FREE(c->stamp_text);
    DARA_FREE(c->working_dir);
    DARA_FREE(c->font_path);
    DARA_FREE(c->device_name);
    DARA_FREE(c);
}

void release_reader(DARaCtrl* ctrl) {
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    dara_reader_reset();
    if (ctrl) {
        ctrl->source.chunk = nullptr;
        ctrl->source.length = 0;
        ctrl->source.position = 0;
    }
}

void* device_handle() {
    return dara_cur_state ? dara_cur_state->device_handle : nullptr;
}

bool device_open(const DARaCtrl* ctrl) {
    return ctrl->global && ctrl->global->device_open;
}

// Decodes four VDC values (x1, y1, x2, y2) from a copy of the record.
bool decode_box(dara_item* item, double out[4]) {
    if (!item) return false;
    dara_item copy = *item;
    dara_item* p = &copy;
    double v[4];
    if (!dara_d_vdc(&p, v, 4, dara_ds)) return false;
    std::memcpy(out, v, sizeof v);
    return true;
}

// SCALING MODE: the mode and, for metric scaling, the factor (decoded as the
// picture descriptor handler decodes it). A factor of 0 means abstract.
void decode_scaling(dara_item* item, int* mode, double* factor) {
    if (!item) return;
    dara_item copy = *item;
    dara_item* p = &copy;
    if (!dara_d_scaling(&p, mode, factor)) return;
    dara_ds.scaling_mode = *mode;
    dara_ds.scale_factor = *factor;
}

// A wide copy of the next string parameter; null when there is none.
// With `coding` the decoding keeps the coding it decides there (the metafile
// name decides the string coding of the whole metafile); without it a copy of
// the current string coding is used.
char16_t* decode_text(dara_item* item, bool* failed, int* coding = nullptr) {
    *failed = false;
    if (!item) return nullptr;
    dara_item copy = *item;
    dara_item* p = &copy;
    long bytes = dara_sulen(p);
    if (bytes < 0) return nullptr;
    bytes = std::min<long>(bytes, 32767);
    std::u16string text(static_cast<std::size_t>(bytes) + 1, u'\0');
    int local = dara_ds.str_coding;
    if (dara_d_s(&p, text.data(), static_cast<int>(bytes), coding ? coding : &local) == -1) return nullptr;
    char16_t* out = DARA_WCSDUP(text.c_str());
    if (!out) *failed = true;
    return out;
}

void report_error(int cls, int id, int status) {
    const int n = dara_count_error(cls, id);
    if (n >= 11) return;
    const char* name;
    const char* text;
    dara_element_name(cls, id, &name);
    dara_error_text(status, &text);
    log_report(100, "error processing (c/e=%d/%d) %s: %s\n", cls, id, name, text);
    if (n == 10)
        log_report(100, "  the above error was appeared 10 times, it occurance will not be reported again\n");
}

// Statuses of the interpreter's own state that end a run. Status 1 is a
// device that could not select a pen or brush: counted, not fatal.
bool fatal(int cls, int status) {
    return (status >= 2 && status <= 15 && cls != 6) || status == DARA_ST_NOT_OPEN;
}

// Reports an element's error; true when it ends the run (its status kept).
[[gnu::noinline]] bool ends_run(dara_run& run, int cls, int id, int status) {
    report_error(cls, id, status);
    if (!fatal(cls, status)) return false;
    log_report(300, "Major state error encountered, possible incomplete picture displayed!");
    run.status = status;
    return true;
}

endInfo end_info(const dara_run& run, long number) {
    return endInfo{run.source_handle, run.ctrl->run_count, number, run.ctrl->user_data};
}

// The answer of a callback, or `absent` when the caller did not install it.
template <typename Fn, typename Arg>
int ask(Fn fn, Arg* arg, int absent) {
    return fn ? fn(arg) : absent;
}

void end_picture(dara_run& run) {
    DARaCtrl* ctrl = run.ctrl;
    callBacks* cb = ctrl->callbacks;
    // A text its picture left incomplete ends with the picture: the page
    // finish drops it too, but a kept page is not finished here.
    dara_text_drop_pending("END PICTURE");
    if (cb->structureNotify) {
        apsInfo aps = {};
        aps.code = -3;
        run.status = cb->structureNotify(&aps, device_handle());
    }
    cb->geometryHook = nullptr;
    dara_aps_end_picture();
    run.pictures_ended++;
    if (run.flags & DARA_CB_DRAW) {
        endInfo info = end_info(run, run.pictures);
        run.flags = ask(cb->endPicture, &info, DARA_CB_FINISH_PAGE);
        if (run.flags & DARA_CB_END_RUN) run.flags |= DARA_CB_FINISH_PAGE;
        if ((run.flags & DARA_CB_FINISH_PAGE) && device_open(ctrl))
            dara_finish_page(ctrl, &run);
        else if ((run.flags & DARA_CB_KEEP_PAGE) && device_open(ctrl))
            ctrl->page_kept_open = 1;
        if (run.flags & DARA_CB_END_RUN) run.ended = true;
    }
    dara_current_picture = nullptr;
    run.dropping = false;
    ctrl->global->picture_state = DARA_PS_BETWEEN;
}

// Every picture starts from the picture descriptor defaults, not from what the
// previous picture set: indexed colour, scaled line and edge widths and marker
// sizes, the interior style mode of the standard and, unless the caller forces
// it, the background of colour table entry 0. Without this a picture that
// relies on the defaults is decoded in the previous picture's colour mode.
void reset_picture_descriptor() {
    dara_ds.color_mode = 0;
    dara_ds.lw_mode = dara_ds.ms_mode = dara_ds.ew_mode = 1;
    dara_ds.is_mode = 0;
    cgmState* st = dara_cur_state;
    dara_attr_touch();
    if (!st) return;
    st->line_width_mode = st->marker_size_mode = st->edge_width_mode = 1;
    st->interior_style_mode = 0;
    if (st->background_forced) return;
    if (st->colour_table_size > 0 && st->colours)
        std::memcpy(st->background, st->colours[0], sizeof st->background);
    else
        st->background[0] = st->background[1] = st->background[2] = 255;
}

void begin_picture(dara_run& run, dara_item* item) {
    DARaCtrl* ctrl = run.ctrl;
    DARA_FREE(run.picture_id);
    bool failed = false;
    run.picture_id = decode_text(item, &failed);
    if (failed) log_report(300, "DARa failed to copy down picture id string\n");
    if (ctrl->callbacks->structureNotify) {
        apsInfo aps = {};
        aps.code = -1;
        aps.word1.id_text = run.picture_id;
        aps.word2.type_text = u"picture";
        aps.word3.inherit = 0;
        ctrl->callbacks->structureNotify(&aps, device_handle());
    }
    run.pictures++;
    run.dropping = false;
    ctrl->global->picture_state = DARA_PS_PICTURE;
    std::fill(run.clip, run.clip + 4, 0.0);
    reset_picture_descriptor();
    dara_replay_defaults(ctrl, run.defaults.held, run.defaults.bytes, run.defaults.clear_text, run.extent,
                         run.clip, &run.scaling_mode, &run.metric_scale);
}

void begin_metafile(DARaCtrl* ctrl, dara_item* item) {
    ctrl->global->picture_state = DARA_PS_METAFILE;
    bool failed = false;
    // Each metafile's string coding is decided afresh by its name.
    dara_ds.str_coding = DARA_CODING_UNKNOWN;
    char16_t* name = decode_text(item, &failed, &dara_ds.str_coding);
    const bool vorka = name && std::u16string_view(name) == u"VORKA CGM";
    DARA_FREE(name);
    dara_default_restricted_text_type = vorka ? 8 : 1;
    if (vorka && dara_cur_attr) dara_cur_attr->restricted_text_type = 8;
}

int close_raw(DARaCtrl* ctrl);

// Between metafiles joined end to end the state of the one that ended goes and
// the next starts from the defaults, as at the start of the data: a fresh
// interpreter state and attribute list (through the END METAFILE and BEGIN
// METAFILE of the instance's close and open), the opening encoding
// descriptor, METAFILE VERSION 1, and the run's own picture descriptor
// values, defaults replacement and flag word (so that the descriptor reaches
// the manager). A page kept open (DARA_CB_KEEP_PAGE) stays open: the new
// state takes over its device handle; a picture left open is finished. 0, or
// the status of the failed open.
int restart_metafile(dara_run& run) {
    DARaCtrl* ctrl = run.ctrl;
    cgmGlobal* g = ctrl->global;
    // A picture that its metafile left open ends with it.
    if (g->device_open && !ctrl->page_kept_open) dara_finish_page(ctrl, &run);
    dara_current_picture = nullptr;
    const bool kept = g->device_open && g->state;
    void* handle = kept ? g->state->device_handle : nullptr;
    if (kept) {
        em_pip_flush(handle, nullptr, nullptr);
        g->state->device_handle = nullptr;
        g->device_open = 0;
    }
    int status = close_raw(ctrl);
    if (status == 0 || status == DARA_ST_NOT_OPEN) {
        opening_ds(1);
        status = dara_open_output(ctrl);
    }
    if (kept) {
        if (status == 0 && g->state) {
            g->state->device_handle = handle;
            g->device_open = 1;
        } else {
            // Without a state the page cannot be kept: the device closes it.
            if (dara_cur_slots && dara_cur_slots[DARA_SLOT_CLOSE])
                dara_cur_slots[DARA_SLOT_CLOSE](handle, nullptr, nullptr);
            ctrl->page_kept_open = 0;
        }
    }
    if (status != 0) return status;
    const int version = 1;
    dara_send_element(ctrl, 1, 1, &version);
    run.flags = DARA_CB_DRAW;
    run.dropping = false;
    std::fill(run.clip, run.clip + 4, 0.0);
    std::fill(run.extent, run.extent + 4, 0.0);
    run.clip_indicator = 1;
    run.scaling_mode = 0;
    run.metric_scale = 1.0;
    run.defaults.held = 0;
    run.defaults.clear_text = 0;
    return 0;
}

// Behind an END METAFILE, after no-op padding, another BEGIN METAFILE may
// follow: gnuplot writes the pages of a plot as metafiles joined end to end.
// The run reads on into it as one document, its pictures numbered on from
// those before; the end-of-metafile callback comes once, at the real end.
// True when the next metafile has begun (or could not: run.ended is then
// set); false when anything else follows (the end of the data, bytes that
// are no whole element, another element), and the run ends at the END
// METAFILE as it did.
bool next_metafile(dara_run& run) {
    DARaCtrl* ctrl = run.ctrl;
    for (;;) {
        int cls = 0, id = 0;
        long length = 0;
        dara_item* item = nullptr;
        if (dara_read_after_end(&ctrl->source, &cls, &id, &length, &item, nullptr) != DARA_READ_OK)
            return false;
        run.progress.bytes_read += length;
        if (cls == 0 && id == 0) continue;  // a no-op
        if (cls != 0 || id != 1) return false;
        if (const int status = restart_metafile(run)) {
            log_report(300, "DARa failed to open vdi output layer\n");
            run.status = status;
            run.ended = true;
            return true;
        }
        begin_metafile(ctrl, item);
        return true;
    }
}

// The end of a run: the open page is finished (or kept), the reader released.
int end_run(dara_run& run) {
    DARaCtrl* ctrl = run.ctrl;
    if (device_open(ctrl)) {
        if (!((run.flags & DARA_CB_KEEP_PAGE) && run.status == 0))
            dara_finish_page(ctrl, &run);
        else
            ctrl->page_kept_open = 1;
    } else {
        ctrl->page_kept_open = 0;
    }
    dara_current_picture = nullptr;
    DARA_FREE(run.picture_id);
    DARA_FREE(run.picture_stamp);
    release_reader(ctrl);
    return run.status != 0 ? run.status : ctrl->pending_stop;
}

int element_loop(dara_run& run) {
    DARaCtrl* ctrl = run.ctrl;
    callBacks* cb = ctrl->callbacks;
    bool changed = true;  // the element before may have changed inputs of the kept records
    // When the element before was taken by the manager's usual path: the
    // instance's attribute list and state, and the bytes of a colour index
    // in the encoding then (dara_colour_index_bytes); 0 bytes after any other
    // element.
    dara_attr_state* usual_attrs = nullptr;
    const cgmState* usual_state = nullptr;
    int usual_index_bytes = 0;
    // Progress in batches (progress_stride): usual elements taken since the last call.
    const long stride = ctrl->progress_stride;
    long pending = 0;
    for (;;) {
        if (changed) dara_attr_touch();
        if (ctrl->pending_stop != 0) break;
        int cls = 0, id = 0;
        long length = 0;
        dara_item* item = nullptr;
        const int read = get_cgm_item(&ctrl->source, &cls, &id, &length, &item);
        if (read != DARA_READ_OK) {
            run.status = read;
            break;
        }
        // Progress in batches: a usual element of a drawn picture (one the
        // path below takes) counts toward the next call, made before the
        // element that completes a batch or is long, as the call for every
        // element would be made before it.
        const bool usual_run = (run.flags & DARA_CB_DRAW) && g_abort == dara_no_abort;
        const bool batched = usual_run && cb->progress && stride > 1 && dara_attr_keeps(cls, id);
        if (batched) {
            run.progress.bytes_read += length;
            if (++pending >= stride || length > DARA_PROGRESS_BATCH_BYTES) {
                run.progress.elements = pending;
                pending = 0;
                const int answer = cb->progress(&run.progress);
                // The caller has run: nothing of the element before is assumed.
                usual_index_bytes = 0;
                if (answer & DARA_CB_END_RUN) {
                    run.flags |= DARA_CB_FINISH_PAGE;
                    break;
                }
            }
        }
        // After an element the usual path took, with only the reader's work
        // since, the instance and the run stand as that element left them
        // (its state made current, no segment open, the picture drawn, no
        // progress callback but in batches, no abort test): a colour by index
        // is stored at once. Only elements of classes 1 and 2 and a new
        // picture, none of them usual, change the encoding.
        if (usual_index_bytes != 0 && cls == 5 &&
            dara_colour_index_stored(item, id, usual_index_bytes, usual_attrs, usual_state))
            continue;
        // The usual element of a drawn picture (a primitive or a colour,
        // none of those the loop takes itself) while no abort test and no
        // progress callback but one in batches are installed: straight to the
        // manager, the loop's other tests being moot for it.
        if (usual_run && (!cb->progress || batched) && dara_attr_keeps(cls, id)) {
            changed = false;
            const int length32 = static_cast<int>(std::clamp<long>(length, 0, INT32_MAX));
            int status = 0;
            if (dara_man_usual_kept(ctrl, cls, id, length32, item, &status)) {
                usual_attrs = ctrl->global->attrs;
                usual_state = ctrl->global->state;
                usual_index_bytes = usual_attrs ? dara_colour_index_bytes() : 0;
            } else {
                usual_index_bytes = 0;
                status = dara_man(ctrl, cls, id, length32, item);
            }
            if (status != 0 && ends_run(run, cls, id, status)) break;
            continue;
        }
        usual_index_bytes = 0;
        // The default test never stops a run: it is not called.
        bool aborted = false;
        if (g_abort != dara_no_abort && g_abort && g_abort(0) != 0) {
            aborted = true;
            cls = 0;
            id = 2;
            length = 0;
        }
        if (cb->progress) {
            run.progress.bytes_read += length;
            run.progress.elements = pending + 1;
            pending = 0;
            if (cb->progress(&run.progress) & DARA_CB_END_RUN) {
                run.flags |= DARA_CB_FINISH_PAGE;
                break;
            }
        }
        // Elements of a picture that is not drawn are dropped; the picture
        // descriptor of every picture always reaches the manager.
        const bool hand_on =
            (run.flags & DARA_CB_DRAW) || (ctrl->global->picture_state == DARA_PS_PICTURE && !run.dropping);
        bool handled = true;
        const bool keeps = dara_attr_keeps(cls, id);
        changed = !keeps;
        if (changed) dara_attr_touch();
        if (cls < 0) {
            // A clear-text keyword the reader does not know.
            report_error(cls, id, DARA_ST_REFUSED);
            continue;
        }
        // The elements that leave the kept records standing (primitives and
        // colours) are none of those the loop takes itself.
        switch (keeps ? -1 : cls * 128 + id) {
            case 1:  // BEGIN METAFILE: the output layer was opened with the instance
                begin_metafile(ctrl, item);
                break;
            case 2: {  // END METAFILE
                if (!aborted && next_metafile(run)) break;
                endInfo info = end_info(run, run.pictures_ended);
                run.flags = ask(cb->endMetafile, &info, 0);
                if ((run.flags & DARA_CB_FINISH_PAGE) && device_open(ctrl))
                    dara_finish_page(ctrl, &run);
                else if ((run.flags & DARA_CB_KEEP_PAGE) && device_open(ctrl))
                    ctrl->page_kept_open = 1;
                if (run.flags & DARA_CB_DRAW) {
                    dara_current_picture = nullptr;
                    DARA_FREE(run.picture_id);
                    DARA_FREE(run.picture_stamp);
                    release_reader(ctrl);
                    return 1;  // return at once
                }
                ctrl->global->picture_state = DARA_PS_NONE;
                return 0;
            }
            case 3:
                begin_picture(run, item);
                break;
            case 4:
                dara_picture_body(&run);
                break;
            case 5:
                end_picture(run);
                break;
            case 1 * 128 + 12:
                dara_store_defaults(&run.defaults, item, length);
                break;
            case 2 * 128 + 1:
                decode_scaling(item, &run.scaling_mode, &run.metric_scale);
                break;
            case 2 * 128 + 6:
                decode_box(item, run.extent);
                break;
            // The clip of every picture, drawn or not, is kept up to date; a
            // picture that is not drawn has no body open, so the device is not told.
            case 3 * 128 + 5:
                if (decode_box(item, run.clip))
                    run.status =
                        dara_set_clip(ctrl, &run.info.window_box, run.clip, run.extent, run.clip_indicator);
                break;
            case 3 * 128 + 6: {
                dara_item copy = *item;
                dara_item* p = &copy;
                if (dara_d_e(&p, &run.clip_indicator, 1, 0))
                    run.status =
                        dara_set_clip(ctrl, &run.info.window_box, run.clip, run.extent, run.clip_indicator);
                break;
            }
            case 4 * 128 + 10:
                handled = run.info.trace_level == 1;
                break;
            default:
                handled = false;
                break;
        }
        if (run.ended) break;
        if (handled || !hand_on) continue;

        const int length32 = static_cast<int>(std::clamp<long>(length, 0, INT32_MAX));
        const int status = dara_man(ctrl, cls, id, length32, item);
        if (status != 0 && ends_run(run, cls, id, status)) break;
        if (cls == 3 && id == 19 && ctrl->mitre_limit_override < 0 && dara_cur_attr)
            dara_cur_attr->mitre_limit = -ctrl->mitre_limit_override;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int dara_no_abort(int) {
    return 0;
}

int (*dara_abort_hook())(int) {
    return g_abort;
}

void dara_reset_hooks() {
    dara_current_ctrl = nullptr;
    g_abort = dara_no_abort;
    em_pip_run_settings(dara_no_abort, 0);
    dara_current_picture = nullptr;
}

void dara_clear_counts() {
    std::memset(g_counts, 0, sizeof g_counts);
    g_count_other = 0;
}

int dara_count_error(int cls, int id) {
    std::uint16_t& c = (cls >= 0 && cls < 16 && id >= 0 && id < 128) ? g_counts[cls][id] : g_count_other;
    if (c < UINT16_MAX) c++;
    return c;
}

void dara_init_params(DARaParams* p) {
    if (!p) return;
    *p = DARaParams{};
    modelInfo& m = p->model;
    m.format = -1;
    m.res_vertical = m.res_horizontal = m.vertical_extent = m.horizontal_extent = -1;
    m.colour_type = m.raster_model = m.compression = m.page_code = -1;
    m.quality = m.quality2 = -2;
    m.setting11 = m.setting12 = -1;
    std::memset(m.options, 0xFF, sizeof m.options);
    m.output_profile = nullptr;
    p->drawing_mode = 3;
    p->background_flag = 1;
}

int dara_send_element(DARaCtrl* ctrl, int cls, int id, const int* values) {
    dara_ebuf buf = {};
    if (dara_e_begin(&buf, cls, id) != 0) return DARA_ST_REFUSED;
    int rc = 0;
    if (values && cls == 1 && id == 1) {
        rc = dara_e_i(values, &buf, 1, dara_ds.int_prec);
    } else if (values && cls == 5 && id == 34) {
        const unsigned index = static_cast<unsigned>(values[0]);
        const unsigned rgb[3] = {static_cast<unsigned>(values[1]), static_cast<unsigned>(values[2]),
                                 static_cast<unsigned>(values[3])};
        rc = dara_e_ui(&index, &buf, 1, dara_ds.cix_prec);
        if (rc == 0) rc = dara_e_ui(rgb, &buf, 3, dara_ds.col_prec);
    } else if (values && cls == 5 && id == 42) {
        rc = dara_e_i(values, &buf, 1, dara_ds.idx_prec);
    }
    int status = rc == DARA_ENC_NO_MEMORY ? DARA_ST_NO_MEMORY : DARA_ST_REFUSED;
    if (rc == 0) {
        long total, length;
        int c, i;
        dara_item* item = dara_decode_header(buf.data, buf.length, &total, &c, &i, &length);
        status = item ? dara_man(ctrl, c, i, static_cast<int>(length), item) : DARA_ST_REFUSED;
    }
    dara_e_free(&buf);
    return status;
}

int dara_open_output(DARaCtrl* ctrl) {
    dara_ebuf buf = {};
    static const unsigned char kName[] = "foo";
    int status = DARA_ST_NO_MEMORY;
    if (dara_e_begin(&buf, 0, 1) == 0 && dara_e_s(kName, &buf, 3) == 0) {
        long total, length;
        int c, i;
        dara_item* item = dara_decode_header(buf.data, buf.length, &total, &c, &i, &length);
        status = item ? dara_man(ctrl, c, i, static_cast<int>(length), item) : DARA_ST_REFUSED;
    }
    dara_e_free(&buf);
    if (status != 0)
        log_report(200, "error open output (%ld)\n", static_cast<long>(status));
    else
        ctrl->global->output_open = 1;
    return status;
}

namespace {
// The synthetic END METAFILE; the manager's own status.
int close_raw(DARaCtrl* ctrl) {
    unsigned char bytes[2] = {0x00, 0x40};
    long total, length;
    int c, i;
    dara_item* item = dara_decode_header(bytes, 2, &total, &c, &i, &length);
    const int status = dara_man(ctrl, 0, 2, 0, item);
    if (status != 0) log_report(100, "error closing output (%ld)\n", static_cast<long>(status));
    if (status == 0 || status == DARA_ST_NOT_OPEN) {
        ctrl->global->output_open = 0;
        ctrl->global->device_open = 0;
    }
    return status;
}
}  // namespace

int dara_close_output(DARaCtrl* ctrl) {
    const int status = close_raw(ctrl);
    return status != 0 ? status : ctrl->pending_stop;
}

DARaCtrl* dara_init(const DARaParams* p) {
    dara_clear_counts();
    release_reader(nullptr);
    dara_text_reset();
    em_fill_area_init();
    em_gentext_init();
    dara_reset_hooks();
    Dara_mem_init();
    dara_reset_ds();
    dara_tile_array_reset();
    if (!p) return nullptr;

    auto* c = static_cast<DARaCtrl*>(DARA_ALOC(sizeof(DARaCtrl)));
    if (!c) {
        log_report(300, "DARa failed to allocate memory for DARaCtrl structure (size %ld)\n",
                   static_cast<long>(sizeof(DARaCtrl)));
        return nullptr;
    }
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->user_data = p->user_data;
    c->device_name = dup8(p->device_name);
    c->font_path = dup8(p->font_path);
    c->working_dir = dup8(p->working_dir);
    c->stamp_text = p->stamp_text ? DARA_WCSDUP(p->stamp_text) : nullptr;
    c->line_pattern_file = dup8(p->line_pattern_file);
    if ((p->device_name && !c->device_name) || (p->font_path && !c->font_path) ||
        (p->working_dir && !c->working_dir) || (p->stamp_text && !c->stamp_text) ||
        (p->line_pattern_file && !c->line_pattern_file)) {
        log_report(300, "DARa failed to allocate memory for DARaCtrl structure (size %ld)\n",
                   static_cast<long>(sizeof(DARaCtrl)));
        free_ctrl(c);
        return nullptr;
    }
    c->stamp_flag = p->stamp_flag;
    c->stamp_band_flag = p->stamp_band_flag;
    c->stamp_direction_flag = p->stamp_direction_flag;
    c->border_flag = p->border_flag;
    c->drawing_mode = p->drawing_mode;
    c->background_flag = p->background_flag;
    c->colour_mode = p->colour_mode;
    c->halftone = p->halftone;

    c->model = static_cast<modelInfo*>(DARA_ALOC(sizeof(modelInfo)));
    if (!c->model) {
        log_report(300, "DARa failed to allocate memory for modelInfo structure (size %ld)\n",
                   static_cast<long>(sizeof(modelInfo)));
        free_ctrl(c);
        return nullptr;
    }
    *c->model = p->model;
    c->callbacks = static_cast<callBacks*>(DARA_ALOC(sizeof(callBacks)));
    if (!c->callbacks) {
        log_report(300, "DARa failed to allocate memory for callBacks structure (size %ld)\n",
                   static_cast<long>(sizeof(callBacks)));
        free_ctrl(c);
        return nullptr;
    }
    *c->callbacks = p->callbacks;
    c->global = static_cast<cgmGlobal*>(DARA_ALOC(sizeof(cgmGlobal)));
    if (!c->global) {
        log_report(300, "DARa failed to allocate memory for cgmGlobal structure (size %ld)\n",
                   static_cast<long>(sizeof(cgmGlobal)));
        free_ctrl(c);
        return nullptr;
    }
    std::memset(static_cast<void*>(c->global), 0, sizeof *c->global);
    c->global->one = 1;
    c->global->minus_one = -1;

    opening_ds(0);
    c->source = dara_source_state{};
    em_pip_queue_dir(c->working_dir);

    // The remap file is read before the caller's message hook is installed;
    // its failure is reported once the hook is there, so that the caller sees it.
    bool remap_failed = false;
    // Only an absolute path is read: never a file of the working folder.
    if (p->colour_remap_file && *p->colour_remap_file) {
        std::string path = p->colour_remap_file;
        if (path.front() != '/') path.clear();
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            path = (std::filesystem::path(path) / "color_map.cfg").string();
        remap_failed = dara_colorremap(path.c_str(), c) < 1;
    }

    dara_current_ctrl = c;
    g_hook_installed = c->callbacks->message != nullptr;
    log_set_hook(c->callbacks->message);
    if (remap_failed) log_report(200, "Failed to build color map.\n");
    g_abort = c->callbacks->abortTest ? c->callbacks->abortTest : dara_no_abort;
    c->run_count = 0;
    c->page_kept_open = 0;
    DARA_FREE(dara_page.stamp_text);
    dara_page = {};

    if (dara_open_output(c) != 0) {
        log_report(300, "DARa failed to open vdi output layer\n");
        if (c->global->metafile_open) dara_close_output(c);
        if (g_hook_installed) log_set_hook(nullptr);
        g_hook_installed = false;
        free_ctrl(c);
        dara_reset_hooks();
        return nullptr;
    }

    c->open_width = c->page_width = p->requested_width;
    c->open_height = c->page_height = p->requested_height;
    c->open_unit = c->page_unit = p->requested_unit;
    c->cell_reduction_threshold = p->cell_reduction_threshold;
    std::memcpy(c->background_bytes, p->background_bytes, 4);
    c->option_word = p->option_word;
    c->trace_density_step = p->trace_density_step;
    c->mitre_limit_override = p->mitre_limit_override;
    c->progress_stride = p->progress_stride;
    em_pip_run_settings(g_abort, c->trace_density_step);
    return c;
}

int dara_fini(DARaCtrl* ctrl) {
    if (!ctrl) return DARA_ST_NOT_OPEN;
    dara_current_ctrl = ctrl;
    const int status = close_raw(ctrl);
    // The close ends the metafile, its state and attributes, whatever the device answers: a close
    // that failed leaves nothing to close again, and its callers close an instance once. It is
    // freed all the same, and the failure reported.
    const int result = status != 0 && status != DARA_ST_NOT_OPEN ? -1
                       : status != 0                             ? status
                                                                 : ctrl->pending_stop;
    DARA_FREE(dara_page.stamp_text);
    dara_page = {};
    release_reader(nullptr);
    if (g_hook_installed) log_set_hook(nullptr);
    g_hook_installed = false;
    free_ctrl(ctrl);
    dara_reset_hooks();
    return result;
}

int dara_interpret(DARaCtrl* ctrl, const dataSource* source) {
    if (!ctrl || !ctrl->global || !ctrl->callbacks) return DARA_ST_NOT_OPEN;
    dara_clear_counts();
    ctrl->run_count++;
    if (ctrl->pending_stop != 0) return DARA_RUN_STOPPED;
    if (!source || !source->read) return DARA_READ_ERROR;
    dara_current_ctrl = ctrl;

    // The run's state is large (the defaults store): keep it off the stack.
    static dara_run run;
    run = dara_run{};
    run.ctrl = ctrl;
    run.source_handle = source->handle;
    run.flags = DARA_CB_DRAW;
    run.clip_indicator = 1;
    run.metric_scale = 1.0;
    run.progress = progressInfo{ctrl->user_data, 0, 1};
    ctrl->source = dara_source_state{source->read, nullptr, 0, 0};

    opening_ds(1);
    const int version = 1;
    dara_send_element(ctrl, 1, 1, &version);

    if (element_loop(run) == 1) return 0;
    return end_run(run);
}
