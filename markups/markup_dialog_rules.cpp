// The window-free rules of the markup dialogs.
#include "markups/markup_dialog_rules.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/dara_cvt.h"
#include "base/dara_log.h"

// ---- text dialogs ----

const std::vector<std::u16string>& MarkupFontSizes() {
    static const std::vector<std::u16string> sizes = {u"8",  u"10", u"12", u"14", u"16", u"18", u"20",
                                                      u"22", u"24", u"26", u"28", u"36", u"48", u"72"};
    return sizes;
}

// The standard sizes are copied, so an appended size never reaches the shared table. "12" selects
// index 2, "13" is appended as a fifteenth entry and selects index 14, and an empty size selects
// index 0, "8".
std::vector<std::u16string> MarkupSizeList(const std::u16string& size, int* selected) {
    std::vector<std::u16string> items = MarkupFontSizes();
    int at = 0;  // the first entry unless the size is found or appended
    const auto it = std::find(items.begin(), items.end(), size);
    if (it != items.end()) {
        at = static_cast<int>(it - items.begin());
    } else if (!size.empty()) {
        items.push_back(size);
        at = static_cast<int>(items.size()) - 1;
    }
    if (selected) *selected = at;
    return items;
}

const std::vector<std::u16string>& MarkupStampFaces() {
    static const std::vector<std::u16string> faces = {u"Arial", u"Courier New", u"Times New Roman"};
    return faces;
}

// Turning one option off leaves the other untouched, so both may be off but a call that turns one
// on never leaves both on.
void MarkupSetConnector(int which, bool on, std::int32_t* line_only, std::int32_t* arrow) {
    if (which == 1) {
        *line_only = on;
        if (on) *arrow = 0;
    } else {
        *arrow = on;
        if (on) *line_only = 0;
    }
}

// The second flag is derived from the new value of the first rather than toggled itself, so
// exactly one is set after a click, even when both started equal.
void MarkupToggleShape(int which, std::int32_t* rectangle, std::int32_t* circle) {
    if (which == 0) {
        *rectangle = !*rectangle;
        *circle = !*rectangle;
    } else {
        *circle = !*circle;
        *rectangle = !*circle;
    }
}

// ---- stamps ----

const char16_t* const kMarkupDefaultStamps = u"Approved\nConfidential\nReceived\nReviewed\nRevised";

std::vector<std::u16string> MarkupSplitLines(std::u16string_view text) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    // The strict comparison drops the empty piece after a final newline, while empty lines in
    // between are kept: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::u16string> MarkupStampList(const std::u16string& user_stamps) {
    std::vector<std::u16string> out = MarkupSplitLines(kMarkupDefaultStamps);
    for (std::u16string& s : MarkupSplitLines(user_stamps)) out.push_back(std::move(s));
    return out;
}

void MarkupStampDialogOk(MarkupTextStampValues& values, std::u16string& user_stamps) {
    // Without a typed stamp, the stamp picked in the list and the user's list both stay as they
    // are.
    if (values.typed.empty()) return;
    values.stamp = values.typed;
    if (!user_stamps.empty()) user_stamps += u'\n';
    user_stamps += values.typed;
}

// ---- hyperlinks ----

const char16_t* const kMarkupBehaviours[2] = {u"_blank", u"_replace"};
const char16_t* const kMarkupBehaviourTexts[2] = {u"new window", u"same window"};

int MarkupBehaviourIndex(const std::u16string& behaviour) {
    for (int i = 0; i < 2; ++i)
        if (behaviour == kMarkupBehaviours[i]) return i;
    return 0;
}

std::u16string MarkupBehaviourAt(int index) {
    // Any index but 1 falls back to the first behaviour, so a -1 for no selection cannot read
    // outside the table.
    return kMarkupBehaviours[index == 1 ? 1 : 0];
}

void MarkupHyperlinkSettleTip(MarkupHyperlinkValues& values) {
    if (values.screen_tip.empty()) values.screen_tip = values.url;
}

namespace {

// The non-empty names of a path.
std::vector<std::u16string_view> components(std::u16string_view p) {
    // The views point into the caller's string, which must outlive them. Leading, trailing and
    // doubled slashes leave no empty names: "/a//b/" gives "a" and "b".
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find(u'/', start);
        if (end == std::u16string_view::npos) end = p.size();
        if (end > start) out.push_back(p.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

// The link climbs from the folder to the deepest common folder, then descends to the file. From
// "/docs/a" to "/docs/b/c.cgm" one name is common, so one "../" is followed by "b/c.cgm".
std::u16string MakeLinkText(const std::u16string& folder, const std::u16string& path) {
    if (folder.size() < 2 || folder.size() > kMarkupMaxPath || path.size() < 2 ||
        path.size() > kMarkupMaxPath)
        return {};
    const bool folder_absolute = folder[0] == u'/', path_absolute = path[0] == u'/';
    const std::vector<std::u16string_view> f = components(folder);
    std::vector<std::u16string_view> p = components(path);
    // A link is made only below a common top folder.
    if (folder_absolute != path_absolute || f.empty() || p.size() < 2 || f[0] != p[0]) return path;
    // Leaving the file's name out of the match keeps at least that name in the link. With folder
    // "/docs/a" and file "/docs/a" the result is "../a"; matching the last name too would give an
    // empty link.
    const std::size_t dirs = p.size() - 1;  // the last name is the file's
    std::size_t common = 0;
    while (common < f.size() && common < dirs && f[common] == p[common]) ++common;
    std::u16string rest;
    for (std::size_t i = common; i < p.size(); ++i) {
        if (!rest.empty()) rest += u'/';
        rest += p[i];
    }
    const std::size_t up = f.size() - common;
    // Each "../" takes three characters, so the length is known before the link is built.
    if (up * 3 + rest.size() > kMarkupMaxPath) return {};
    std::u16string out;
    for (std::size_t i = 0; i < up; ++i) out += u"../";
    return out + rest;
}

std::u16string MarkupBrowseLink(const std::u16string& document_path, const std::u16string& chosen) {
    const std::size_t slash = document_path.rfind(u'/');
    if (slash == std::u16string::npos) return chosen;
    return MakeLinkText(document_path.substr(0, slash), chosen);
}

std::u16string MarkupHotspotAddress(const std::u16string& target, const std::u16string& object,
                                    const std::u16string& behaviour) {
    std::u16string address = target;
    // The size test also protects the substr below, where size() - 3 would wrap round for a
    // shorter target.
    if (object.empty() || target.size() < 3) return address;
    std::u16string tail = target.substr(target.size() - 3);
    for (char16_t& c : tail)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (tail != u"cgm") return address;
    // Target "b.cgm", object "pump" and behaviour "_blank" give "b.cgm#name(pump,_blank)"; with an
    // empty behaviour the comma goes too.
    address += u"#name(" + object;
    if (!behaviour.empty()) address += u"," + behaviour;
    return address + u")";
}

// ---- measurement ----

const std::vector<MarkupUnit>& MarkupUnits() {
    // The order matters: MarkupFirstUnits takes entries 0 to 6 and MarkupSecondUnits adds entry 7,
    // so a unit inserted before the end changes both lists.
    static const std::vector<MarkupUnit> units = {
        {u"mm", 1.0f},          {u"cm", 10.0f},     {u"meters", 1000.0f},
        {u"km", 1000000.0f},    {u"inches", 25.4f}, {u"feet", 304.8f},
        {u"miles", 1609344.0f}, {u"cubits", 1.0f},  {u"", 1.0f}};
    return units;
}

std::vector<std::u16string> MarkupFirstUnits() {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < 7; ++i) out.emplace_back(MarkupUnits()[i].name);
    return out;
}

std::vector<std::u16string> MarkupSecondUnits() {
    std::vector<std::u16string> out = MarkupFirstUnits();
    out.emplace_back(MarkupUnits()[7].name);
    return out;
}

double MarkupMillimetresPerUnit(std::u16string_view unit) {
    for (const MarkupUnit& u : MarkupUnits())
        if (unit == u.name) return u.millimetres;
    return 1.0;
}

// For 2 "cm" standing for 5 of the second unit, the factor is 5 / (10 x 2) = 0.25. The second
// unit's name plays no part, as the result is already counted in that unit.
double MarkupMeasurementFactor(double first_value, std::u16string_view first_unit, double second_value) {
    const double per = MarkupMillimetresPerUnit(first_unit);
    const double factor = second_value / (per * first_value);
    // The negated comparison also catches a NaN first value. The division has already run by then,
    // but its result is dropped here. A second value of 0 passes and gives the factor 0.
    if (!(first_value > 0) || !std::isfinite(factor)) {
        log_report(100, "measurement scale %g %s = %g: the first value must be above 0, the factor stays 1\n",
                   first_value, cvt_to_utf8(first_unit).c_str(), second_value);
        return 1.0;
    }
    return factor;
}

std::u16string MarkupMeasurementCheck(const MarkupMeasurementValues& v) {
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(v.first_value > 0 && v.first_value <= 1000))
        return u"Please enter a number above 0 and up to 1000.";
    if (!(v.second_value >= 0 && v.second_value <= 1000)) return u"Please enter a number between 0 and 1000.";
    if (v.precision < 0 || v.precision > 10) return u"Please enter an integer between 0 and 10.";
    return {};
}

namespace {

// The length is bounded by the array, so a unit filling all eight characters needs no terminator.
std::u16string unit_text(const char16_t (&unit)[8]) {
    std::size_t n = 0;
    while (n < 8 && unit[n]) ++n;
    return std::u16string(unit, n);
}

void set_unit(char16_t (&unit)[8], const std::u16string& text) {
    // Clearing first removes the rest of a longer earlier name, and copying at most seven
    // characters keeps the last one zero.
    std::fill(std::begin(unit), std::end(unit), u'\0');
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 7), unit);
}

}  // namespace

MarkupMeasurementValues MarkupMeasurementFromSettings(const MarkupSettings& s) {
    MarkupMeasurementValues v;
    v.first_value = s.first_value;
    v.second_value = s.second_value;
    v.first_unit = unit_text(s.first_unit);
    v.second_unit = unit_text(s.second_unit);
    v.arrowheads = s.measure_arrows;
    v.show_angle = s.show_angle;
    v.precision = s.precision;
    // The factor is worked out afresh from the stored values; MarkupMeasurementToSettings does not
    // store it.
    v.factor = MarkupMeasurementFactor(v.first_value, v.first_unit, v.second_value);
    return v;
}

void MarkupMeasurementToSettings(const MarkupMeasurementValues& v, MarkupSettings* s) {
    s->first_value = v.first_value;
    s->second_value = v.second_value;
    set_unit(s->first_unit, v.first_unit);
    set_unit(s->second_unit, v.second_unit);
    s->measure_arrows = v.arrowheads;
    s->show_angle = v.show_angle;
    s->precision = v.precision;
}

// ---- symbols ----

const char16_t* const kMarkupNoSymbolsText = u"[273]: Unable to find Symbols directory";

std::string MarkupSymbolsFolder(const std::u16string& module_directory) {
    return cvt_to_utf8(module_directory) + "/Symbols";
}

std::vector<MarkupSymbolFile> MarkupScanSymbols(const std::string& folder, bool* found) {
    namespace fs = std::filesystem;
    std::vector<MarkupSymbolFile> out;
    std::error_code ec;
    // With an error code the constructor reports an unreadable folder instead of throwing. A
    // readable but empty folder still sets *found to true.
    fs::directory_iterator it(fs::u8path(folder), ec);
    if (found) *found = !ec;
    if (ec) return out;
    for (const fs::directory_entry& e : it) {
        std::error_code fe;
        if (!e.is_regular_file(fe)) continue;
        const std::string name = e.path().filename().string();
        // Shorter names cannot hold the extension, and the substr below would start before the
        // name.
        if (name.size() < 4) continue;
        const std::string ext = name.substr(name.size() - 4);
        if (ext != ".ico" && ext != ".bmp") continue;
        MarkupSymbolFile f;
        f.path = e.path().string();
        f.icon = ext == ".ico";
        std::string title = name.substr(0, name.size() - 4);
        // The "-t" leaves the label of icons too, but only bitmaps become tiled: "brick-t.bmp" is
        // a tiled "brick", "brick-t.ico" a plain one.
        const bool dash_t = title.size() >= 2 && title.compare(title.size() - 2, 2, "-t") == 0;
        if (dash_t) title.resize(title.size() - 2);
        f.tiled = dash_t && !f.icon;
        f.label = cvt_to_utf16(title);
        out.push_back(std::move(f));
    }
    // Directory iteration has no defined order. All paths share the folder, so comparing them
    // orders by file name, in byte order with capitals before small letters.
    std::sort(out.begin(), out.end(),
              [](const MarkupSymbolFile& a, const MarkupSymbolFile& b) { return a.path < b.path; });
    return out;
}
