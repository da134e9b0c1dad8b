// Runs a printer or plotter driver through the output layer on synthetic
// pages, band by band, into a file, and hands back the bytes and the messages.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo.h"
#include "printing/rdo/tests/rdo_test_decoder.h"

namespace rdo_test {

// One page: 32-bit pixels 0xRRGGBBxx (colour type 4) or plane rows of
// (width + 7) / 8 bytes for the planes the colour type uses.
struct Page {
    int width = 0;
    int length = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<Bytes> planes[4];
};

// A page of the kind `model` asks for, with runs, noise and blank stretches;
// padding bits beyond the width are zero.
Page make_page(const modelInfo& model, int width, int length, unsigned seed);

struct DriverRun {
    modelInfo model{};
    std::u16string job_name, user_name, option_job_name, option_pin, option_default_pin;
    int band_rows = 16;        // rows in each band handed to the driver
    bool empty_bands = false;  // also hand an empty band (0 rows) before each page's bands
    int status = 0;            // the first failing status of the layer's calls
    int failed_call = -1;      // 0 begin raster ... 4 end raster, 5 free
    Bytes bytes;               // the output file
    std::vector<std::string> messages;
    bool said(const std::string& text) const;
};

// A model for format `format`: option block unset (0xFF), the given settings.
modelInfo make_model(long format, long colour_type, long raster_model, long compression, long across,
                     long along);

// Runs the whole job: begin raster, for every page begin page, its bands,
// end page, then end raster and free memory.
void run_driver(DriverRun& run, const std::vector<Page>& pages);

// The page's rows as a decoder gives them: planes in the order `planes`
// (colour types 0 to 3), or red, green and blue bytes (colour type 4; with
// `colour_runs` blue loses its lowest bit and colour type 0 becomes grey).
std::vector<Row> expected_planes(const Page& page, const std::vector<int>& planes);
std::vector<Row> expected_rgb(const Page& page, bool colour_runs, bool grey);
// Compares decoded rows with expected ones (parts only): an empty string when equal.
std::string compare_rows(const std::vector<Row>& got, const std::vector<Row>& want);

}  // namespace rdo_test

namespace rdo_test {
inline void rdo_set_option_for_test(modelInfo& m, int k, std::int32_t v) {
    std::memcpy(m.options + 4 * k, &v, 4);
}
}  // namespace rdo_test

namespace rdo_test {
inline std::int32_t rdo_option_of(const modelInfo& m, int k) {
    std::int32_t v;
    std::memcpy(&v, m.options + 4 * k, 4);
    return v;
}
// The ESC/P2 colour byte of each plane.
constexpr int kColourBytes[4] = {0x00, 0x02, 0x01, 0x04};
}  // namespace rdo_test

namespace rdo_test {
// Decodes a finished run's output by its format (the driver the layer picked
// for the model) and compares the rows with the pages: empty when they agree,
// else what differs.
std::string round_trip_error(const DriverRun& run, const std::vector<Page>& pages);
}  // namespace rdo_test

namespace rdo_test {
// One job built from arbitrary bytes: a driver's format id, colour type, raster
// model, compression, model number, resolutions, option words and PIN texts,
// pages of 1 to 3000 pixels and 0 to 8 rows cut into bands, their rows from the
// bytes. Runs it through the layer; when the driver took the job, decodes the
// output and compares: empty when it agrees (or the job was refused).
// `accepted` tells whether the driver took the job.
std::string run_bytes_job(const std::uint8_t* data, std::size_t size, bool* accepted = nullptr);
}  // namespace rdo_test
