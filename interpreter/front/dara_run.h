// The state of one interpreter run, shared by the element loop and the picture
// set-up: the flag word of the callbacks' answers, the picture descriptor
// values the front door keeps itself, and the page decorations kept open.
#pragma once

#include "interpreter/front/dara_front.h"

struct dara_run {
    DARaCtrl* ctrl;
    void* source_handle;
    int flags;   // the last callback's answer (DARA_CB_*); starts as DARA_CB_DRAW
    int status;  // what the run returns when it ends
    bool ended;  // a callback or a fatal status ended the run
    // In the body of a picture that is not drawn: its elements are read and
    // dropped up to END PICTURE. Such a picture never opens its body: the
    // picture state stays "before the body", so the device hears nothing of it.
    bool dropping;
    // Picture descriptor values (x1, y1, x2, y2).
    double clip[4];
    double extent[4];
    int clip_indicator;
    int scaling_mode;
    double metric_scale;
    long pictures;            // BEGIN PICTURE count
    long pictures_ended;      // END PICTURE count
    char16_t* picture_id;     // tracked
    char16_t* picture_stamp;  // the picture's stamp text copy (tracked)
    dara_defaults_store defaults;
    pictureInfo info;
    progressInfo progress;
};

// The page decorations kept from a page's first picture to its finish
// (process-wide: a kept page outlives the run).
struct dara_page_keep {
    int stamp_flag;
    char16_t* stamp_text;  // tracked
};
extern dara_page_keep dara_page;

// BEGIN PICTURE BODY: asks the caller, opens the device and sets up window,
// viewport, clip and the page frame. Sets run->ended when the run must end.
void dara_picture_body(dara_run* run);
// Draws the border and the stamp and closes the page on the device.
int dara_finish_page(DARaCtrl* ctrl, dara_run* run);

struct dara_ebuf;
// Hands a built element to the element manager and releases the buffer; an
// encoding status other than 0 is returned as the element's status (301 for
// memory, -1 otherwise) without calling the manager.
int dara_send_built(DARaCtrl* ctrl, dara_ebuf* buf, int encode_status);
// The stamp band of the page being drawn (its kept stamp text, else the
// run's), in inches.
double dara_page_stamp_band_inches(const DARaCtrl* ctrl);
// The stamp band of `inches` in a size unit (dots and fractions by the model).
double dara_stamp_band(int unit, const modelInfo* model, double inches);
