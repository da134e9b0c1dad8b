// A raster context of the drawing-context facade owned by the control.
#pragma once

#include <memory>

#include "platform/gdi/gdi.h"

struct QelvonDcDeleter {
    void operator()(gdi_dc* dc) const { gdi_delete_dc(dc); }
};
using QelvonDcPtr = std::unique_ptr<gdi_dc, QelvonDcDeleter>;
