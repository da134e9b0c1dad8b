// The run the front-door targets share: the message log dropped (or handed
// to `message`), no abort, and the input handed to the interpreter from
// memory in chunks of `chunk` bytes, drawn through the device `params` names;
// and the recording device's page the targets that record share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/testing/letter_page.h"

// The recording device "REC" on a 300 dpi letter page, every picture drawn
// and finished on a page of its own, as cgmtrace runs a file.
inline int fuzz_draw_picture(pictureInfo*) {
    return DARA_CB_DRAW;
}
inline int fuzz_finish_page(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}
inline void fuzz_rec_letter_page(DARaParams* params) {
    dara_letter_page_params(params, "REC");
    params->callbacks.beginPictureBody = fuzz_draw_picture;
    params->callbacks.endPicture = fuzz_finish_page;
}

inline void fuzz_interpret(DARaParams* params, const std::uint8_t* data, std::size_t size, std::size_t chunk,
                           int (*message)(int, const char*) = fuzz_drop_message) {
    params->callbacks.message = message;
    params->callbacks.abortTest = dara_no_abort;
    if (DARaCtrl* ctrl = dara_init(params)) {
        fuzz_memory_source(data, size, chunk);
        const dataSource source = fuzz_data_source();
        dara_interpret(ctrl, &source);
        dara_fini(ctrl);
    }
    fuzz_quiet_log();  // closing the instance removed the hook
}
