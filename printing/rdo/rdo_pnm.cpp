// The PNM driver (format 8).
#include "printing/rdo/rdo_drivers.h"

const rdo_driver rdo_driver_pnm = {"PNM", nullptr};
