// The drawing run onto the device the parameters name: the raster device
// "RAS", or the screen device "WIN" (render_run.cpp holds the run itself,
// which links no drawing-context backend).
#include <string>

#include "base/dara_cvt.h"
#include "control/render/render_run.h"
#include "devices/screen/win_device.h"

namespace {

std::string narrow(const char16_t* text) {
    return text ? cvt_to_utf8(text) : std::string();
}

void start_screen_device() {
    win_init_device();
}

}  // namespace

int render_run(const char* file, const char* work_folder, const char* font_path, const int size[2],
               const int dpi[2], render_structure_fn structure_notify, RenderParams* params) {
    return render_run_device(file, work_folder, font_path, size, dpi, structure_notify, params,
                             start_screen_device);
}

int render_run_w(const char16_t* file, const char16_t* work_folder, const char16_t* font_path,
                 const int size[2], const int dpi[2], render_structure_fn structure_notify,
                 RenderParams* params) {
    if (!file) return RENDER_NOT_OPENED;
    const std::string f = narrow(file), w = narrow(work_folder), p = narrow(font_path);
    return render_run(f.c_str(), work_folder ? w.c_str() : nullptr, font_path ? p.c_str() : nullptr, size,
                      dpi, structure_notify, params);
}
