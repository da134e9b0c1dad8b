/*
 * Runs the qelvonhost program as a child process and checks its exit status and printed text, and
 * also checks the parsers for values, calls and property lines directly, with no process. Most
 * process tests register a component library first, then drive it in later runs that find it
 * through the settings kept under the fixture's temporary folder. That folder is the state shared
 * between the runs of one test: registry, documents, markup files and grabbed images all lie
 * there. Options take effect in the order given, so the order of the arguments is part of what is
 * tested. Some tests rewrite the registry file between two runs, when no host is alive to write it
 * back.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interpreter/testing/cgm_builder.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/tmpdir.h"
#include "tools/qelvonhost/host_values.h"

// POSIX leaves it to the program to declare this variable, which holds the parent's environment as
// a null-terminated array.
extern char** environ;

namespace {

// What one run of the host left behind. The text is standard output only, since standard error is
// not redirected and goes wherever the test program's own goes; a killed host also gets a closing
// notice in it.
struct Result {
    // Exit code of the host, or 128 plus the signal number if a signal ended it, so 137 after
    // SIGKILL.
    int status = -1;
    std::string out;
};

// googletest builds a new fixture for each test, so the folder and the registry in it are shared
// by the runs within a test but not between tests. A test that needs a registered library must
// therefore register it itself.
class QelvonHost : public ::testing::Test {
protected:
    TestDir dir;

    // Runs the host with its own XDG folders and the offscreen platform.
    Result run(std::vector<std::string> args, const std::vector<std::string>& extra_env = {},
               const std::string& working_folder = {}) {
        // The first argument is by convention the program's own path, so callers pass only the
        // options.
        args.insert(args.begin(), QELVONHOST);
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("config"),
                                        "XDG_DATA_HOME=" + dir.file("data"), "TMPDIR=" + dir.path().string(),
                                        "QT_QPA_PLATFORM=offscreen", "HOME=" + dir.path().string()};
        // Only the sanitizer settings and PATH pass through from the parent. Everything else is
        // left out, so a developer's own desktop or printer variables can't change a result; a
        // variable the host needs has to be listed above or given in extra_env.
        for (char** e = environ; *e; ++e) {
            std::string v(*e);
            if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 ||
                v.rfind("PATH=", 0) == 0)
                env.push_back(v);
        }
        // Before the inherited ones: the first of a name counts.
        env.insert(env.begin(), extra_env.begin(), extra_env.end());
        // These arrays point into the strings of args and env, so neither vector may change
        // between here and the spawn. Both arrays need the closing null pointer, as exec finds
        // their end by it.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end becomes the child's standard output, and the read end is closed there
        // because only the parent reads.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The folder changes in the child alone, before the program starts; the test program keeps
        // its own. Tests use this to see what the host leaves in the folder it is started from.
        if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
        pid_t pid = 0;
        Result r;
        EXPECT_EQ(posix_spawn(&pid, QELVONHOST, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end: while any copy is open, read never
        // reports the end of the output and each run would last until the limit.
        close(fds[1]);
        // A host that does not end within the limit (waiting on a dialog no
        // one answers) is killed: its status is then 128 + SIGKILL.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buf[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            // The remaining time is checked before poll is called, since a negative timeout would
            // make poll wait without end. With 59,500 ms used, poll waits at most 500 ms more. The
            // limit is for the whole run, so a host that keeps printing doesn't extend it.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                kill(pid, SIGKILL);
                r.out += "\n(killed: no end within the limit)\n";
                break;
            }
            const ssize_t n = read(fds[0], buf, sizeof buf);
            // Zero means every copy of the write end is closed, normally because the host has
            // ended; a negative count is a read error and ends the loop too.
            if (n <= 0) break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        // Reaps the child on both ways out of the loop, after a normal end as well as after the
        // kill, so that no zombie is left and the status can be read.
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }
    // Resolves links and relative parts, because the listing is compared with the resolved path of
    // the library. A path that can't be resolved comes back as it was given, and the comparison
    // then shows the mismatch.
    static std::string real(const char* path) {
        char buf[PATH_MAX];
        return realpath(path, buf) ? buf : path;
    }
    static bool has(const Result& r, const std::string& text) {
        return r.out.find(text) != std::string::npos;
    }
};

}  // namespace

// A whole number that fits 32 bits becomes I4, while 99999999999 is too large and becomes R8, as
// do numbers with a point or an exponent. Text that is neither a number, a boolean nor quoted is
// taken as a string as it stands, and a lone & makes a by-reference slot for an out argument.
TEST(QelvonHostValues, ValuesAndCalls) {
    EXPECT_EQ(parse_value("12").type(), VT_I4);
    EXPECT_EQ(parse_value("-1.5").type(), VT_R8);
    EXPECT_EQ(parse_value("1e3").as_r8(), 1000);
    EXPECT_EQ(parse_value("99999999999").type(), VT_R8);
    EXPECT_EQ(parse_value("true").type(), VT_BOOL);
    EXPECT_EQ(parse_value("\"a \\\"b\\\"\"").as_string(), u"a \"b\"");
    EXPECT_EQ(parse_value("plain words").as_string(), u"plain words");
    EXPECT_EQ(parse_value("&").type(), VT_BYREF | VT_VARIANT);
    host_call call;
    std::string error;
    // The comma inside the quotes must not split the argument, so this call has three arguments
    // and not four. The assertion stops the test on failure, as the lines below index into the
    // arguments.
    ASSERT_TRUE(parse_call("Add(1, \"x, y\", &)", &call, &error));
    EXPECT_EQ(call.name, "Add");
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[1].as_string(), u"x, y");
    // The same host_call is filled a second time: a count of 1 shows that the three earlier
    // arguments are replaced and not added to.
    ASSERT_TRUE(parse_call("Item(2)", &call, &error));
    EXPECT_EQ(call.args.size(), 1u);
    // A missing closing bracket, a missing name and an unclosed quote are each refused.
    EXPECT_FALSE(parse_call("Add(1", &call, &error));
    EXPECT_FALSE(parse_call("(1)", &call, &error));
    EXPECT_FALSE(parse_call("Add(\"1)", &call, &error));
}

// Each step is a process of its own, so the ProgID lookup in the second run works only if the
// first one stored its registration on disk. The last run unregisters before it lists, and no
// entry of the library may remain.
TEST_F(QelvonHost, ControlLibraryRegistersListsAndUnregisters) {
    const std::string lib = real(QELVON_LIBRARY);
    Result r = run({"--register", QELVON_LIBRARY, "--list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "Tavrin Viewer Control for Dunmerra\t{269E316E-4877-4C67-8DBE-DDEBE380F3E3}\t" + lib))
        << r.out;
    EXPECT_TRUE(has(r, "Tavrin CGM Viewer Control.PropPage\t{F00A3CD6-CC03-4C71-AD32-AE2ECA5453AA}\t" + lib))
        << r.out;
    r = run({"--progid", "Tavrin Viewer Control for Dunmerra", "--get", "ZoomPanMode"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "ZoomPanMode = I4 1")) << r.out;
    r = run({"--unregister", QELVON_LIBRARY, "--list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r, "Tavrin")) << r.out;
}

TEST_F(QelvonHost, DrivesTheTestComponent) {
    Result r = run({"--register", COM_TEST_COMPONENT, "--members", "Lumbrel.TestComponent"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "Version")) << r.out;
    EXPECT_TRUE(has(r, "read-only")) << r.out;
    // One object serves the whole option list, so a value set early is read back later. The
    // property is set as Number and read as number: names are matched without regard to case, and
    // the output repeats the spelling that was asked for. The label holds a two-byte UTF-8
    // character to check that text survives the way in and out.
    r = run({"--progid",
             "Lumbrel.TestComponent",
             "--events",
             "--set",
             "Number=41",
             "--get",
             "number",
             "--set",
             "Label=\"h\xc3\xa9llo\"",
             "--get",
             "Label",
             "--set",
             "Item(2)=7",
             "--get",
             "Item(2)",
             "--call",
             "Split(7.25, &)",
             "--call",
             "Fire(5)",
             "--get",
             "Flag"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "number = I4 41")) << r.out;
    EXPECT_TRUE(has(r, "Label = BSTR \"h\xc3\xa9llo\"")) << r.out;
    EXPECT_TRUE(has(r, "Item(2) = I4 7")) << r.out;
    // Out arguments are numbered from 0, so the & in second place is printed as out 1. Split(7.25,
    // &) returns the fraction 0.25 and hands back the whole part 7.
    EXPECT_TRUE(has(r, "Split(7.25, &) = R8 0.25\n  out 1 = I4 7")) << r.out;
    // Both events come from the one Fire(5) call, and the joined text requires them in this order
    // with no line between.
    EXPECT_TRUE(has(r, "event Ping(I4 5)\nevent Said(BSTR \"fired\")")) << r.out;
    EXPECT_TRUE(has(r, "Flag = BOOL false")) << r.out;
}

TEST_F(QelvonHost, FailuresPrintStatusAndDescription) {
    ASSERT_EQ(run({"--register", COM_TEST_COMPONENT}).status, 0);
    // A failed option makes the final status 1 but doesn't end the run, so Version is still read
    // after the failed call.
    Result r = run({"--progid", "Lumbrel.TestComponent", "--call", "Fail()", "--get", "Version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "error: Fail(): 0x800A03E9 failure: The test component was asked to fail")) << r.out;
    EXPECT_TRUE(has(r, "Version = BSTR \"1.0\"")) << r.out;  // later options still run
    r = run({"--progid", "Lumbrel.TestComponent", "--set", "Version=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "0x800A017F the property is read-only")) << r.out;
    r = run({"--progid", "No.Such.Thing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "not a registered ProgID")) << r.out;
    // With no --progid before it, the call has no object to go to and is reported as an error.
    r = run({"--call", "Add(1, 2)"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "no object")) << r.out;
}

TEST_F(QelvonHost, MessageBoxesArePrintedAndAnswered) {
    ASSERT_EQ(run({"--register", COM_TEST_COMPONENT}).status, 0);
    // An answer has to stand before the call that opens the box. Each call returns the button's
    // standard Windows number, 7 for No and 6 for Yes, and the box's text is printed first because
    // the box opens while the call is still running.
    Result r = run({"--progid", "Lumbrel.TestComponent", "--answer", "no", "--call",
                    "Ask(\"Keep the markups?\")", "--answer", "yes", "--call", "Ask(\"Really?\")"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "message: Keep the markups?\nAsk(\"Keep the markups?\") = I4 7")) << r.out;
    EXPECT_TRUE(has(r, "message: Really?\nAsk(\"Really?\") = I4 6")) << r.out;
}

namespace {

// The ProgID contains spaces; it reaches the host as a single argument because no shell is
// involved.
const char* const kControl = "Tavrin Viewer Control for Dunmerra";

// Reads a whole file byte for byte. A file that can't be opened gives an empty string, so callers
// search the text and assert on the result before they edit it.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(QelvonHost, NewControlAnswersItsResetStateAndGrabs) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::string png = dir.file("blank.png");
    // ZoomPanMode starts at 1, ignores 3 without an error and accepts 2, which is why the expected
    // text shows 1, 1 and 2. The expected lines are one string, so their order and the absence of
    // other lines between them are checked as well.
    Result r = run({"--progid", kControl,        "--size", "800x600",       "--get",  "VersionInfo",
                    "--get",    "ConfigToolbar", "--get",  "ConfigMenu",    "--get",  "PictureNum",
                    "--get",    "Mapping",       "--get",  "HAlign",        "--get",  "VAlign",
                    "--get",    "ZoomPanMode",   "--set",  "ZoomPanMode=3", "--get",  "ZoomPanMode",
                    "--set",    "ZoomPanMode=2", "--get",  "ZoomPanMode",   "--grab", png});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r,
                    "VersionInfo = BSTR \"Dunmerra Log Viewer v10.0.1 build 10463\"\n"
                    "ConfigToolbar = BSTR \"all\"\nConfigMenu = BSTR \"\"\nPictureNum = I4 1\n"
                    "Mapping = I4 0\nHAlign = I4 1\nVAlign = I4 1\nZoomPanMode = I4 1\n"
                    "ZoomPanMode = I4 1\nZoomPanMode = I4 2\n"))
        << r.out;
    // The image must have the size given with --size, and with no document open its middle pixel
    // is plain white.
    QImage shot(QString::fromStdString(png));
    EXPECT_EQ(shot.size(), QSize(800, 600));
    EXPECT_EQ(shot.pixel(400, 300), qRgb(255, 255, 255));
    // Writing a read-only property is reported with its error code and sets the status to 1, yet
    // the viewport after it is still answered.
    r = run({"--progid", kControl, "--set", "VersionInfo=x", "--get", "Viewport"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "error: VersionInfo=x: 0x800A017F")) << r.out;
    EXPECT_TRUE(has(r, "Viewport = BSTR \"1.000000 1.000000 0.000000 0.000000 %\"")) << r.out;
}

TEST_F(QelvonHost, PropertiesLoadOnceAndSave) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::string props = dir.file("saved.txt");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // host starts. What is saved is not simply what was loaded: SRC comes back empty and Mapping
    // is saved as -1, although reading Mapping from the control gives the loaded 3.
    std::ofstream(props) << "# saved\nSRC=BSTR:/no/such.cgm\nCgmPath=BSTR:a.cgm\nPicture=I4:2\nMapping=I4:3\n"
                            "Halign=I4:0\nValign=I4:2\nToolbar=BSTR:1,3\nMenu=BSTR:all\n";
    Result r = run({"--progid", kControl, "--props", props, "--events", "--save-props", "--get", "Mapping"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r,
                    "event ReadyStateChange(I4 1)\n_Version=I4:65536\nSRC=BSTR:\nCgmPath=BSTR:a.cgm\n"
                    "Picture=I4:2\nMapping=I4:-1\nHalign=I4:0\nValign=I4:2\nToolbar=BSTR:1,3\nMenu=BSTR:all\n"
                    "Mapping = I4 3\n"))
        << r.out;
    // The first and the last occurrence are the same place, so the event fired exactly once; the
    // check above has already shown that it is there.
    EXPECT_EQ(r.out.find("ReadyStateChange"), r.out.rfind("ReadyStateChange")) << r.out;
    std::ofstream(props) << "Picture=I4:x\n";
    r = run({"--progid", kControl, "--props", props, "--get", "PictureNum"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "saved.txt:1: not a whole number of type I4")) << r.out;
}

TEST_F(QelvonHost, SettingsAreSavedAtUnloadAndReadByTheNextRun) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    // A run that only creates the control is enough to write the default settings, which gives the
    // test a file to edit.
    ASSERT_EQ(run({"--progid", kControl}).status, 0);
    const std::string store = dir.file("config/lumbrel/registry");
    std::string text = slurp(store);
    const std::string stored = "\"ScaleOption\" dword 00000000";
    std::size_t at = text.find(stored);
    ASSERT_NE(at, std::string::npos) << text;
    // Both strings have the same length, so only the digit changes and the rest of the registry
    // stays as the host wrote it. The next run then answers Mapping with 2 in place of 0.
    text.replace(at, stored.size(), "\"ScaleOption\" dword 00000002");
    std::ofstream(store, std::ios::trunc) << text;
    Result r = run({"--progid", kControl, "--get", "Mapping"});
    EXPECT_TRUE(has(r, "Mapping = I4 2")) << r.out;
}

// The per-printer print scale is read under the control's settings key: a
// missing value answers 0 and is stored, and a stored one is answered through
// the print dialogs' map.
TEST_F(QelvonHost, PrintScaleReadsThePrinterSettings) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    Result r = run({"--progid", kControl, "--get", "PrintScale"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "PrintScale = I4 0")) << r.out;
    const std::string store = dir.file("config/lumbrel/registry");
    // Each pair is a stored number and the answer expected for it: 2 gives 6, 6 gives 8 and 7
    // gives 0.
    for (auto [stored, answer] :
         {std::pair{"00000002", "I4 6"}, {"00000006", "I4 8"}, {"00000007", "I4 0"}}) {
        // The file is read afresh for each pair, since every run of the host may write it again.
        // The replacement covers exactly the eight hex digits that follow the name.
        std::string text = slurp(store);
        const std::string name = "\"PrintScale\" dword ";
        const std::size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + name.size(), 8, stored);
        std::ofstream(store, std::ios::trunc) << text;
        r = run({"--progid", kControl, "--get", "PrintScale"});
        EXPECT_TRUE(has(r, std::string("PrintScale = ") + answer)) << stored << "\n" << r.out;
    }
}

// The settings hold only the rotations and scaling modes the viewer has;
// any other stored value leaves the default. The message that says so is
// not written into the host's working folder (the log's default file
// there): the settings are read before the control knows whether logging
// is on.
TEST_F(QelvonHost, StoredRotationAndScalingModeAreChecked) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    ASSERT_EQ(run({"--progid", kControl}).status, 0);
    const std::string work = dir.file("work");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const std::string store = dir.file("config/lumbrel/registry");
    // Kept once and used as the start of every case, so a value edited for one case, or written
    // back by its run, can't reach the next.
    const std::string original = slurp(store);
    struct Case {
        const char* rotation;  // float bits
        const char* scale;
        const char* answers;
    };
    // Rotation is stored as the bits of a 32-bit float. For 43870000 the exponent gives 256 and
    // the fraction 1.0546875, which makes 270, a rotation the viewer has. 45, -90 and NaN are
    // refused and read as 0; of the scaling modes here, 2 and 3 are accepted and 4, 7 and -1 fall
    // back to 0.
    const Case cases[] = {
        {"42340000", "00000007", "PictureRotation = R4 0\nMapping = I4 0\n"},    // 45 degrees
        {"43870000", "00000003", "PictureRotation = R4 270\nMapping = I4 3\n"},  // 270
        {"7fc00000", "ffffffff", "PictureRotation = R4 0\nMapping = I4 0\n"},    // NaN, -1
        {"c2b40000", "00000004", "PictureRotation = R4 0\nMapping = I4 0\n"},    // -90
        {"43340000", "00000002", "PictureRotation = R4 180\nMapping = I4 2\n"},  // 180
    };
    for (const Case& k : cases) {
        std::string text = original;
        for (auto [name, value] :
             {std::pair{"\"Rotation\" dword ", k.rotation}, {"\"ScaleOption\" dword ", k.scale}}) {
            const std::size_t at = text.find(name);
            ASSERT_NE(at, std::string::npos) << text;
            text.replace(at + std::strlen(name), 8, value);
        }
        std::ofstream(store, std::ios::trunc) << text;
        Result r = run({"--progid", kControl, "--get", "PictureRotation", "--get", "Mapping"}, {}, work);
        EXPECT_TRUE(has(r, k.answers)) << k.rotation << " " << k.scale << "\n" << r.out;
    }
    // Every run above had this folder as its working folder, those with refused values included,
    // and none may have left a file in it.
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

// The name ends at the first = and the type at the first : after it, so A=BSTR:x=y:z keeps x=y:z
// as its text. 40000 is refused for I2, whose largest value is 32767, and so are an empty number,
// an unknown type and a missing name. An accepted value is formatted again and must give back the
// text after the name.
TEST(QelvonHostValues, PropertyLines) {
    struct Case {
        const char* line;
        bool ok;
        std::string value;
    };
    const Case cases[] = {
        {"Picture=I4:3", true, "I4:3"},
        {"SRC=BSTR:", true, "BSTR:"},
        {"A=BSTR:x=y:z", true, "BSTR:x=y:z"},
        {"B=BOOL:true", true, "BOOL:true"},
        {"C=R8:1.5", true, "R8:1.5"},
        {"D=I2:40000", false, ""},
        {"E=I4:", false, ""},
        {"F=XX:1", false, ""},
        {"noequals", false, ""},
        {"=I4:1", false, ""},
    };
    for (const Case& k : cases) {
        host_property p;
        std::string error;
        EXPECT_EQ(parse_property_line(k.line, &p, &error), k.ok) << k.line;
        if (k.ok) {
            EXPECT_EQ(format_property_value(p.value), k.value) << k.line;
        }
    }
}

namespace {

// A metafile with one picture holding the object "obj" (named "Object")
// over the whole picture, with `link` as its link and a view context
// (1000, 2000)-(5000, 8000).
std::vector<std::uint8_t> object_metafile(const std::string& link) {
    CgmBuilder b;
    b.begin_metafile("m").begin_picture("p1").begin_picture_body();
    // CGM fixes the order: the object is opened with its id and type, its attributes follow, then
    // its body with the line drawn in it, and then its end. An attribute placed after the start of
    // the body would not belong there.
    b.element(0, 21, CgmParams().str("obj").str("grobject").i16(1));
    // Writes one attribute as its name and a record preceded by a one-byte length. The record has
    // to stay below 255 bytes, because CGM uses 255 to announce a longer form that isn't written
    // here. Within a record each group is a type number, a count and that many values, such as 16,
    // 4 and four coordinates; a changed value list needs its count changed too.
    auto attr = [&](const std::string& type, const CgmParams& record) {
        b.element(9, 1,
                  CgmParams().str(type).u8(static_cast<unsigned>(record.data().size())).bytes(record.data()));
    };
    attr("region", CgmParams().i16(6).i16(1).i16(1).i16(16).i16(4).i16(0).i16(0).i16(32767).i16(32767));
    attr("viewcontext", CgmParams().i16(16).i16(4).i16(1000).i16(2000).i16(5000).i16(8000));
    attr("name", CgmParams().i16(14).i16(1).str("Object"));
    // With an empty link the attribute is left out altogether, so a click on the object in such a
    // file has nothing to follow.
    if (!link.empty()) attr("linkuri", CgmParams().i16(13).i16(2).str(link).str("Next"));
    b.element(0, 22);
    b.element(4, 1, CgmParams().i16(100).i16(100).i16(30000).i16(30000));
    b.element(0, 23);
    b.end_picture().end_metafile();
    return b.bytes();
}

// Binary bytes go out unchanged, and the temporary stream is closed on return, so a host started
// next sees the whole file.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The control driven only by member names and input events, as a host does:
// hover, zoom drag, Shift to pan, keys, wheel, scrolling, and a followed link
// opened in the same control on the object's view.
TEST_F(QelvonHost, InputEventsAndAFollowedLink) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::string a = dir.file("a.cgm"), b = dir.file("b.cgm");
    // The link gives only a file name, and the test expects the file beside this document to be
    // opened. The second document has no link, so the chain ends there.
    write_file(a, object_metafile("b.cgm#id(obj,view_context)"));
    write_file(b, object_metafile(""));
    Result r = run({"--progid",    kControl,         "--size",  "400x300",         "--events",
                    "--set",       "FileName=" + a,  "--get",   "NumberObjects",   "--get",
                    "ObjectId(0)", "--move",         "200,150", "--drag",          "100,100,300,250",
                    "--key",       "Shift",          "--drag",  "200,150,150,100", "--key",
                    "Left",        "--key",          "Up",      "--wheel",         "-120",
                    "--call",      "ScrollTo(1,40)", "--set",   "Mapping=0",       "--click",
                    "200,150",     "--get",          "Viewport"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string events;
    // Collects the event names in the order they were printed, each cut before its bracket, so a
    // line for OnUserZoom with its argument becomes just the name. Moving on by one after each
    // match keeps the search from finding the same place again.
    for (std::size_t at = 0; (at = r.out.find("event ", at)) != std::string::npos; ++at) {
        const std::string line = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
        // rfind with position 0 returns 0 when the line starts with the name, so the condition
        // drops the two drawing events and the mouse moves and keeps the others.
        if (line.rfind("OnBeginDraw", 0) && line.rfind("OnEndDraw", 0) && line.rfind("OnMouseMove", 0))
            events += line.substr(0, line.find('(')) + " ";
    }
    EXPECT_EQ(events,
              "OnMouseOverObject OnMouseOverObject OnLButtonDown OnUserZoom OnLButtonUp "  // the zoom drag
              "OnMouseOverObject OnLButtonDown OnUserPan OnLButtonUp "                     // Shift: a pan
              "OnUserPage OnUserPage OnKeyUp "                                             // Left, Up
              "OnPreScroll OnUserScroll OnPreScroll "                                      // wheel, ScrollTo
              "OnMouseOverObject OnLButtonDown OnUserPan OnClickObject OnLButtonUp ")
        << r.out;
    EXPECT_TRUE(has(r, "NumberObjects = I4 1\nObjectId(0) = BSTR \"obj\"\n")) << r.out;
    EXPECT_TRUE(has(r, "event OnMouseOverObject(BSTR \"obj\", BSTR \"Object\")")) << r.out;
    EXPECT_TRUE(has(r, "event OnUserZoom(BSTR \"rect\")")) << r.out;
    EXPECT_TRUE(has(r, "opened " + b + "\n")) << r.out;
    // These are the corners of the second document's view context, the larger one printed first,
    // which shows that the link's view was applied and not just its file opened.
    EXPECT_TRUE(has(r, "Viewport = BSTR \"5000.000000 8000.000000 1000.000000 2000.000000 \"")) << r.out;
}

// A link whose picture part is empty opens its file on the first picture.
TEST_F(QelvonHost, LinkWithAnEmptyPicturePartOpensItsFile) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::string a = dir.file("one.cgm"), b = dir.file("two.cgm");
    // The empty brackets name no picture, while the object part after them is still given.
    write_file(a, object_metafile("two.cgm#pictid(),id(obj,view_context)"));
    write_file(b, object_metafile(""));
    Result r = run({"--progid", kControl, "--size", "400x300", "--set", "FileName=" + a, "--click", "200,150",
                    "--call", "Refresh", "--get", "PictureName"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "opened " + b + "\n")) << r.out;
    EXPECT_TRUE(has(r, "PictureName = BSTR \"p1\"")) << r.out;
}

// A metafile of three pictures written by pic2plot: paging by number,
// deleting the second.
TEST_F(QelvonHost, ThreePicturesPagedAndOneDeleted) {
    // The shell's status is nonzero when the tool can't be found, and the test is then skipped,
    // not failed.
    if (std::system("command -v pic2plot >/dev/null 2>&1") != 0) GTEST_SKIP() << "pic2plot is not installed";
    const std::string pic = dir.file("three.pic"), cgm = dir.file("three.cgm");
    // Each .PS to .PE block becomes a picture of its own in the metafile, which gives the three
    // that are counted below.
    std::ofstream(pic) << ".PS\nbox \"one\"\n.PE\n.PS\ncircle \"two\"\n.PE\n.PS\nellipse \"three\"\n.PE\n";
    ASSERT_EQ(std::system(("pic2plot -T cgm " + pic + " > " + cgm).c_str()), 0);
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    Result r =
        run({"--progid", kControl,         "--size", "400x300",          "--set",  "FileName=" + cgm,
             "--get",    "NumberPictures", "--set",  "PictureNum=2",     "--call", "Refresh",
             "--get",    "PictureNum",     "--call", "DeletePicture(2)", "--get",  "PictureNum",
             "--call",   "Refresh",        "--get",  "NumberPictures",   "--call", "DeletePicture(5)"});
    EXPECT_EQ(r.status, 0) << r.out;
    // In this order (the paints' and Refresh's lines between them).
    std::size_t at = 0;
    // Each search starts at the previous match, which checks the order while letting other lines
    // stand between. Deleting picture 2 makes picture 1 current and leaves two pictures; deleting
    // number 5, which doesn't exist, answers 0 and is no error, so the status stays 0.
    for (const char* line : {"NumberPictures = I4 3\n", "PictureNum = I4 2\n", "DeletePicture(2) = I4 2\n",
                             "PictureNum = I4 1\n", "NumberPictures = I4 2\n", "DeletePicture(5) = I4 0\n"}) {
        at = r.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << r.out;
    }
}

TEST_F(QelvonHost, RightClickMenuAndItsDialogs) {
    const std::string tiff = (std::string(LUMBREL_CORPUS_DIR) + "/tiff/libtiff/palette-1c-8b.tiff");
    if (access(tiff.c_str(), R_OK) != 0) GTEST_SKIP() << "missing the corpus file " << tiff;
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    // The third number of --rclick is the command to choose from the menu: 32841 opens the picture
    // properties, while 32770 belongs to an entry that this ConfigMenu leaves out, so choosing it
    // changes nothing.
    Result r = run({"--progid", kControl, "--set", "FileName=" + tiff, "--set", "ConfigMenu=1,3", "--rclick",
                    "50,50,32841", "--rclick", "50,50,32770", "--get", "ZoomPanMode"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "menu: Zoom Mode *\nmenu: Select\n")) << r.out;
    EXPECT_FALSE(has(r, "menu: Pan Mode")) << r.out;
    EXPECT_FALSE(has(r, "menu: Print")) << r.out;
    EXPECT_FALSE(has(r, "menu: Layers")) << r.out;
    EXPECT_TRUE(has(r, "menu:   Copy\tCtrl+C -\n")) << r.out;
    EXPECT_TRUE(has(r, "dialog: PictureProperties: Picture Properties\n")) << r.out;
    EXPECT_TRUE(has(r, "Width: 157 pixels")) << r.out;
    EXPECT_TRUE(has(r, "ZoomPanMode = I4 1")) << r.out;  // Pan Mode is not in this menu
    // With no document open, a right click shows no menu, even with every entry configured.
    r = run({"--progid", kControl, "--set", "ConfigMenu=all", "--rclick", "50,50"});
    EXPECT_FALSE(has(r, "menu:")) << r.out;
}

// Save As onto a file that exists: the file dialog's question is answered
// as --overwrite says; declined, the dialog is cancelled and the file stays.
TEST_F(QelvonHost, FileDialogQuestionToReplaceIsAnswered) {
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::string cgm = dir.file("plan.cgm"), png = dir.file("plan.png");
    write_file(cgm, object_metafile(""));
    struct Case {
        std::vector<std::string> answer;
        bool replaced;
    };
    // No answer on the command line counts as a refusal, the same as an explicit no.
    const Case cases[] = {{{}, false}, {{"--overwrite", "no"}, false}, {{"--overwrite", "yes"}, true}};
    for (const Case& k : cases) {
        // Written anew for each case, so the comparison below always starts from the known text
        // and never from an image saved by an earlier case.
        std::ofstream(png, std::ios::trunc) << "the file that was there";
        std::vector<std::string> args = {"--progid", kControl, "--set", "FileName=" + cgm, "--file", png};
        args.insert(args.end(), k.answer.begin(), k.answer.end());
        args.insert(args.end(), {"--call", "FileSaveAs(true, false, 2)"});
        Result r = run(args);
        // Adds the host's output to any failure in this scope, so the checks below needn't print
        // it themselves.
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r, "file dialog asks: plan.png already exists."));
        const std::string now = slurp(png);
        if (k.replaced) {
            EXPECT_TRUE(has(r, "FileSaveAs(true, false, 2) = BSTR \"" + png + "\""));
            // The first four bytes of the PNG signature prove that an image took the place of the
            // text.
            EXPECT_EQ(now.substr(0, 4), "\x89PNG");
        } else {
            EXPECT_TRUE(has(r, "file dialog: still up after its answer, cancelled"));
            EXPECT_TRUE(has(r, "FileSaveAs(true, false, 2) = BSTR \"\""));
            EXPECT_EQ(now, "the file that was there");
        }
    }
}

// A dialog that refuses its confirmation (the printer language dialog with
// no language chosen) is cancelled once, not confirmed again and again: the
// print asked through PrintAt ends.
TEST_F(QelvonHost, DialogStillUpAfterItsConfirmationIsCancelled) {
    PrivateCupsd cupsd;
    if (!cupsd.ok()) GTEST_SKIP() << cupsd.reason();
    // A queue whose printer no driver of ours is known for.
    ASSERT_TRUE(cupsd.add_queue("odd", "socket://127.0.0.1:9", "Canon iPF605"));
    ASSERT_TRUE(cupsd.set_default("odd"));
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::string cgm = dir.file("plan.cgm");
    write_file(cgm, object_metafile(""));
    // The extra variable sends the host to the private print server, where the queue set up above
    // is the default, and not to the machine's own. Were the dialog confirmed over and over, the
    // run would be killed at its time limit and the status check would fail.
    Result r = run({"--progid", kControl, "--set", "FileName=" + cgm, "--call", "PrintAt(true,0,0)"},
                   {"CUPS_SERVER=" + cupsd.server()});
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "dialog: CSelPntrLang"));
    EXPECT_TRUE(has(r, "dialog: CSelPntrLang: still up after its confirmation, cancelled"));
    // Only the return of the call is checked here, not whether it answers true or false.
    EXPECT_TRUE(has(r, "PrintAt(true,0,0) = BOOL"));
}

// A dialog whose OK is refused with a message box: the box is answered
// where it opens, the dialog is cancelled and the print asked through
// PrintAt ends. A print with no document (no size), and a continuous print
// on a plotter whose stored media width is no roll's.
TEST_F(QelvonHost, BoxRaisedByADialogsOkIsAnsweredAndThePrintEnds) {
    PrivateCupsd cupsd;
    if (!cupsd.ok()) GTEST_SKIP() << cupsd.reason();
    ASSERT_TRUE(cupsd.add_queue("plotter", "socket://127.0.0.1:9", "HP DesignJet 800PS"));
    ASSERT_TRUE(cupsd.set_default("plotter"));
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::vector<std::string> env = {"CUPS_SERVER=" + cupsd.server()};
    Result r = run({"--progid", kControl, "--call", "PrintAt(true,0,0)"}, env);
    {
        // The block ends this trace before the second run, so a failure there shows only its own
        // output.
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r, "dialog: CMyPrintDialog"));
        EXPECT_TRUE(has(r, "message: The width and the height must be positive values greater than 0."));
        EXPECT_TRUE(has(r, "dialog: CMyPrintDialog: still up after its confirmation, cancelled"));
        EXPECT_TRUE(has(r, "PrintAt(true,0,0) = BOOL true"));
    }
    // The plotter's continuous print on a media width that is not a number.
    const std::string store = dir.file("config/lumbrel/registry");
    // Appended, so all that the first run stored stays. The K line opens the settings key of this
    // printer, whose last part is the queue's name, and the V lines after it belong to that key;
    // without it they would fall under whichever key stands last in the file. The doubled
    // backslashes are the file's own escaped form.
    std::ofstream(store, std::ios::app)
        << "K \"Software\\\\Tavrin Software Technology\\\\Tavrin Rovik Pro\\\\Settings\\\\plotter\"\n"
        << "V \"Orvelenabled\" dword 00000001\nV \"CustomWidth\" sz \"wide\"\n";
    const std::string cgm = dir.file("plan.cgm");
    write_file(cgm, object_metafile(""));
    r = run({"--progid", kControl, "--set", "FileName=" + cgm, "--call", "PrintAt(true,0,0)"}, env);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "message: The media width \"wide\" is not a number of inches."));
    EXPECT_TRUE(has(r, "dialog: CMyPrintDialog: still up after its confirmation, cancelled"));
    EXPECT_TRUE(has(r, "PrintAt(true,0,0) = BOOL true"));
}

// Markups drawn through the automation members and the mouse, counted,
// saved to a markup file and drawn again from it; Undo takes the last off.
TEST_F(QelvonHost, MarkupsDrawnSavedAndRestored) {
    const std::string source = (std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm");
    // The markup file must not share the document's base name: one that does is restored when the
    // document opens, and the plain picture below would then have markups in it.
    const std::string cgm = dir.file("COPY-OF-shapes.cgm"), xmk = dir.file("m.xmk");
    {
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(cgm, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const std::vector<std::string> open = {"--progid", kControl, "--size",
                                           "800x600",  "--set",  "FileName=" + cgm};
    // Starts a new host on the same document and window size for each list of steps. Nothing drawn
    // in one run is alive in the next, so markups can only come back through the file.
    auto with = [&](std::vector<std::string> steps) {
        std::vector<std::string> args = open;
        args.insert(args.end(), steps.begin(), steps.end());
        return run(args);
    };
    // Each Markup call picks a tool and the drag after it draws with it, so the two pairs leave
    // two markups. The drags cover separate parts of the window.
    const std::vector<std::string> draw = {"--call", "Markup(4)", "--drag", "100,100,300,250",
                                           "--call", "Markup(2)", "--drag", "350,100,500,300"};
    std::vector<std::string> steps = draw;
    for (const char* s : {"--get", "NumberMarkups", "--call"}) steps.push_back(s);
    steps.push_back("SaveMarkupsToFile(1,\"" + xmk + "\")");
    steps.push_back("--grab");
    steps.push_back(dir.file("a.png"));
    Result r = with(steps);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "NumberMarkups = I4 2\n")) << r.out;
    // The first argument chooses the direction: 1 saved the markups in the run before, 0 reads
    // them back. The count of 2 here comes from the file alone, as this run draws nothing.
    r = with({"--call", "SaveMarkupsToFile(0,\"" + xmk + "\")", "--get", "NumberMarkups", "--grab",
              dir.file("b.png")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "NumberMarkups = I4 2\n")) << r.out;
    r = with({"--grab", dir.file("plain.png")});
    EXPECT_EQ(r.status, 0) << r.out;
    const QImage a(QString::fromStdString(dir.file("a.png"))), b(QString::fromStdString(dir.file("b.png"))),
        plain(QString::fromStdString(dir.file("plain.png")));
    // A missing or unreadable image is null, and the pixel loop reads both images at the first
    // one's coordinates, so a loaded image and equal sizes have to be certain before any
    // comparison.
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), plain.size());
    // Counts the pixels whose colour differs; the mask drops the alpha byte, so a difference in
    // transparency alone doesn't count.
    auto differing = [](const QImage& x, const QImage& y) {
        long n = 0;
        for (int j = 0; j < x.height(); ++j)
            for (int i = 0; i < x.width(); ++i) n += (x.pixel(i, j) & 0xFFFFFF) != (y.pixel(i, j) & 0xFFFFFF);
        return n;
    };
    // The markups change many pixels; drawn again from the file they are the
    // same but for the handles of the markup drawn last.
    const long markups = differing(a, plain);
    EXPECT_GT(markups, 1000);
    // The limit scales with the size of the markups: if they change 4000 pixels, fewer than 200
    // may differ after the reload.
    EXPECT_LT(differing(a, b), markups / 20);
    // Undo after the drags leaves one.
    steps = draw;
    for (const char* s : {"--call", "Edit(13)", "--get", "NumberMarkups"}) steps.push_back(s);
    r = with(steps);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "NumberMarkups = I4 1\n")) << r.out;
}

// The control writes nothing into its host's working folder: a document
// opened with a markup file beside it (its restore is logged) leaves a link
// planted there as "myfile.log", and the file it points at, untouched.
TEST_F(QelvonHost, ALinkPlantedAsTheLogInTheWorkingFolderIsLeftAlone) {
    const std::string cgm = dir.file("doc.cgm");
    {
        std::ifstream in(std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm", std::ios::binary);
        std::ofstream out(cgm, std::ios::binary);
        out << in.rdbuf();
    }
    // The markup file shares the document's base name, so opening doc.cgm is enough to restore it,
    // with no call in the options.
    std::ofstream(dir.file("doc.xmk"), std::ios::binary)
        << "<markups>\r\n<Rect pos=\"10,10,200,200\" shape=\"1\"/>\r\n</markups>\r\n";
    const std::string work = dir.file("work"), victim = dir.file("victim.txt");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    std::ofstream(victim) << "keep me\n";
    // Anything written through this name would land in the other file, so changed contents there
    // would give away a write even if the link itself survived.
    ASSERT_EQ(symlink(victim.c_str(), (work + "/myfile.log").c_str()), 0);
    ASSERT_EQ(run({"--register", QELVON_LIBRARY}).status, 0);
    const Result r =
        run({"--progid", kControl, "--size", "400x300", "--set", "FileName=" + cgm, "--get", "NumberMarkups"},
            {}, work);
    EXPECT_EQ(r.status, 0) << r.out;
    // The one restored markup proves that the restore, the step that is logged, really took place;
    // without it the checks below would pass for no reason.
    EXPECT_TRUE(has(r, "NumberMarkups = I4 1\n")) << r.out;
    std::ifstream in(victim);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me\n");
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report the file behind it.
    // The link must still be a link, not replaced by a plain file of the same name.
    ASSERT_EQ(lstat((work + "/myfile.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
