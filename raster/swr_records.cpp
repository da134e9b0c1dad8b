/*
 * Maps a band record's type, used as the index, to the routine that carries it out. A null handler
 * makes the type count as damage, whereas type 11 has a real handler that answers 0, so such
 * records pass without a report. The table is writable global data: a handler put in by
 * swr_set_record_handler serves every later lookup until another call replaces it.
 */
#include "raster/swr_records.h"

#include "raster/swr_cell.h"
#include "raster/swr_line_runs.h"
#include "raster/swr_records_draw.h"

int swr_rec_end_band(const swr_record* record) {
    return swr_end_page(record->model, record->callbacks, record->user_data);
}

int swr_rec_ignored(const swr_record*) {
    return 0;
}

// One row a type; a new record type is a new row and a handler.
swr_record_row swr_record_table[SWR_REC_TYPES] = {
    /* 0 */ {"end of band", swr_rec_end_band},
    /* 1 */ {"polyline", swr_rec_polyline},
    /* 2 */ {"line colour", nullptr},
    /* 3 */ {"dash index", swr_rec_dash},
    /* 4 */ {"line width", nullptr},
    /* 5 */ {"line cap", swr_rec_line_cap},
    /* 6 */ {"polygon", swr_rec_polygon},
    /* 7 */ {"fill colour", nullptr},
    /* 8 */ {"cell array", swr_rec_cell_array},
    /* 9 */ {"clip rectangle", swr_rec_clip},
    /* 10 */ {"drawing mode", swr_rec_draw_mode},
    /* 11 */ {"ignored", swr_rec_ignored},
    /* 12 */ {"pattern", swr_rec_pattern},
    /* 13 */ {"dash style", swr_rec_dash_style},
    /* 14 */ {"trace", swr_rec_trace},
    /* 15 */ {"auxiliary colour", swr_rec_aux_colour},
    /* 16 */ {"line join", swr_rec_line_join},
    /* 17 */ {"none", nullptr},
    /* 18 */ {"protection region", swr_rec_protect},
    /* 19 */ {"polygon set", swr_rec_polygon_set},
    /* 20 */ {"settings", swr_rec_settings},
    /* 21 */ {"polyline runs", swr_rec_polyline_runs},
};

// Null answers both a type outside the table and a row that held no handler, such as type 2, so
// the result alone does not tell whether the new handler was stored.
swr_record_fn swr_set_record_handler(int type, swr_record_fn handler) {
    if (type < 0 || type >= SWR_REC_TYPES) return nullptr;
    swr_record_fn old = swr_record_table[type].handler;
    swr_record_table[type].handler = handler;
    return old;
}
