"""scripts/install-deps and scripts/install, run as a user runs them.

The command-line and package tests put recording stand-ins for apt-get, dpkg-query, sudo and
cmake first on PATH, so they see exactly which packages would be installed and whether a build
would start, without touching the machine. The install tests (class InstalledTree) install a
built tree named by NELVA_INSTALL_FROM into temporary prefixes and uninstall it again.
"""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
INSTALL_DEPS = os.path.join(SCRIPTS, "install-deps")
INSTALL = os.path.join(SCRIPTS, "install")

# dpkg-query -W -f='${Package} ${Status}\n' NAMES...: every name in FAKE_INSTALLED (or every name
# when it is "*") is installed; the others are unknown, as for a package never installed.
FAKE_DPKG_QUERY = r"""#!/bin/sh
shift 2
for p in "$@"; do
  case " $FAKE_INSTALLED " in
    *" * "* | *" $p "*) echo "$p install ok installed" ;;
    *) echo "dpkg-query: no packages found matching $p" >&2 ;;
  esac
done
"""
RECORDER = """#!/bin/sh
echo "$(basename "$0") $*" >> "$FAKE_LOG"
"""
FAKE_SUDO = """#!/bin/sh
exec "$@"
"""
# Packages only the tests, benchmarks or source checks use; a plain install must never ask for them.
TEST_ONLY = ["libgtest-dev", "libgmock-dev", "libbenchmark-dev", "clang-format", "chromium",
             "festival", "gnome-keyring", "dbus-tests", "pulseaudio",
             "asterisk-core-sounds-en", "asterisk-core-sounds-en-g722"]


class StandIns:
    """A folder of stand-in programs put first on PATH, and the log of what they were asked."""

    def __init__(self, installed="*"):
        self.folder = tempfile.TemporaryDirectory(prefix="nelva-install-test-")
        self.log = os.path.join(self.folder.name, "calls.log")
        for name, text in [("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", RECORDER),
                           ("cmake", RECORDER), ("sudo", FAKE_SUDO)]:
            path = os.path.join(self.folder.name, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.env = dict(os.environ, PATH=self.folder.name + os.pathsep + os.environ["PATH"],
                        FAKE_LOG=self.log, FAKE_INSTALLED=installed)

    def run(self, *command):
        return subprocess.run(list(command), env=self.env, capture_output=True, text=True,
                              timeout=60, check=False)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def installed_packages(self):
        """The packages of every `apt-get install` call."""
        names = []
        for call in self.calls():
            words = call.split()
            if words[:2] == ["apt-get", "install"]:
                names += [w for w in words[2:] if not w.startswith("-")]
        return names

    def close(self):
        self.folder.cleanup()


class InstallDeps(unittest.TestCase):
    def standins(self, installed):
        s = StandIns(installed)
        self.addCleanup(s.close)
        return s

    def test_nothing_missing_makes_no_apt_call(self):
        for option in ([], ["--runtime"]):
            with self.subTest(option=option):
                s = self.standins("*")
                result = s.run(INSTALL_DEPS, *option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(s.calls(), [])
                self.assertEqual(result.stdout, "")

    def test_installs_exactly_what_is_missing_of_the_chosen_set(self):
        # Everything but one runtime package (ffmpeg) and one test package (libgtest-dev).
        everything = self.standins("")
        everything.run(INSTALL_DEPS)
        all_packages = everything.installed_packages()
        self.assertIn("ffmpeg", all_packages)
        self.assertIn("libgtest-dev", all_packages)
        installed = " ".join(p for p in all_packages if p not in ("ffmpeg", "libgtest-dev"))
        cases = [([], ["ffmpeg", "libgtest-dev"]), (["--runtime"], ["ffmpeg"])]
        for option, expected in cases:
            with self.subTest(option=option):
                s = self.standins(installed)
                result = s.run(INSTALL_DEPS, *option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(s.installed_packages()), expected)
                self.assertIn("apt-get update -qq", s.calls())

    def test_runtime_set_leaves_the_test_packages_out(self):
        runtime = self.standins("")
        runtime.run(INSTALL_DEPS, "--runtime")
        everything = self.standins("")
        everything.run(INSTALL_DEPS)
        self.assertIn("pocketsphinx-en-us", runtime.installed_packages())
        for package in TEST_ONLY:
            with self.subTest(package=package):
                self.assertNotIn(package, runtime.installed_packages())
                self.assertIn(package, everything.installed_packages())
        self.assertLess(set(runtime.installed_packages()), set(everything.installed_packages()))

    def test_unknown_argument_is_refused_in_one_line(self):
        s = self.standins("")
        result = s.run(INSTALL_DEPS, "--runtim")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("--runtim", result.stderr)
        self.assertEqual(s.calls(), [])


class InstallCommandLine(unittest.TestCase):
    def test_answers_without_building(self):
        """Each command line either answers at once or is refused in one line; none of them
        reaches cmake, apt-get or the file system."""
        with tempfile.TemporaryDirectory(prefix="nelva-install-cwd-") as cwd:
            cases = [
                (["--help"], 0, "usage: scripts/install"),
                (["-h"], 0, "usage: scripts/install"),
                (["--prefix=/tmp/x"], 2, "unknown option '--prefix=/tmp/x'"),
                (["/opt/a", "/opt/b"], 2, "one PREFIX at most"),
                (["--uninstall", os.path.join(cwd, "never-installed")], 1, "nothing to uninstall"),
            ]
            for args, status, words in cases:
                with self.subTest(args=args):
                    s = StandIns("")
                    self.addCleanup(s.close)
                    result = subprocess.run([INSTALL, *args], cwd=cwd, env=s.env,
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    self.assertIn(words, result.stdout + result.stderr)
                    if status != 0:
                        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertEqual(s.calls(), [])
                    self.assertEqual(os.listdir(cwd), [])
            self.assertFalse(os.path.exists(os.path.join(SCRIPTS, "..", "--help")))


def tree_of(folder):
    """Every file, link and folder below `folder`, as relative paths (folders end with /)."""
    found = set()
    for top, dirs, names in os.walk(folder):
        relative = os.path.relpath(top, folder)
        found |= {os.path.normpath(os.path.join(relative, d)) + "/" for d in dirs}
        found |= {os.path.normpath(os.path.join(relative, n)) for n in names}
    return found


@unittest.skipUnless(os.environ.get("NELVA_INSTALL_FROM"), "NELVA_INSTALL_FROM names no tree")
class InstalledTree(unittest.TestCase):
    """Installs the tree into a prefix, runs the installed nelva, uninstalls: what the prefix
    held before is all that is left, whatever the prefix held and however often it was installed."""

    def install(self, prefix):
        subprocess.run([sys.executable, os.path.join(SCRIPTS, "install_tree.py"), "install",
                        os.environ["NELVA_INSTALL_FROM"], prefix], check=True, timeout=300,
                       stdout=subprocess.DEVNULL)

    def test_uninstall_leaves_only_what_was_there_before(self):
        cases = [
            ("a prefix that does not exist yet", None, 1),
            ("an empty prefix", [], 1),
            ("a prefix with others' programs and libraries", ["bin/other-tool", "lib/libother.so",
                                                             "share/doc/other/README"], 1),
            ("installed twice", ["bin/other-tool"], 2),
        ]
        for name, existing, installs in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="nelva-prefix-") as top:
                prefix = os.path.join(top, "prefix")
                if existing is not None:
                    os.makedirs(prefix)
                for path in existing or []:
                    os.makedirs(os.path.join(prefix, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(prefix, path), "w", encoding="utf-8") as f:
                        f.write("not nelva's\n")
                before = tree_of(top)
                for _ in range(installs):
                    self.install(prefix)
                nelva = os.path.join(prefix, "bin", "nelva")
                version = subprocess.run([nelva, "--version"], capture_output=True, text=True,
                                         timeout=60)
                self.assertEqual(version.returncode, 0, version.stderr)
                for path in ["bin/nelva-bridge", "bin/Nelva_NelvaCore.bundle/",
                             "lib/cmake/NelvaCore/NelvaCoreConfig.cmake",
                             "share/nelva/install-manifest.txt"]:
                    self.assertIn(path, tree_of(prefix))
                result = subprocess.run([INSTALL, "--uninstall", prefix], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(tree_of(top), before)

    def test_uninstall_keeps_a_folder_that_holds_a_file_of_someone_else(self):
        with tempfile.TemporaryDirectory(prefix="nelva-prefix-") as prefix:
            self.install(prefix)
            mine = os.path.join(prefix, "include", "NelvaCore", "my-notes.txt")
            with open(mine, "w", encoding="utf-8") as f:
                f.write("mine\n")
            result = subprocess.run([INSTALL, "--uninstall", prefix], capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(tree_of(prefix), {"include/", "include/NelvaCore/",
                                               "include/NelvaCore/my-notes.txt"})
            self.assertIn(f"kept {os.path.join(prefix, 'include', 'NelvaCore')}", result.stdout)


if __name__ == "__main__":
    unittest.main()
