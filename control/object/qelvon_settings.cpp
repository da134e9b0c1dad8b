// ViewerSettings: defaults, loading and saving, in the stored order.
#include <cstring>

#include "base/dara_log.h"
#include "control/object/qelvon_app.h"
#include "control/view/qelvon_view_rules.h"
#include "platform/registry/reg_store.h"
#include "platform/ui/ui_message.h"

namespace {

// Shown for both ways a save can fail: the key does not open for writing, or the values cannot be
// written.
constexpr const char16_t* kSaveFailed = u"[201]: Unable to save Rovik Registry Settings.";

// The store has no float type, so Rotation travels as the bit pattern in a 4-byte number: 90.0f is
// stored as 0x42B40000, not as 90. memcpy copies the bits without breaking the aliasing rules.
std::uint32_t float_bits(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// The reverse of float_bits. A plain 90 in the store would come back as about 1.26e-43.
float bits_float(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// A number read on its own: kept when missing or not a 4-byte number.
void read_dword(const RegKey& key, const char16_t* name, std::int32_t* member) {
    std::uint32_t v = 0;
    // The cast keeps the bits, so a stored 0xFFFFFFFF arrives as -1, mirroring the cast in
    // SaveSettings.
    if (key.query_dword(name, &v) == REG_OK) *member = static_cast<std::int32_t>(v);
}

// A text read whole and cut at 1,023 characters.
void read_text(const RegKey& key, const char16_t* name, std::u16string* member) {
    // Read into a local first, so a failed query leaves the member's default untouched.
    std::u16string v;
    if (key.query_string(name, &v) != REG_OK) return;
    if (v.size() > kQelvonTextCapacity - 1) v.resize(kQelvonTextCapacity - 1);
    *member = std::move(v);
}

// Lowest byte first, whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
reg_value_record dword(const char16_t* name, std::uint32_t v) {
    return {name,
            REG_TYPE_DWORD,
            {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

// UTF-16 with the low byte first and a two-byte terminator: "A" gives 41 00 00 00, and an empty
// text gives just 00 00.
reg_value_record text(const char16_t* name, const std::u16string& v) {
    reg_value_record r{name, REG_TYPE_SZ, {}};
    for (char16_t c : v) {
        r.data.push_back(static_cast<std::uint8_t>(c));
        r.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    r.data.push_back(0);
    r.data.push_back(0);
    return r;
}

}  // namespace

// LoadSettings runs this first, so whatever the store lacks keeps the value set here.
void CQelvonApp::SetDefaultSettings() {
    Toolbar = 1;
    ToolbarDocked = 1;
    Rotation = 0.0f;
    // Depends on the host, so host_path_ must be set before the defaults are.
    ScaleOption = qelvon_default_scale_option(host_path_);
    ToolbarPos = QelvonRect{};
    qelvon_markup_defaults(&MarkupSettings, false);
    TextStampStrings.clear();
    UserUnits = 1;
    Mono = 0;
    Color1 = 0;
    Color0 = 0;
    MediaColor = 0;
    ColorConv = 2;
    ShowHotspots = 0;
    FontMapOpt2 = 2;
    FilterIndex = 1;
    TiffViewMode = 0;
    TiffQuantize = 0;
    TiffScrollingOpt = 0;
    TiffEnhMono = 0;
    PrintRIPOption = 0;
    PrintCutLines = 0;
    PrintStamp = 0;
    // No printer is chosen until a print needs one: the print system is not
    // asked while the control starts.
    DefaultPrinterName.clear();
    ImplicitRegions = 0;
    EnableLogging = 0;
    DownloadMaxSize = kQelvonDownloadMaxKb;
    DownloadTimeLimit = kQelvonDownloadSeconds;
    // This and the next three are neither loaded nor saved, so each LoadSettings call puts them
    // back to these values.
    screen_text_mode = 0;
    screen_flags = 0;
    option6_word = 1;
    automatic_markup_files = 1;
}

void CQelvonApp::LoadSettings() {
    SetDefaultSettings();
    RegKey key;
    // Without a stored key the defaults stand as they are.
    if (key.open(REG_ROOT_CURRENT_USER, registry_key_, false) != REG_OK) return;
    read_dword(key, u"Toolbar", &Toolbar);
    // Replaces whatever was just read, so Toolbar is 1 after every load.
    Toolbar = 1;
    read_dword(key, u"ToolbarDocked", &ToolbarDocked);
    // A rotation or scaling mode the viewer does not have keeps its default.
    std::uint32_t bits = 0;
    if (key.query_dword(u"Rotation", &bits) == REG_OK) {
        if (qelvon_quarter_turns(bits_float(bits)) >= 0)
            Rotation = bits_float(bits);
        else
            log_report(1, "the stored Rotation %g is not 0, 90, 180 or 270: %g is used",
                       static_cast<double>(bits_float(bits)), static_cast<double>(Rotation));
    }
    // Starts from the default, so a missing value cannot change ScaleOption.
    std::int32_t mapping = ScaleOption;
    read_dword(key, u"ScaleOption", &mapping);
    if (qelvon_known_mapping(mapping))
        ScaleOption = mapping;
    else
        log_report(1, "the stored ScaleOption %d is not 0 to 3: %d is used", mapping, ScaleOption);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // Only a block of exactly 16 bytes is taken: left, top, right and bottom, each lowest byte
    // first, so F6 FF FF FF is -10. The top byte is widened to unsigned before its shift, because
    // 0x80 or more would not fit a signed int.
    if (key.query(u"ToolbarPos", &type, &data) == REG_OK && data.size() == 16) {
        std::int32_t v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<std::int32_t>(data[4 * i] | (data[4 * i + 1] << 8) | (data[4 * i + 2] << 16) |
                                             (static_cast<std::uint32_t>(data[4 * i + 3]) << 24));
        ToolbarPos = {v[0], v[1], v[2], v[3]};
    }
    // qelvon_markup_read gets a bare pointer and no length, so the size must match exactly before
    // the call.
    if (key.query(u"MarkupSettings", &type, &data) == REG_OK && data.size() == kMarkupSettingsSize)
        qelvon_markup_read(data.data(), &MarkupSettings);
    // Runs on the defaults too, when no block of the right size was stored.
    qelvon_markup_repair(&MarkupSettings);
    read_text(key, u"TextStampStrings", &TextStampStrings);
    read_dword(key, u"UserUnits", &UserUnits);
    read_dword(key, u"Mono", &Mono);
    read_dword(key, u"Color1", &Color1);
    read_dword(key, u"Color0", &Color0);
    read_dword(key, u"MediaColor", &MediaColor);
    read_dword(key, u"ColorConv", &ColorConv);
    read_dword(key, u"ShowHotspots", &ShowHotspots);
    read_dword(key, u"FontMapOpt2", &FontMapOpt2);
    read_dword(key, u"FilterIndex", &FilterIndex);
    read_dword(key, u"TiffViewMode", &TiffViewMode);
    read_dword(key, u"TiffQuantize", &TiffQuantize);
    read_dword(key, u"TiffScrollingOpt", &TiffScrollingOpt);
    read_dword(key, u"TiffEnhMono", &TiffEnhMono);
    read_dword(key, u"PrintRIPOption", &PrintRIPOption);
    read_dword(key, u"PrintCutLines", &PrintCutLines);
    read_dword(key, u"PrintStamp", &PrintStamp);
    read_text(key, u"DefaultPrinterName", &DefaultPrinterName);
    read_dword(key, u"ImplicitRegions", &ImplicitRegions);
    read_dword(key, u"EnableLogging", &EnableLogging);
    // Read only, as EnableLogging; a value of 0 or below keeps the default.
    read_dword(key, u"DownloadMaxSize", &DownloadMaxSize);
    // Stored numbers from 0x80000000 up turn negative in read_dword, so they fall back to the
    // default as well.
    if (DownloadMaxSize <= 0) DownloadMaxSize = kQelvonDownloadMaxKb;
    read_dword(key, u"DownloadTimeLimit", &DownloadTimeLimit);
    if (DownloadTimeLimit <= 0) DownloadTimeLimit = kQelvonDownloadSeconds;
}

void CQelvonApp::SaveSettings() {
    RegKey key;
    if (key.open(REG_ROOT_CURRENT_USER, registry_key_, true) != REG_OK) {
        ui_message_box(kSaveFailed);
        return;
    }
    auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    reg_value_record pos{u"ToolbarPos", REG_TYPE_BINARY, {}};
    // Writes the layout LoadSettings expects; shifting the unsigned form keeps negative
    // coordinates exact, so -10 becomes F6 FF FF FF.
    for (std::int32_t v : {ToolbarPos.left, ToolbarPos.top, ToolbarPos.right, ToolbarPos.bottom})
        for (int i = 0; i < 4; ++i) pos.data.push_back(static_cast<std::uint8_t>(u(v) >> (8 * i)));
    // Sized in advance, because qelvon_markup_write fills the buffer through a bare pointer.
    reg_value_record markup{u"MarkupSettings", REG_TYPE_BINARY,
                            std::vector<std::uint8_t>(kMarkupSettingsSize)};
    qelvon_markup_write(MarkupSettings, markup.data.data());
    // In the stored order; written in one change of the store.
    const std::vector<reg_value_record> values = {
        dword(u"Toolbar", u(Toolbar)),
        dword(u"ToolbarDocked", u(ToolbarDocked)),
        dword(u"Rotation", float_bits(Rotation)),
        dword(u"ScaleOption", u(ScaleOption)),
        pos,
        markup,
        text(u"TextStampStrings", TextStampStrings.substr(0, kQelvonTextCapacity - 1)),
        dword(u"UserUnits", u(UserUnits)),
        dword(u"Mono", u(Mono)),
        dword(u"Color1", u(Color1)),
        dword(u"Color0", u(Color0)),
        dword(u"MediaColor", u(MediaColor)),
        dword(u"ColorConv", u(ColorConv)),
        dword(u"ShowHotspots", u(ShowHotspots)),
        dword(u"FontMapOpt2", u(FontMapOpt2)),
        dword(u"FilterIndex", u(FilterIndex)),
        dword(u"TiffViewMode", u(TiffViewMode)),
        dword(u"TiffQuantize", u(TiffQuantize)),
        dword(u"TiffScrollingOpt", u(TiffScrollingOpt)),
        dword(u"PrintRIPOption", u(PrintRIPOption)),
        dword(u"PrintCutLines", u(PrintCutLines)),
        dword(u"PrintStamp", u(PrintStamp)),
        text(u"DefaultPrinterName", DefaultPrinterName.substr(0, kQelvonTextCapacity - 1)),
        dword(u"ImplicitRegions", u(ImplicitRegions)),
    };
    if (key.set_many(values) != REG_OK) ui_message_box(kSaveFailed);
}
