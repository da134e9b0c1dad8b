// A written PDF read back through qpdf's library (see fuzz_pdf_check.h).
#include "fuzz/fuzz_pdf_check.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cctype>
#include <cstring>
#include <exception>
#include <string>

namespace {

// Whether the address is one a link may open (a place in the document, or an http, https or
// mailto address), written in URI characters alone.
bool followable(const std::string& uri) {
    for (unsigned char c : uri)
        if (!(std::isalnum(c) || std::strchr("-._~:/?#[]@!$&'*+,;=%", c))) return false;
    // A fragment such as "#sheet2" has no scheme, so it must be accepted before the scheme test
    // below.
    if (uri.rfind('#', 0) == 0) return true;
    std::string scheme = uri.substr(0, uri.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uri.find(':') != std::string::npos &&
           (scheme == "http" || scheme == "https" || scheme == "mailto");
}

}  // namespace

// On failure the reason goes to *why, which must not be null; on success *why is left untouched.
bool fuzz_pdf_sound(const std::string& path, std::string* why) {
    try {
        QPDF pdf;
        // This only stops the printing; warnings are still collected for anyWarnings().
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        // Opening a file does not load every object, so a full rewrite in memory makes qpdf
        // resolve what it writes. The warning test has to follow write() to see what that turns
        // up.
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setStreamDataMode(qpdf_s_uncompress);  // every stream decoded
        writer.write();
        writer.getBufferSharedPointer();  // the written bytes, freed here
        if (pdf.anyWarnings()) {
            *why = "the PDF does not parse without warnings";
            return false;
        }
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            // A page without /Annots yields a null object and is skipped here.
            if (!annots.isArray()) continue;
            for (int i = 0; i < annots.getArrayNItems(); ++i) {
                QPDFObjectHandle action = annots.getArrayItem(i).getKey("/A");
                if (action.isNull()) continue;
                // The type tests stand before the reads that depend on them; an action such as
                // /GoTo is refused too.
                if (!action.isDictionary() || !action.getKey("/S").isName() ||
                    action.getKey("/S").getName() != "/URI" || !action.getKey("/URI").isString()) {
                    *why = "a link annotation whose action is not an address";
                    return false;
                }
                if (!followable(action.getKey("/URI").getStringValue())) {
                    *why = "a link annotation to an address a drawing should not open: " +
                           action.getKey("/URI").getStringValue().substr(0, 200);
                    return false;
                }
            }
        }
    } catch (const std::exception& e) {
        *why = std::string("the PDF does not parse: ") + e.what();
        return false;
    }
    return true;
}
