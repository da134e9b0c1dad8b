// The printer backend: a raster context of the sheet, its sheets painted
// into a PDF document laid out as Qt's printer of the named print-system
// queue, and the document sent to the queue through the spooler.
#include "platform/gdi/gdi_print_dc.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QTemporaryFile>

#include <cmath>
#include <memory>

#include "platform/gdi/gdi_internal.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"
#include "platform/spool/spool.h"

using namespace gdi_impl;

namespace {

// The printer (its page, copies and options as set up) and, while a
// document is open, the PDF file its sheets are painted into. A printer a
// dialog set to print into a PDF file of the user's is painted on itself.
struct PrinterJob {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<QPdfWriter> pdf;
    QPagedPaintDevice* device = nullptr;  // what the sheets are painted on
    int dpi = 0;                          // its resolution
    QPainter painter;
    bool in_doc = false;
    bool in_page = false;
    int pages = 0;
    std::string error;
    int status = SPOOL_OK;

    // Ends the document's painting and lets its file go (a document painted
    // on the printer itself is aborted).
    void drop_document() {
        if (painter.isActive()) {
            if (device == printer.get()) printer->abort();
            painter.end();
        }
        device = nullptr;
        pdf.reset();
        file.reset();
    }
};

PrinterJob* job_of(gdi_dc* dc) {
    return dc ? static_cast<PrinterJob*>(dc->printer_job) : nullptr;
}

void release_job(gdi_dc* dc) {
    PrinterJob* job = job_of(dc);
    if (!job) return;
    job->drop_document();
    delete job;
    dc->printer_job = nullptr;
}

QString qstr(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}

// Whether the raster context's pixels can be had.
Pixmap* sheet(gdi_dc* dc) {
    return dc->backend->surface ? dc->backend->surface(dc) : nullptr;
}

// A raster context of the printer's printable area, holding the job.
gdi_dc* make_dc(std::unique_ptr<PrinterJob> job, int max_dpi) {
    QPrinter& p = *job->printer;
    const QRectF area = p.pageLayout().paintRect(QPageLayout::Point);
    if (area.width() <= 0 || area.height() <= 0) return nullptr;
    double dpi = max_dpi > 0 ? max_dpi : 300;
    const double inches2 = (area.width() / 72.0) * (area.height() / 72.0);
    constexpr double kMaxPixels = 40e6;
    if (dpi * dpi * inches2 > kMaxPixels) dpi = std::floor(std::sqrt(kMaxPixels / inches2));
    if (dpi < 10) dpi = 10;
    const int idpi = static_cast<int>(dpi);
    gdi_surface_desc d{};
    d.width = static_cast<int>(area.width() / 72.0 * idpi);
    d.height = static_cast<int>(area.height() / 72.0 * idpi);
    d.dpi_x = d.dpi_y = idpi;
    d.object_type = GDI_OBJ_DC;
    d.is_printer = 1;
    if (d.width <= 0 || d.height <= 0) return nullptr;
    gdi_dc* dc = gdi_create_image_dc(&d);
    if (!dc) return nullptr;
    dc->printer_job = job.release();
    dc->printer_release = release_job;
    return dc;
}

}  // namespace

namespace {
// Printer contexts are made on the application's thread. (Not a
// thread_local: one with a destructor would keep the control's library
// mapped after its hosts unload it.)
std::string g_dc_failure;
}  // namespace

std::string gdi_printer_dc_failure() {
    return g_dc_failure;
}

gdi_dc* gdi_create_printer_dc(const char16_t* printer, const gdi_printer_setup* setup) {
    GDI_CALL(gdi_dc*, "create_printer_dc", qstr(printer).toStdString());
    g_dc_failure.clear();
    const QString name = qstr(printer);
    if (name.isEmpty()) GDI_RET(static_cast<gdi_dc*>(nullptr));
    // Qt's print support waits on the print server without a bound: it is
    // asked only about a printer the spooler has just found.
    spool_printer known;
    if (spool_printer_info(name.toStdString(), &known, &g_dc_failure) != SPOOL_OK)
        GDI_RET(static_cast<gdi_dc*>(nullptr));
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull()) GDI_RET(static_cast<gdi_dc*>(nullptr));
    gdi_printer_setup s = setup ? *setup : gdi_printer_setup{};
    auto job = std::make_unique<PrinterJob>();
    job->printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    QPrinter& p = *job->printer;
    p.setOutputFormat(QPrinter::NativeFormat);
    p.setPrinterName(name);
    if (s.paper_width > 0 && s.paper_length > 0)
        p.setPageSize(QPageSize(QSizeF(s.paper_width / 10.0, s.paper_length / 10.0), QPageSize::Millimeter));
    if (s.orientation == 1) p.setPageOrientation(QPageLayout::Portrait);
    if (s.orientation == 2) p.setPageOrientation(QPageLayout::Landscape);
    if (s.copies > 1) p.setCopyCount(s.copies);
    if (s.color == 2) p.setColorMode(QPrinter::Color);
    if (s.color == 1) p.setColorMode(QPrinter::GrayScale);
    GDI_RET(make_dc(std::move(job), s.max_dpi));
}

gdi_dc* gdi_create_printer_dc_from(QPrinter* printer, int max_dpi) {
    GDI_CALL(gdi_dc*, "create_printer_dc_from", std::string());
    g_dc_failure.clear();
    std::unique_ptr<QPrinter> owned(printer);
    if (!owned) GDI_RET(static_cast<gdi_dc*>(nullptr));
    auto job = std::make_unique<PrinterJob>();
    job->printer = std::move(owned);
    GDI_RET(make_dc(std::move(job), max_dpi));
}

int gdi_start_doc(gdi_dc* dc, const char16_t* document) {
    GDI_CALL(int, "start_doc", qstr(document).toStdString());
    PrinterJob* job = job_of(dc);
    if (!job) GDI_RET(dc && dc->desc.is_printer ? 1 : 0);
    if (job->in_doc) GDI_RET(0);
    job->error.clear();
    job->status = SPOOL_OK;
    QPrinter& p = *job->printer;
    p.setDocName(qstr(document));
    if (p.outputFormat() == QPrinter::PdfFormat) {
        if (!job->painter.begin(&p)) {
            job->error = "the file " + p.outputFileName().toStdString() + " cannot be written";
            GDI_RET(0);
        }
        job->device = &p;
        job->dpi = p.resolution();
        job->in_doc = true;
        job->pages = 0;
        GDI_RET(1);
    }
    // The sheets go into a file of the user's own (made exclusively, 0600, in
    // the private temporary folder) and from there to the print system as one
    // PDF document.
    std::string folder;
    if (shell_private_temp_folder(&folder) != SHELL_OK) {
        job->error = "the print's document cannot be written: no private temporary folder";
        GDI_RET(0);
    }
    job->file = std::make_unique<QTemporaryFile>(QString::fromStdString(folder) +
                                                 QStringLiteral("/lumbrel-print-XXXXXX.pdf"));
    if (!job->file->open()) {
        job->error = "the print's document cannot be written in " + folder + ": " +
                     job->file->errorString().toStdString();
        job->file.reset();
        GDI_RET(0);
    }
    job->pdf = std::make_unique<QPdfWriter>(job->file.get());
    job->pdf->setPageLayout(p.pageLayout());
    job->pdf->setResolution(p.resolution());
    job->pdf->setTitle(p.docName());
    job->pdf->setCreator(QStringLiteral("Lumbrel"));
    if (!job->painter.begin(job->pdf.get())) {
        job->error = "the print's document cannot be started";
        job->drop_document();
        GDI_RET(0);
    }
    job->device = job->pdf.get();
    job->dpi = job->pdf->resolution();
    job->in_doc = true;
    job->pages = 0;
    GDI_RET(1);
}

int gdi_start_page(gdi_dc* dc) {
    GDI_CALL(int, "start_page", std::string());
    PrinterJob* job = job_of(dc);
    if (!job) GDI_RET(dc && dc->desc.is_printer ? 1 : 0);
    if (!job->in_doc || job->in_page) GDI_RET(0);
    if (Pixmap* pm = sheet(dc)) std::fill(pm->px.begin(), pm->px.end(), 0xFFFFFFFFu);
    job->in_page = true;
    GDI_RET(1);
}

int gdi_end_page(gdi_dc* dc) {
    GDI_CALL(int, "end_page", std::string());
    PrinterJob* job = job_of(dc);
    if (!job) GDI_RET(dc && dc->desc.is_printer ? 1 : 0);
    if (!job->in_page) GDI_RET(0);
    job->in_page = false;
    Pixmap* pm = sheet(dc);
    if (!pm) GDI_RET(0);
    if (job->pages > 0 && !job->device->newPage()) {
        job->error = "the print's document cannot take a new sheet";
        GDI_RET(0);
    }
    const QImage image(reinterpret_cast<const uchar*>(pm->px.data()), pm->width, pm->height, pm->width * 4,
                       QImage::Format_RGB32);
    // The sheet's pixels fill the printable area, whatever the printer's own resolution.
    const QRectF target = job->device->pageLayout().paintRectPixels(job->dpi);
    job->painter.drawImage(QRectF(0, 0, target.width(), target.height()), image);
    ++job->pages;
    GDI_RET(1);
}

namespace {

// The job's options as Qt's own print support gives them to the print
// system: the paper, the copies, the sides, the orientation and the options
// a print dialog set.
spool_options job_options(const QPrinter& p) {
    spool_options o;
    const QPageLayout layout = p.pageLayout();
    o.emplace_back("media", layout.pageSize().key().toStdString());
    const int copies = p.copyCount();
    if (copies > 1) {
        o.emplace_back("copies", std::to_string(copies));
        if (p.collateCopies()) o.emplace_back("Collate", "True");
    }
    const bool landscape = layout.orientation() == QPageLayout::Landscape;
    switch (p.duplex()) {
        case QPrinter::DuplexNone:
            o.emplace_back("sides", "one-sided");
            break;
        case QPrinter::DuplexAuto:
            o.emplace_back("sides", landscape ? "two-sided-short-edge" : "two-sided-long-edge");
            break;
        case QPrinter::DuplexLongSide:
            o.emplace_back("sides", "two-sided-long-edge");
            break;
        case QPrinter::DuplexShortSide:
            o.emplace_back("sides", "two-sided-short-edge");
            break;
    }
    if (landscape) o.emplace_back("landscape", "");
    // The print dialog's own options (pages per sheet, banners, ...): name
    // and value in turn, under the key Qt's CUPS support keeps them.
    constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
    if (QPrintEngine* engine = p.printEngine()) {
        const QStringList list = engine->property(kCupsOptions).toStringList();
        for (qsizetype i = 0; i + 1 < list.size(); i += 2)
            o.emplace_back(list[i].toStdString(), list[i + 1].toStdString());
    }
    return o;
}

}  // namespace

int gdi_end_doc(gdi_dc* dc) {
    GDI_CALL(int, "end_doc", std::string());
    PrinterJob* job = job_of(dc);
    if (!job) GDI_RET(dc && dc->desc.is_printer ? 1 : 0);
    if (!job->in_doc || job->in_page) GDI_RET(0);
    job->in_doc = false;
    if (job->pages == 0) {
        // A document of no sheets: nothing goes to the printer.
        job->drop_document();
        GDI_RET(1);
    }
    const bool ended = job->painter.end();
    if (!job->pdf) {
        // The dialog's PDF file.
        job->drop_document();
        if (!ended)
            job->error = "the file " + job->printer->outputFileName().toStdString() + " cannot be written";
        GDI_RET(ended ? 1 : 0);
    }
    job->pdf.reset();
    if (!ended || !job->file->flush()) {
        job->error = "the print's document cannot be written: " + job->file->fileName().toStdString();
        job->drop_document();
        GDI_RET(0);
    }
    // The print system's answer is the print's: a queue that refuses the
    // document or takes no jobs fails it with its own words.
    const QPrinter& p = *job->printer;
    job->status =
        spool_print_file(p.printerName().toStdString(), p.docName().toStdString(),
                         job->file->fileName().toStdString(), "application/pdf", job_options(p), &job->error);
    job->drop_document();
    GDI_RET(job->status == SPOOL_OK ? 1 : 0);
}

int gdi_abort_doc(gdi_dc* dc) {
    GDI_CALL(int, "abort_doc", std::string());
    PrinterJob* job = job_of(dc);
    if (!job) GDI_RET(dc && dc->desc.is_printer ? 1 : 0);
    if (!job->in_doc) GDI_RET(0);
    job->drop_document();
    job->in_doc = job->in_page = false;
    GDI_RET(1);
}

std::string gdi_printer_error(gdi_dc* dc) {
    PrinterJob* job = job_of(dc);
    return job ? job->error : std::string();
}

int gdi_printer_status(gdi_dc* dc) {
    PrinterJob* job = job_of(dc);
    return job ? job->status : SPOOL_OK;
}
