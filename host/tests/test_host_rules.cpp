// The desktop program's rules without windows: command line, placement
// record, registration test, texts, rotation and guides.
#include <gtest/gtest.h>

#include <limits>

#include "host/host_rules.h"

TEST(HostCommandLine, SwitchesAreWholeArguments) {
    struct Case {
        std::vector<std::string> args;
        host_shell_command command;
        std::string file;
        bool setup, only, settings;
    };
    const Case cases[] = {
        {{}, HOST_CMD_NEW, "", false, false, false},
        {{"samples/lines.cgm"}, HOST_CMD_OPEN, "/home/u/samples/lines.cgm", false, false, false},
        {{"/srv/projects/x.cgm"}, HOST_CMD_OPEN, "/srv/projects/x.cgm", false, false, false},
        {{"/s/only/pr.cgm", "other.cgm"}, HOST_CMD_OPEN, "/s/only/pr.cgm", false, false, false},
        {{"-P", "/tmp/a.cgm"}, HOST_CMD_PRINT, "/tmp/a.cgm", false, false, false},
        {{"/p", "/PR", "/Only", "/tmp/a.cgm"}, HOST_CMD_PRINT, "/tmp/a.cgm", true, true, false},
        {{"/pr", "/only", "/tmp/a.cgm"}, HOST_CMD_OPEN, "/tmp/a.cgm", false, false, false},  // no print: no
                                                                                             // effect
        {{"/p", "/only", "/tmp/a.cgm"}, HOST_CMD_PRINT, "/tmp/a.cgm", false, false, false},
        {{"/pr"}, HOST_CMD_NEW, "", false, false, false},  // alone: nothing
        {{"/p", "/tmp/a.cgm", "/s", "1,2,3,a,b,c"}, HOST_CMD_PRINT, "/tmp/a.cgm", false, false, true},
        {{"/tmp/a.cgm", "/s", "10,20,1,a,b,c"}, HOST_CMD_OPEN, "/tmp/a.cgm", false, false, true},
        {{"/s", "10,20,1,a,b,c"}, HOST_CMD_NEW, "", false, false, false},  // no file: no settings
        {{"/embedding", "-Automation", "/dde", "/regserver", "a.tif"},
         HOST_CMD_OPEN,
         "/home/u/a.tif",
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        host_command_line cl = host_parse_command_line(c.args, "/home/u");
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(cl.command, c.command) << what;
        EXPECT_EQ(cl.file, c.file) << what;
        EXPECT_EQ(cl.print_setup, c.setup) << what;
        EXPECT_EQ(cl.stay_here, c.only) << what;
        EXPECT_EQ(cl.has_settings, c.settings) << what;
    }
    host_command_line pt = host_parse_command_line({"/pt", "Plotter", "drv", "lp0", "/x/a.cgm"}, "/");
    EXPECT_EQ(pt.command, HOST_CMD_PRINT_TO);
    EXPECT_EQ(pt.printer, "Plotter");
    EXPECT_EQ(pt.port, "lp0");
    EXPECT_EQ(pt.file, "/x/a.cgm");
    EXPECT_EQ(host_parse_command_line({"/embedding"}, "/").ignored.size(), 1u);
}

TEST(HostCommandLine, PrinterSettingsAreBounded) {
    host_printer_settings s = host_parse_printer_settings("2794,2159,3,Letter,x,y");
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.paper_length, 2794);
    EXPECT_EQ(s.paper_width, 2159);
    EXPECT_EQ(s.copies, 3);
    EXPECT_EQ(s.text1, "Letter");
    EXPECT_EQ(s.text3, "y");
    for (std::string bad : {std::string(""), std::string("1,2,3"), std::string("a,2,3,x,y,z"),
                            std::string("1,2,99999999999,x,y,z"), "1,2,3,x,y," + std::string(300, 'z'),
                            "1,2,3,x,y,z" + std::string(2000, ' ')})
        EXPECT_FALSE(host_parse_printer_settings(bad).valid) << bad.substr(0, 20);
    // "/s" as the last argument: an empty text.
    host_command_line cl = host_parse_command_line({"/a.cgm", "/s"}, "/");
    EXPECT_TRUE(cl.has_settings);
    EXPECT_EQ(cl.settings_text, "");
    EXPECT_FALSE(cl.settings.valid);
}

TEST(HostCommandLine, PrintTicketOfAPrint) {
    struct Case {
        std::vector<std::string> args;
        std::u16string printer;
        int copies, width, length;
    };
    const Case cases[] = {
        {{"/p", "/a.cgm"}, u"", 0, 0, 0},
        {{"/pt", "plotter_b", "x", "y", "/a.cgm"}, u"plotter_b", 0, 0, 0},
        {{"/p", "/a.cgm", "/s", "2970,2100,3,A4,x,y"}, u"", 3, 2100, 2970},
        {{"/pt", "q", "d", "p", "/a.cgm", "/s", "0,0,2,,,"}, u"q", 2, 0, 0},  // no size: the printer's
        {{"/p", "/a.cgm", "/s", "2970,2100"}, u"", 0, 0, 0},                  // does not parse: ignored
        {{"/a.cgm", "/s", "2970,2100,3,A4,x,y"}, u"", 0, 0, 0},               // no print: nothing
    };
    for (const Case& c : cases) {
        const host_ticket_values t = host_print_ticket_values(host_parse_command_line(c.args, "/"));
        const std::string what = c.args.back();
        EXPECT_EQ(t.printer, c.printer) << what;
        EXPECT_EQ(t.copies, c.copies) << what;
        EXPECT_EQ(t.paper_width, c.width) << what;
        EXPECT_EQ(t.paper_length, c.length) << what;
    }
}

TEST(HostPlacement, RoundTripAndRefusedRecords) {
    host_placement p;
    p.length = 44, p.show = kHostShowMaximized, p.min_x = -1, p.min_y = -1, p.max_x = -1, p.max_y = -1;
    p.left = 10, p.top = 20, p.right = 810, p.bottom = 620;
    std::vector<std::uint8_t> b = host_placement_bytes(p);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(b[0], 44);
    EXPECT_EQ(b[8], 3);
    auto back = host_placement_from_bytes(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->left, 10);
    EXPECT_EQ(back->bottom, 620);
    EXPECT_EQ(back->min_x, -1);

    std::vector<std::vector<std::uint8_t>> refused = {
        {}, std::vector<std::uint8_t>(44, 0), std::vector<std::uint8_t>(b.begin(), b.end() - 1)};
    refused.push_back(b), refused.back().push_back(0);                     // 45 bytes
    refused.push_back(b), refused.back()[0] = 40;                          // length word
    refused.push_back(b), refused.back()[8] = 9;                           // show state
    refused.push_back(b), refused.back()[36] = 5, refused.back()[37] = 0;  // right left of left
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_FALSE(host_placement_from_bytes(refused[i])) << i;
}

TEST(HostRegistration, Decision) {
    const std::string here = "/opt/lumbrel/bin/";
    struct Case {
        host_registration_state s;
        bool needed;
    };
    const Case cases[] = {
        {{false, false, "", false}, true},                                   // ProgID unknown
        {{true, false, "", false}, false},                                   // no readable key: left alone
        {{true, true, "/opt/lumbrel/bin/libqelvondun.so", true}, false},     // beside the program
        {{true, true, "", false}, true},                                     // empty
        {{true, true, "/opt/lumbrel/bin/libqelvondun.so", false}, true},     // missing
        {{true, true, "/old/bin/libqelvondun.so", true}, true},              // elsewhere
        {{true, true, "/opt/lumbrel/bin/libother.so", true}, true},          // another file
        {{true, true, "/opt/lumbrel/bin/xlibqelvondun.so", true}, true},     // another file
        {{true, true, "/opt/lumbrel/bin/sub/libqelvondun.so", true}, true},  // another folder
        {{true, true, "libqelvondun.so", true}, true},                       // not absolute
    };
    for (const Case& c : cases) EXPECT_EQ(host_registration_needed(c.s, here), c.needed) << c.s.library;
}

TEST(HostTexts, ZoomTitleRotationFilter) {
    const std::pair<double, const char*> zooms[] = {{2, "200%"},      {0.333, "33.3%"}, {1.5, "150%"},
                                                    {0.125, "12.5%"}, {1, "100%"},      {0.00001, "0.001%"}};
    for (auto [f, text] : zooms) EXPECT_EQ(host_zoom_text(f), text) << f;
    EXPECT_EQ(host_zoom_text(std::numeric_limits<double>::infinity()), "");

    std::u16string t = u"lines.cgm";
    for (int i = 0; i < 3; ++i) t = host_page_title(t, 2, 5);
    EXPECT_EQ(t, u"lines.cgm - page 2 of 5");
    t = host_page_title(t, 3, 5);
    EXPECT_EQ(t, u"lines.cgm - page 3 of 5");
    EXPECT_EQ(host_page_title(u"my - log.cgm", 1, 2), u"my - log.cgm - page 1 of 2");
    EXPECT_EQ(host_page_title(u"shapes.cgm", 1, 1), u"shapes.cgm");

    EXPECT_EQ(host_rotate_left(270), 0);
    EXPECT_EQ(host_rotate_left(0), 90);
    EXPECT_EQ(host_rotate_right(0), 270);
    EXPECT_EQ(host_rotate_right(90), 0);

    using V = std::vector<std::string>;
    EXPECT_EQ(host_filter_extensions(kHostOpenFilter, 1), (V{"cgm", "tif", "tiff", "tifh"}));
    EXPECT_EQ(host_filter_extensions(kHostOpenFilter, 2), (V{"cgm"}));
    EXPECT_EQ(host_filter_extensions(kHostOpenFilter, 3), (V{"tif", "tiff", "tifh"}));
    EXPECT_EQ(host_filter_extensions(kHostOpenFilter, 0), V{});
    EXPECT_EQ(host_filter_extensions(kHostOpenFilter, 9), V{});
}

TEST(HostGuides, RectangleAndPick) {
    host_rect h = host_guide_rect(0.5f, 0, 200, 100);
    EXPECT_EQ(h.left, 0);
    EXPECT_EQ(h.top, 50);
    EXPECT_EQ(h.right, 200);
    EXPECT_EQ(h.bottom, 51);
    host_rect v = host_guide_rect(0.25f, 1, 200, 100);
    EXPECT_EQ(v.left, 50);
    EXPECT_EQ(v.right, 51);
    EXPECT_EQ(v.bottom, 100);
    std::vector<float> guides = {0.5f, 0.75f};
    const std::tuple<int, int, int, int> picks[] = {
        // layout, x, y, picked
        {0, 10, 50, 0}, {0, 10, 46, 0},  {0, 10, 54, 0}, {0, 10, 45, -1}, {0, 10, 55, -1},
        {0, 10, 75, 1}, {1, 150, 10, 1}, {1, 96, 10, 0}, {1, 95, 10, -1},
    };
    for (auto [layout, x, y, want] : picks)
        EXPECT_EQ(host_guide_pick(guides, layout, 200, 100, x, y), want) << layout << " " << x << "," << y;
}
