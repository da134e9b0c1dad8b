#include "raster/swr_records.h"

int swr_rec_end_band(const swr_record* record) {
    return swr_end_page(record->model, record->callbacks, record->user_data);
}

int swr_rec_ignored(const swr_record*) {
    return 0;
}

// One row a type; a new record type is a new row and a handler.
swr_record_row swr_record_table[SWR_REC_TYPES] = {
    /* 0 */ {"end of band", swr_rec_end_band},
    /* 1 */ {"polyline", nullptr},
    /* 2 */ {"line colour", nullptr},
    /* 3 */ {"dash index", nullptr},
    /* 4 */ {"line width", nullptr},
    /* 5 */ {"line cap", nullptr},
    /* 6 */ {"polygon", nullptr},
    /* 7 */ {"fill colour", nullptr},
    /* 8 */ {"cell array", nullptr},
    /* 9 */ {"clip rectangle", nullptr},
    /* 10 */ {"drawing mode", nullptr},
    /* 11 */ {"ignored", swr_rec_ignored},
    /* 12 */ {"pattern", nullptr},
    /* 13 */ {"dash style", nullptr},
    /* 14 */ {"trace", nullptr},
    /* 15 */ {"auxiliary colour", nullptr},
    /* 16 */ {"line join", nullptr},
    /* 17 */ {"none", nullptr},
    /* 18 */ {"protection region", nullptr},
    /* 19 */ {"polygon set", nullptr},
};

swr_record_fn swr_set_record_handler(int type, swr_record_fn handler) {
    if (type < 0 || type >= SWR_REC_TYPES) return nullptr;
    swr_record_fn old = swr_record_table[type].handler;
    swr_record_table[type].handler = handler;
    return old;
}
