// The CGM writer's benchmark: decode once, write through the writer.
#include "bench/bench_write.h"

#include "cgmwriter/cgmlib.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_reader.h"

// Walks the metafile element by element and turns each supported one into a WriteOp plus its
// values in the list's flat arrays, which bench_write_run replays. Decoding depends on file order:
// precisions, modes and the VDC type are stored in the shared dara_ds as they come, and later
// elements are read by them. Whatever dara_ds held before the call is reset. A header that can't
// be decoded ends the walk, and the operations gathered so far are returned.
WriteOps bench_write_ops(const std::vector<std::uint8_t>& metafile) {
    WriteOps list;
    std::vector<std::uint8_t> data = metafile;
    data.resize(data.size() + 4, 0);
    // Taken from the input, not from the copy, so the four zero bytes added behind it are never
    // walked as an element.
    const long size = static_cast<long>(metafile.size());
    dara_reset_ds();
    dara_ds_t& ds = dara_ds;
    long off = 0;
    while (off + 2 <= size) {
        long total = 0, length = 0;
        int cls = 0, id = 0;
        dara_item* it = dara_decode_header(data.data() + off, size - off, &total, &cls, &id, &length);
        // A total of zero would leave the offset where it is and loop forever, so it ends the walk
        // as a null item does.
        if (!it || total <= 0) break;
        // Elements start at even offsets: a total of 7 advances by 8. The step comes before the
        // switch because its default branch skips the rest of the loop body.
        off += total + (total & 1);
        struct {
            std::vector<int> ints;
            std::vector<double> reals;
        } op;
        int v[4] = {};
        // Class and id in one number: class 4, id 1 gives 401. bench_write_run builds its keys the
        // same way, so the two switches must be kept in step.
        const int k = cls * 100 + id;
        switch (k) {
            case 2:
            case 3:
            case 4:
            case 5:
                break;
            case 103:
                dara_d_e(&it, v, 1, 0);
                ds.vdc_type = v[0];
                op.ints = {v[0]};
                break;
            case 104:
            case 106:
            case 107:
            case 108:
                // The value is read with the integer precision still in force; for 104 the new one
                // is stored only afterwards and applies from the next element on.
                dara_d_i(&it, v, 1, ds.int_prec);
                op.ints = {v[0]};
                if (k == 104) ds.int_prec = v[0];
                if (k == 106) ds.idx_prec = v[0];
                // Bytes of a direct colour, three components each: precision 8 gives 3, precision
                // 16 gives 6.
                if (k == 107) ds.col_prec = v[0], ds.dc_bytes = v[0] / 8 * 3;
                if (k == 108) ds.cix_prec = v[0];
                break;
            case 105:
            case 302:
                dara_d_e(&it, v, 1, 0);
                dara_d_i(&it, v + 1, 2, ds.int_prec);
                op.ints = {v[0], v[1], v[2]};
                if (k == 105)
                    ds.real_form = v[0], ds.real_whole = v[1], ds.real_frac = v[2];
                else
                    ds.vdc_real_form = v[0], ds.vdc_real_whole = v[1], ds.vdc_real_frac = v[2];
                break;
            case 301:
                dara_d_i(&it, v, 1, ds.int_prec);
                ds.vdc_int_prec = v[0];
                op.ints = {v[0]};
                break;
            case 202:
            case 203:
            case 205:
                dara_d_e(&it, v, 1, 0);
                op.ints = {v[0]};
                if (k == 202) ds.color_mode = v[0];
                if (k == 203) ds.lw_mode = v[0];
                if (k == 205) ds.ew_mode = v[0];
                break;
            case 206:
                op.reals.resize(4);
                dara_d_vdc(&it, op.reals.data(), 4, ds);
                break;
            case 502:
            case 510:
                dara_d_i(&it, v, 1, ds.idx_prec);
                op.ints = {v[0]};
                break;
            case 522:
            case 530:
                dara_d_e(&it, v, 1, 0);
                op.ints = {v[0]};
                break;
            case 503:
                op.reals.resize(1);
                dara_d_lw(&it, op.reals.data(), 1, ds);
                break;
            case 504:
            case 514:
            case 523:
            case 529:
                dara_d_co(&it, v, 1, ds);
                // Both colour forms fill four integers, since the replay passes i[0] to i[3]
                // whatever the mode: a direct colour leaves the first 0, an index leaves the last
                // three 0.
                op.ints = ds.color_mode == 1 ? std::vector<int>{0, v[0], v[1], v[2]}
                                             : std::vector<int>{v[0], 0, 0, 0};
                break;
            case 401:
            case 407: {
                // Points are the parameter bytes divided by the bytes of one coordinate pair. With
                // 16-bit integer VDCs, 40 bytes make 40 / (2 * 2) = 10 points, so 20 reals; with
                // reals of 16 + 16 bits they make 5.
                const int n = static_cast<int>(
                    length / (2L * (ds.vdc_type == 0 ? ds.vdc_int_prec / 8
                                                     : (ds.vdc_real_whole + ds.vdc_real_frac) / 8)));
                op.reals.resize(2 * static_cast<std::size_t>(n));
                dara_d_vdc(&it, op.reals.data(), 2 * n, ds);
                break;
            }
            default:
                // Continues the while loop, so an element without a case adds no operation. BEGIN
                // METAFILE (0, 1) is dropped here too; bench_write_run opens the metafile itself.
                continue;
        }
        // The array sizes are taken before the values are appended, so they are the indexes of
        // this element's first values. Delimiters record counts of 0.
        list.ops.push_back({cls, id, list.ints.size(), op.ints.size(), list.reals.size(), op.reals.size()});
        list.ints.insert(list.ints.end(), op.ints.begin(), op.ints.end());
        list.reals.insert(list.reals.end(), op.reals.begin(), op.reals.end());
    }
    return list;
}

// Opens a metafile at the path, makes one writer call for each operation and tracks the largest
// element buffer. Statuses 0, 3, 4 and 11 let the replay go on; another one stops it and is
// returned. Without a context it returns 1 and leaves buffer_bytes untouched.
int bench_write_run(const WriteOps& list, const std::string& path, long* buffer_bytes) {
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    if (!c) return 1;
    int status = begin_metafile_ex(c, path.c_str(), "bench", CGMLIB_FLOAT64);
    long largest = 0;
    for (const WriteOp& op : list.ops) {
        // Tests the status of the call before, at first that of begin_metafile_ex. The last
        // operation's status is tested after the loop.
        if (status != 0 && status != 3 && status != 4 && status != 11) break;
        // For an operation without values these may point to the end of the arrays; its case
        // doesn't read them.
        const int* i = list.ints.data() + op.first_int;
        const double* r = list.reals.data() + op.first_real;
        switch (op.cls * 100 + op.id) {
            case 2:
                status = end_metafile(c);
                break;
            case 3:
                status = begin_picture(c, "p");
                break;
            case 4:
                status = begin_picture_body(c);
                break;
            case 5:
                status = end_picture(c);
                break;
            case 103:
                status = vdc_type(c, i[0]);
                break;
            case 104:
                status = integer_precision(c, i[0]);
                break;
            case 105:
                status = real_precision(c, i[0], i[1], i[2]);
                break;
            case 106:
                status = index_precision(c, i[0]);
                break;
            case 107:
                status = color_precision(c, i[0]);
                break;
            case 108:
                status = color_index_precision(c, i[0]);
                break;
            case 202:
                status = color_selection_mode(c, i[0]);
                break;
            case 203:
                status = line_width_specification_mode(c, i[0]);
                break;
            case 205:
                status = edge_width_specification_mode(c, i[0]);
                break;
            case 206:
                status = vdc_extent(c, r[0], r[1], r[2], r[3]);
                break;
            case 301:
                status = vdc_integer_precision(c, i[0]);
                break;
            case 302:
                status = vdc_real_precision(c, i[0], i[1], i[2]);
                break;
            case 401:
                // The reals are x, y pairs, so 20 of them are 10 points.
                status = polyline(c, static_cast<int>(op.reals / 2), r);
                break;
            case 407:
                status = polygon(c, static_cast<int>(op.reals / 2), r);
                break;
            case 502:
                status = line_type(c, i[0]);
                break;
            case 503:
                status = line_width(c, r[0]);
                break;
            case 504:
                status = line_color_rgb(c, i[0], i[1], i[2], i[3]);
                break;
            case 510:
                status = font_index(c, i[0]);
                break;
            case 514:
                status = text_color_rgb(c, i[0], i[1], i[2], i[3]);
                break;
            case 522:
                status = interior_style(c, i[0]);
                break;
            case 523:
                status = fill_color_rgb(c, i[0], i[1], i[2], i[3]);
                break;
            case 529:
                status = edge_color_rgb(c, i[0], i[1], i[2], i[3]);
                break;
            case 530:
                status = edge_visibility(c, i[0]);
                break;
            default:
                break;
        }
        // Sampled after each operation, keeping the maximum; a unit counts as two bytes, so 5
        // units are 10 bytes.
        if (2L * c->buffer_units > largest) largest = 2L * c->buffer_units;
    }
    // Ends the metafile when the list didn't, for instance because decoding stopped early. After a
    // failing status this is left out, so that status is the one returned.
    if (c->state != 0 && (status == 0 || status == 3 || status == 4 || status == 11))
        status = end_metafile(c);
    gen_lib_free(c);
    if (buffer_bytes) *buffer_bytes = largest;
    // The three tolerated nonzero statuses are reported as success.
    return status == 3 || status == 4 || status == 11 ? 0 : status;
}
