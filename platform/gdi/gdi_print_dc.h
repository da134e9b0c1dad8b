// The printer backend of the drawing-context facade: a context made for a
// printer of the print system (a CUPS queue) by name. It is a raster context
// of the sheet's printable area (every drawing, raster operations included,
// goes through the raster backend); each ended sheet becomes one picture of
// a PDF document laid out as Qt's printer lays out the page, and when the
// document ends it goes to the queue through the spooler (platform/spool),
// whose every wait is bounded and whose answer is the print system's: a
// queue that refuses the document or takes no jobs fails the end.
// GetDeviceCaps answers the printable area (HORZRES, VERTRES), the
// resolution (LOGPIXELSX/Y) and TECHNOLOGY as a raster printer.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"

// The settings a printer context is made with (the public part of the
// platform's device mode record). Zeros take the printer's defaults.
struct gdi_printer_setup {
    int orientation = 0;                    // 1 portrait, 2 landscape, 0 the printer's
    int paper_width = 0, paper_length = 0;  // tenths of a millimetre; 0 the printer's paper
    int copies = 1;
    int color = 0;  // 2 colour, 1 monochrome, 0 the printer's
    // The largest resolution asked for; the sheet's pixels are kept to at most
    // about 40 million, so a large sheet gets fewer dots per inch.
    int max_dpi = 300;
};

// A context for the named printer, white; null when the name is empty or the
// print system has no such printer. Delete it with gdi_delete_dc (a document
// still open is aborted). The printer is looked up through the spooler first,
// whose every wait is bounded: a print server that does not answer gives a
// null context (and gdi_printer_dc_failure says so), never a wait in Qt's
// print support.
gdi_dc* gdi_create_printer_dc(const char16_t* printer, const gdi_printer_setup* setup);
// Why the last gdi_create_printer_dc answered null: the print
// system's text; empty after a success or when it told none.
std::string gdi_printer_dc_failure();
// A context for a printer a print dialog has set up (its page, copies and
// output as the dialog left them); the context owns it from here on, also
// when the answer is null.
class QPrinter;
gdi_dc* gdi_create_printer_dc_from(QPrinter* printer, int max_dpi = 300);

// The document and its sheets (StartDoc, StartPage, EndPage, EndDoc,
// AbortDoc). Each answers a positive value on success and 0 or less on
// failure: a call out of order, a context that is no printer context, or the
// print system refusing the job (`gdi_printer_error` then says why). A sheet
// starts white. On recording contexts they only trace (and may be scripted).
int gdi_start_doc(gdi_dc* dc, const char16_t* document);
int gdi_start_page(gdi_dc* dc);
int gdi_end_page(gdi_dc* dc);
int gdi_end_doc(gdi_dc* dc);
int gdi_abort_doc(gdi_dc* dc);
// The print system's text for the last failure of a printer context.
std::string gdi_printer_error(gdi_dc* dc);
// The spooler's status (spool_status) of the last document the print system
// refused: SPOOL_ERR_FORMAT when the printer takes no PDF documents (a
// queue of raw streams only); SPOOL_OK (0) otherwise.
int gdi_printer_status(gdi_dc* dc);
