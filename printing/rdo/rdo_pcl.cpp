// The PCL with PJL driver: not part of this build yet. Its row answers -4 at begin
// raster with a message naming the format until its slots are written here.
#include "printing/rdo/rdo_drivers.h"

const rdo_driver rdo_driver_pcl = {"PCL", nullptr};
