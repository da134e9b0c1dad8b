// Pictures of views shown a moment ago. A whole drawing of the control's
// window is kept with the inputs of the run that drew it; a paint that would
// run the same inputs again (a zoom back to a view seen before) copies the
// kept pixels instead of interpreting the picture again. The inputs hold
// everything the control hands the run and the file's identity on disk, and
// a generation the control moves on at every change other than of the view,
// which forgets them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/view/qelvon_dc.h"

struct RenderParams;
struct win_host;

// What a drawing run of the window is given. Numbers are compared as their
// bits: a view of -0 is not taken for one of +0.
struct QelvonRunInputs {
    std::uint64_t generation = 0;
    std::u16string file;
    std::uint64_t device = 0, inode = 0;
    std::int64_t bytes = 0, modified_ns = 0, changed_ns = 0;
    std::array<std::int32_t, 4> page{};      // output width and height, resolutions
    std::array<std::uint64_t, 6> numbers{};  // the window's four edges, rotation, zoom
    std::array<std::int64_t, 21> words{};    // the params' and host's other settings
    std::u16string picture_name;             // the picture asked for by name (empty: by number)
    bool operator==(const QelvonRunInputs&) const = default;
};

// What a drawing run hands back that the control keeps.
struct QelvonRunOutputs {
    std::array<double, 4> extent{}, window{};
    long pictures = 0;
    bool layout_follows_view = false;
    std::u16string picture_name;  // the drawn picture's name
};

// The inputs of a run of `params` (filled as the control fills them) and
// `host` on `file`; false when the file cannot be looked at (such a run is
// not kept).
bool qelvon_run_inputs(QelvonRunInputs* out, std::uint64_t generation, const std::u16string& file,
                       const int page[2], const int dpi[2], const RenderParams& params, const win_host& host);

class QelvonViewPictures {
public:
    struct Picture {
        QelvonRunInputs inputs;
        QelvonRunOutputs outputs;
        QelvonDcPtr pixels;
        std::uint64_t used = 0;
    };
    // Keeps a copy of `from`'s pixels (width x height from its corner) as
    // the picture of `inputs`, unless one is kept for the same inputs (the
    // same picture); the least recently used go beyond kMostPictures or
    // kMostBytes.
    void keep(const QelvonRunInputs& inputs, const QelvonRunOutputs& outputs, gdi_dc* from, int width,
              int height);
    // The picture kept for `inputs`, or null.
    const Picture* find(const QelvonRunInputs& inputs);
    void forget() { pictures_.clear(); }
    std::size_t size() const { return pictures_.size(); }

    static constexpr std::size_t kMostPictures = 4;
    static constexpr std::size_t kMostBytes = std::size_t{64} << 20;

private:
    std::vector<Picture> pictures_;
    std::uint64_t clock_ = 0;
};
