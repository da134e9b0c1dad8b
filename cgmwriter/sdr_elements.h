// Elements that carry a structured data record: the fixed parameters, then
// the record as one string. Shared by the application-structure, WebCGM and
// PIP writers.
#pragma once

#include <string>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/sdr.h"

// Writes element (cls, id): permission check of `code` (none when negative),
// a profile warning when `warn`, `fixed` (the parameters before the record),
// then the record (its values that did not fit are reported as the
// element's overflow). A record longer than one partition takes is refused with 8
// and nothing is written; the reservation follows the record's size.
template <class Fixed>
int cgmlib_sdr_element(cgmlib_context* c, const char* source, int code, int cls, int id, bool warn,
                       const std::string& record, Fixed fixed, int fixed_units = 16) {
    if (!c) return CGMLIB_NO_MEMORY;
    // The record's values that did not fit, counted while it was built.
    const long record_overflow = c->record_overflow;
    c->record_overflow = 0;
    if (code >= 0) {
        const int status = cgmlib_check_element(c, code);
        if (status != 0) return cgmlib_report_status(c, source, status);
    }
    if (static_cast<long>(record.size()) > SDR_RECORD_MAX)
        return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    cgmlib_warn(c, source, warn);
    if (cgmlib_reserve(c, cgmlib_string_units(record.size()) + fixed_units + 100) != 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    unsigned char* part = cgmlib_start(c, cls, id);
    c->overflow_count = record.empty() ? 0 : record_overflow;
    if (fixed(&part) == -8) return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    cgmlib_e_string(c, reinterpret_cast<const unsigned char*>(record.data()), &part,
                    static_cast<long>(record.size()));
    return cgmlib_report_status(c, source, cgmlib_end(c, source, part));
}

// The caller number type's input form of VDC values.
inline int cgmlib_vdc_form(const cgmlib_context* c) {
    return c->number_type == CGMLIB_INT32     ? SDR_IN_LONG
           : c->number_type == CGMLIB_FLOAT32 ? SDR_IN_FLOAT
                                              : SDR_IN_DOUBLE;
}
