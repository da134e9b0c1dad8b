// Enhanced metafiles through the drawing-context facade: a context that
// records the calls made on it as EMF records, and a player that draws the
// records of an EMF onto any context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

// An enhanced-metafile context. The reference context gives the resolution and the size of the
// reference device (null: a screen of 96 dpi and 1024 x 768 pixels). `path` names the file that
// closing writes (null: the picture stays in memory for gdi_close_enh_metafile's `bytes`). `frame`
// is the picture frame in 0.01 mm, inclusive (null: from the bounds of what was drawn);
// `description` may hold the customary application NUL picture-name pair.
// The context is a metafile (gdi_is_metafile, GDI_OBJ_ENHMETADC): pens and brushes go into the file
// when first selected into it and are deleted there when the facade object dies or at close.
gdi_dc* gdi_create_enh_metafile(gdi_dc* reference, const char* path, const gdi_rect* frame,
                                const char16_t* description, std::uint32_t description_length);
// Finishes the file (deleting the objects still in it), writes it to the path given at creation and
// copies its bytes into `bytes` when not null, and deletes the context. Answers 0 when a record
// could not be written or the file could not be saved; the context is deleted either way.
// gdi_delete_dc on a metafile context throws the picture away.
int gdi_close_enh_metafile(gdi_dc* dc, std::vector<std::uint8_t>* bytes);

// Draws the records of an EMF onto `dc`: mapping, world transforms, pens, brushes, modes, save and
// restore, paths, clipping, the primitives, the bitmap records and text. Comment records are passed
// over. Without `placement` one device unit of the picture lands on one device pixel of the context;
// with it the picture's bounds (the header's inclusive device box) are stretched onto that box of the
// context's logical space (the picture's own mapping and world transforms are composed into one world
// transform on the context). With `turns` quarter turns (counter-clockwise as the device shows it,
// negative: clockwise) the placed picture is turned inside the box: its top edge meets the box's
// left edge after one turn, so the box of an odd number of turns is as high as the picture is wide.
// The context's state is saved before and restored after.
// Answers 1 when every record was read; 0 for a damaged or unreadable file (with `message`; the
// records before the damage have been drawn).
int gdi_play_enh_metafile(gdi_dc* dc, const void* data, std::uint64_t size, std::string* message,
                          const gdi_rect* placement = nullptr, int turns = 0);
int gdi_play_enh_metafile_file(gdi_dc* dc, const char* path, std::string* message,
                               const gdi_rect* placement = nullptr, int turns = 0);
