#!/usr/bin/python3
# The thumbnailer through the thumbnail services that file managers use, as
# installed: `cmake --install BUILD --component thumbnailer` into a private
# prefix that is not on PATH, its share/ first in XDG_DATA_DIRS.
#
#   thumbnail_clients.py tumbler BUILD SOURCE CGMRENDER CMAKE [CORPUS]
#     tumblerd (Thunar's service) on a private session bus, with XDG_DATA_DIRS,
#     XDG_CACHE_HOME, HOME and TMPDIR in a temporary folder, asked over
#     org.freedesktop.thumbnails.Thumbnailer1 to Queue the samples and two
#     corpus files in the flavours normal and large.
#   thumbnail_clients.py gnome BUILD SOURCE CGMRENDER CMAKE [CORPUS]
#     GNOME's thumbnail factory (GnomeDesktop.DesktopThumbnailFactory, as
#     Nautilus uses it), which runs the entry's Exec line in its bwrap sandbox;
#     that sandbox shows /usr but no other prefix, so the component is
#     installed into a temporary prefix under /usr/local (skipped when that
#     folder cannot be written), and once into a prefix outside /usr to say
#     what the factory does then.
#
# Every good file gets a cache PNG of the flavour's size with its Thumb::URI
# and Thumb::MTime, whose pixels are cgmrender's first picture at that size
# through the raster device with the stroke fonts (the thumbnailer's drawing); a
# file cut short gets an error and no cache PNG. The corpus files' content
# type must be image/cgm. Exit 0 passed, 1 failed, 77 skipped (the reason on
# standard output): a package missing (tumbler, dbus, python3-gi,
# gir1.2-gnomedesktop-4.0, bubblewrap), or a sandbox this machine refuses.
import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# tumblerd lies in the multiarch library folder (Debian's tumbler package).
TUMBLERD = (sorted(glob.glob("/usr/lib/*/tumbler-1/tumblerd")) or ["/usr/lib/tumbler-1/tumblerd"])[0]
SERVICE = "org.freedesktop.thumbnails.Thumbnailer1"
PATH_ = "/org/freedesktop/thumbnails/Thumbnailer1"
FLAVOURS = {"normal": 128, "large": 256}
TIMEOUT = 180  # seconds for a whole queue: generous, the machine may be loaded


def skip(why):
    print(f"thumbnail_clients: skipped: {why}")
    sys.exit(SKIP)


failures = []
# The factory's process lists its faults for the caller to judge.
fault_prefix = "thumbnail_clients: FAILED: "


def check(ok, what):
    if not ok:
        failures.append(what)
        print(fault_prefix + what, flush=True)
    return ok


def import_gi(*namespaces):
    try:
        import gi
    except ImportError:
        skip("python3-gi is not installed for /usr/bin/python3")
    import importlib
    import types

    modules = types.SimpleNamespace()
    try:
        for name, version in namespaces + (("GLib", "2.0"),):
            gi.require_version(name, version)
            setattr(modules, name, importlib.import_module("gi.repository." + name))
    except (ValueError, ImportError) as e:
        skip(f"{e} (its gir1.2 package is not installed)")
    return modules


class Setup:
    def __init__(self, argv):
        if len(argv) < 6:
            print(__doc__ or "usage: thumbnail_clients.py tumbler|gnome BUILD SOURCE CGMRENDER CMAKE [CORPUS]")
            sys.exit(2)
        self.client, self.build, self.source, self.cgmrender, self.cmake = argv[1:6]
        self.corpus = argv[6] if len(argv) > 6 else ""
        base = os.environ.get("LUMBREL_TEST_TMP") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="thumbnail-clients-", dir=base)
        self.docs = os.path.join(self.dir, "docs")
        os.makedirs(self.docs)

    def install(self, prefix):
        """Installs the thumbnailer component into prefix; the entry's path."""
        log = os.path.join(self.dir, "install.log")
        with open(log, "w") as out:
            done = subprocess.run([self.cmake, "--install", self.build, "--component", "thumbnailer",
                                   "--prefix", prefix], stdout=out, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            print(open(log).read())
            check(False, f"cmake --install --component thumbnailer --prefix {prefix}")
            return None
        entry = os.path.join(prefix, "share", "thumbnailers", "lumbrel.thumbnailer")
        keys = dict(line.rstrip("\n").split("=", 1) for line in open(entry) if "=" in line)
        program = os.path.join(prefix, "bin", "lumbrel-thumbnailer")
        check(keys.get("TryExec") == program, f"TryExec {keys.get('TryExec')!r} is not {program}")
        check(keys.get("Exec", "").split(" ")[0] == program, f"Exec {keys.get('Exec')!r} does not run {program}")
        check(os.path.dirname(program) not in os.environ.get("PATH", "").split(":"), "the prefix is on PATH")
        return entry

    def inputs(self):
        """(path, good) of the files asked for: copies of the samples, two corpus
        files, and a sample cut short (a blank in its name)."""
        files = []
        for name in ("shapes.cgm", "lines.cgm", "seismic.cgm"):
            files.append((os.path.join(self.source, "samples", name), True))
        for folder, ext in (("s1000d-bike", ".CGM"), ("grexchange", ".cgm")):
            where = os.path.join(self.corpus, folder)
            if self.corpus and os.path.isdir(where):
                names = sorted(n for n in os.listdir(where) if n.endswith(ext))
                if names:
                    files.append((os.path.join(where, names[0]), True))
            else:
                print(f"thumbnail_clients: the corpus folder {where} is missing: its files are not asked for")
        copies = []
        for path, good in files:
            copy = os.path.join(self.docs, os.path.basename(path))
            shutil.copy2(path, copy)
            copies.append((copy, good))
        seismic = open(os.path.join(self.source, "samples", "seismic.cgm"), "rb").read()
        cut = os.path.join(self.docs, "cut short.cgm")
        with open(cut, "wb") as f:
            f.write(seismic[: len(seismic) // 2])
        copies.append((cut, False))
        return copies

    def reference(self, path, size, env):
        """cgmrender's first picture of path at size through the raster device, as a PNG file."""
        out = os.path.join(self.dir, "reference", f"{size}", os.path.basename(path) + "-%d.png")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run([self.cgmrender, "--quiet", "--raster", "--text", "stroke", "--size", str(size),
                        "-o", out, path], env=env,
                       stdout=subprocess.DEVNULL, check=True)
        return out.replace("%d", "1")

    def done(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        if failures:
            print(f"thumbnail_clients: {len(failures)} check(s) failed")
            sys.exit(1)
        print("thumbnail_clients: passed")
        sys.exit(0)


def content_type(Gio, path):
    info = Gio.File.new_for_path(path).query_info("standard::content-type", Gio.FileQueryInfoFlags.NONE, None)
    return info.get_content_type()


def same_picture(GdkPixbuf, got, want_file, what):
    """got (a pixbuf) holds want_file's pixels: the same size, and at most 1 in
    100 pixels differ by more than a few levels."""
    want = GdkPixbuf.Pixbuf.new_from_file(want_file)
    if not check((got.get_width(), got.get_height()) == (want.get_width(), want.get_height()),
                 f"{what}: {got.get_width()}x{got.get_height()}, cgmrender's picture "
                 f"{want.get_width()}x{want.get_height()}"):
        return
    a, b = got.get_pixels(), want.get_pixels()
    na, nb = got.get_n_channels(), want.get_n_channels()
    ra, rb = got.get_rowstride(), want.get_rowstride()
    differ = 0
    for y in range(got.get_height()):
        for x in range(got.get_width()):
            i, j = y * ra + x * na, y * rb + x * nb
            if any(abs(a[i + c] - b[j + c]) > 8 for c in range(3)):
                differ += 1
    total = got.get_width() * got.get_height()
    check(differ * 100 <= total, f"{what}: {differ} of {total} pixels differ from cgmrender's first picture")


def check_cache_png(GdkPixbuf, path, uri, size, reference, what):
    """A cache PNG of the freedesktop thumbnail specification."""
    if not check(os.path.isfile(path), f"{what}: no cache PNG {path}"):
        return
    png = GdkPixbuf.Pixbuf.new_from_file(path)
    check(max(png.get_width(), png.get_height()) == size,
          f"{what}: the cache PNG is {png.get_width()}x{png.get_height()}, not {size} on its longer side")
    check(png.get_option("tEXt::Thumb::URI") == uri,
          f"{what}: Thumb::URI {png.get_option('tEXt::Thumb::URI')!r} is not {uri!r}")
    # Whole seconds (GNOME), or with their fraction (tumbler 4.18).
    mtime = os.stat(path_of(uri)).st_mtime
    given = png.get_option("tEXt::Thumb::MTime") or ""
    try:
        same = given == str(int(mtime)) or ("." in given and abs(float(given) - mtime) < 1e-3)
    except ValueError:
        same = False
    check(same, f"{what}: Thumb::MTime {given!r} is not the file's {mtime}")
    same_picture(GdkPixbuf, png, reference, what)


def path_of(uri):
    from urllib.parse import unquote, urlparse

    return unquote(urlparse(uri).path)


def cache_file(cache, flavour, uri):
    return os.path.join(cache, "thumbnails", flavour, hashlib.md5(uri.encode()).hexdigest() + ".png")


# ---- tumbler ----


def run_tumbler(setup):
    for program, package in ((TUMBLERD, "tumbler"), (shutil.which("dbus-daemon") or "dbus-daemon", "dbus")):
        if not os.access(program, os.X_OK):
            skip(f"{program} is missing (package {package})")
    repo = import_gi(("Gio", "2.0"), ("GdkPixbuf", "2.0"))
    Gio, GLib, GdkPixbuf = repo.Gio, repo.GLib, repo.GdkPixbuf

    prefix = os.path.join(setup.dir, "prefix")
    if not setup.install(prefix):
        return
    env = dict(os.environ)
    for key, sub in (("XDG_CACHE_HOME", "cache"), ("HOME", "home"), ("TMPDIR", "tmp"),
                     ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "runtime")):
        env[key] = os.path.join(setup.dir, sub)
        os.makedirs(env[key], mode=0o700)
    env["XDG_DATA_DIRS"] = os.path.join(prefix, "share") + ":" + os.environ.get("XDG_DATA_DIRS",
                                                                              "/usr/local/share:/usr/share")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"], env=env,
                         capture_output=True, text=True)
    if bus.returncode != 0:
        skip(f"dbus-daemon --session does not start here: {bus.stderr.strip()}")
    address, bus_pid = bus.stdout.split("\n")[:2]
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    tumbler_log = open(os.path.join(setup.dir, "tumblerd.log"), "w")
    tumblerd = subprocess.Popen([TUMBLERD], env=env, stdout=tumbler_log, stderr=subprocess.STDOUT)
    try:
        ask_tumbler(setup, env, address, Gio, GLib, GdkPixbuf)
    finally:
        tumblerd.terminate()
        try:
            tumblerd.wait(10)
        except subprocess.TimeoutExpired:
            tumblerd.kill()
        os.kill(int(bus_pid), signal.SIGTERM)
        tumbler_log.close()
        if failures:
            print(open(tumbler_log.name).read())


def ask_tumbler(setup, env, address, Gio, GLib, GdkPixbuf):
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    owned = False
    for _ in range(300):
        owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (SERVICE,)), GLib.VariantType("(b)"),
                              Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        if owned:
            break
        time.sleep(0.1)
    if not check(owned, f"tumblerd did not take the name {SERVICE}"):
        return
    events = []

    def on_signal(_conn, _sender, _path, _iface, name, params):
        events.append((name, params.unpack()))

    bus.signal_subscribe(SERVICE, SERVICE, None, PATH_, None, Gio.DBusSignalFlags.NONE, on_signal)
    files = setup.inputs()
    uris = [Gio.File.new_for_path(p).get_uri() for p, _ in files]
    mimes = []
    for path, _ in files:
        mime = content_type(Gio, path)
        check(mime == "image/cgm", f"{path}: content type {mime}, not image/cgm")
        mimes.append(mime)
    context = GLib.MainContext.default()
    cache = env["XDG_CACHE_HOME"]
    ref_env = dict(os.environ)
    for flavour, size in FLAVOURS.items():
        handle = bus.call_sync(SERVICE, PATH_, SERVICE, "Queue",
                               GLib.Variant("(asasssu)", (uris, mimes, flavour, "default", 0)),
                               GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        ends = time.monotonic() + TIMEOUT
        while not any(n == "Finished" and p[0] == handle for n, p in events) and time.monotonic() < ends:
            context.iteration(False) or time.sleep(0.05)
        check(any(n == "Finished" and p[0] == handle for n, p in events),
              f"{flavour}: no Finished within {TIMEOUT} s")
        ready = {u for n, p in events if n == "Ready" and p[0] == handle for u in p[1]}
        errors = {u: p[3] for n, p in events if n == "Error" and p[0] == handle for u in p[1]}
        for (path, good), uri in zip(files, uris):
            what = f"tumbler {flavour} {os.path.basename(path)}"
            png = cache_file(cache, flavour, uri)
            if good:
                check(uri in ready, f"{what}: not Ready (error {errors.get(uri)!r})")
                check_cache_png(GdkPixbuf, png, uri, size, setup.reference(path, size, ref_env), what)
            else:
                check(uri in errors, f"{what}: no Error")
                check(uri not in ready, f"{what}: Ready")
                check(not os.path.exists(png), f"{what}: a cache PNG")
        print(f"thumbnail_clients: tumbler {flavour}: {len(ready)} ready, {len(errors)} refused")


# ---- GNOME's thumbnail factory ----


def run_gnome(setup):
    if not shutil.which("bwrap"):
        skip("bwrap is missing (package bubblewrap): GNOME's factory runs no thumbnailer without it")
    import_gi(("GnomeDesktop", "4.0"), ("GdkPixbuf", "2.0"), ("Gio", "2.0"))
    # The factory's own sandbox, tried by itself first: a container may refuse the namespaces.
    probe = subprocess.run(["bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink",
                            "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin", "--proc", "/proc", "--dev",
                            "/dev", "--unshare-all", "--die-with-parent", "/usr/bin/true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        skip(f"bwrap cannot make GNOME's sandbox on this machine: {probe.stderr.strip()}")

    # A prefix outside /usr: the sandbox does not show it. Said, not required.
    outside = os.path.join(setup.dir, "prefix")
    if setup.install(outside):
        result = factory_run(setup, outside, [(setup.inputs()[0][0], True)], check_pixels=False)
        print(f"thumbnail_clients: GNOME's factory with the program in {outside}: {result}")

    usr = "/usr/local/lib"
    if not os.access(usr, os.W_OK):
        skip(f"{usr} cannot be written: the installed program under /usr, the only prefix GNOME's sandbox "
             "shows, is not tried")
    inside = tempfile.mkdtemp(prefix="lumbrel-thumbnail-check-", dir=usr)
    try:
        if setup.install(inside):
            result = factory_run(setup, inside, setup.inputs(), check_pixels=True)
            print(f"thumbnail_clients: GNOME's factory with the program in {inside}: {result}")
            check(result == "ok", f"GNOME's factory with the program in {inside}: {result}")
    finally:
        shutil.rmtree(inside, ignore_errors=True)


def factory_run(setup, prefix, files, check_pixels):
    """Runs this script's factory part in a process of its own (the factory
    takes XDG_DATA_DIRS once per process); its last line says how it went."""
    env = dict(os.environ)
    home = tempfile.mkdtemp(prefix="home-", dir=setup.dir)
    env.update(HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share", GSETTINGS_BACKEND="memory")
    # A sanitized build's leak checker cannot run under the sandbox's seccomp filter (it
    # stops the threads through ptrace); the address checks stay.
    env["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
    # The private test fonts, where the sandbox shows them (inside /usr), for the picture and its reference.
    conf = os.environ.get("FONTCONFIG_FILE")
    if conf and os.path.isfile(conf) and prefix.startswith("/usr/"):
        text = "".join(line for line in open(conf) if "<cachedir>" not in line)
        env["FONTCONFIG_FILE"] = os.path.join(prefix, "fonts.conf")
        with open(env["FONTCONFIG_FILE"], "w") as f:
            f.write(text)
    args = [sys.executable, __file__, "gnome-factory", "1" if check_pixels else "0", setup.cgmrender,
            setup.dir] + [f"{int(good)}{path}" for path, good in files]
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=TIMEOUT * 2)
    out = done.stdout.strip().split("\n")
    for line in out[:-1]:
        print(line)
    if done.returncode != 0:
        print(done.stderr)
        return f"the factory's process ended with {done.returncode}"
    return out[-1] if out else "no answer"


def factory_part(argv):
    """In the factory's own process: each file through generate_thumbnail and
    save_thumbnail at both sizes; prints the faults, then "ok" or a summary."""
    global fault_prefix
    fault_prefix = "  "
    check_pixels, cgmrender, folder = argv[2] == "1", argv[3], argv[4]
    files = [(a[1:], a[0] == "1") for a in argv[5:]]
    repo = import_gi(("GnomeDesktop", "4.0"), ("GdkPixbuf", "2.0"), ("Gio", "2.0"))
    GnomeDesktop, Gio, GLib, GdkPixbuf = repo.GnomeDesktop, repo.Gio, repo.GLib, repo.GdkPixbuf
    setup = Setup.__new__(Setup)
    setup.dir, setup.cgmrender = folder, cgmrender
    sizes = {GnomeDesktop.DesktopThumbnailSize.NORMAL: ("normal", 128),
             GnomeDesktop.DesktopThumbnailSize.LARGE: ("large", 256)}
    for kind, (flavour, size) in sizes.items():
        factory = GnomeDesktop.DesktopThumbnailFactory.new(kind)
        for path, good in files:
            uri = Gio.File.new_for_path(path).get_uri()
            mtime = int(os.stat(path).st_mtime)
            what = f"GNOME {flavour} {os.path.basename(path)}"
            # The factory reads the entries in a thread of its own.
            ends = time.monotonic() + 30
            while not factory.can_thumbnail(uri, "image/cgm", mtime) and time.monotonic() < ends:
                time.sleep(0.05)
            png = cache_file(os.environ["XDG_CACHE_HOME"], flavour, uri)
            try:
                pixbuf = factory.generate_thumbnail(uri, "image/cgm", None)
                factory.save_thumbnail(pixbuf, uri, mtime, None)
            except GLib.Error as e:
                if good:
                    check(False, f"{what}: {e.message}")
                else:
                    check(not os.path.exists(png), f"{what}: a cache PNG")
                continue
            if not check(good, f"{what}: a thumbnail of a file cut short"):
                continue
            reference = setup.reference(path, size, dict(os.environ)) if check_pixels else None
            if reference:
                check_cache_png(GdkPixbuf, png, uri, size, reference, what)
            else:
                check(max(pixbuf.get_width(), pixbuf.get_height()) == size, f"{what}: not {size} pixels")
    print("ok" if not failures else f"{len(failures)} fault(s), listed above")
    sys.exit(0)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "gnome-factory":
        factory_part(sys.argv)
    setup = Setup(sys.argv)
    try:
        if setup.client == "tumbler":
            run_tumbler(setup)
        elif setup.client == "gnome":
            run_gnome(setup)
        else:
            print(f"thumbnail_clients: no client {setup.client}")
            sys.exit(2)
    except SystemExit as e:
        shutil.rmtree(setup.dir, ignore_errors=True)
        raise e
    setup.done()


if __name__ == "__main__":
    main()
