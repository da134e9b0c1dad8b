#include "raster/swr_bands.h"
