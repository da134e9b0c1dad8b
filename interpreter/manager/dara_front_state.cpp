// Process-wide state of the front door.
#include "interpreter/front/dara_front.h"

DARaCtrl* dara_current_ctrl = nullptr;
pictureInfo* dara_current_picture = nullptr;
