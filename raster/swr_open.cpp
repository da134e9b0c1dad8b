#include "raster/swr_open.h"
