#include "raster/swr_bdmgr.h"
