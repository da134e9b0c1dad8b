// The run the front-door targets share: the message log dropped, no abort,
// and the input handed to the interpreter from memory in chunks of `chunk`
// bytes, drawn through the device `params` names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"

inline void fuzz_interpret(DARaParams* params, const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    params->callbacks.message = fuzz_drop_message;
    params->callbacks.abortTest = dara_no_abort;
    if (DARaCtrl* ctrl = dara_init(params)) {
        fuzz_memory_source(data, size, chunk);
        const dataSource source = fuzz_data_source();
        dara_interpret(ctrl, &source);
        dara_fini(ctrl);
    }
    fuzz_quiet_log();  // closing the instance removed the hook
}
