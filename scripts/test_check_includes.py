"""The include checker on small trees of its own: a tree that keeps to its graph passes, and each
planted violation fails with a line that names the file, the line and the target at fault."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes")

# Low builds on nothing; High and Side build on Low; Top builds on High. Top borrows one header of
# Side, without its code, through the header-only target SideTypes.
GRAPH = """\
# The graph of the test tree.
nelva_header_target(SideTypes HEADERS NelvaCore/Side/Shared.hpp)
nelva_subsystem(NelvaLow NelvaCore/Low
  PACKAGES Threads::Threads)
nelva_subsystem(NelvaHigh NelvaCore/High DEPENDS NelvaLow)
nelva_subsystem(NelvaSide NelvaCore/Side DEPENDS NelvaLow)
nelva_subsystem(NelvaTop NelvaCore/Top
  DEPENDS NelvaHigh SideTypes  # what Top borrows
  )
"""

FILES = {
    "NelvaCore/Side/Shared.hpp": "#pragma once\n",
    "NelvaCore/Side/Side.hpp": '#pragma once\n#include "NelvaCore/Low/Low.hpp"\n',
    "NelvaCore/High/High.hpp": '#pragma once\n#include "NelvaCore/Low/Low.hpp"\n',
    "NelvaCore/High/High.cpp": '#include "NelvaCore/High/High.hpp"\n#include <vector>\n',
    "NelvaCore/Low/Low.hpp": "#pragma once\n",
    "NelvaCore/Low/Low.cpp": '#include "NelvaCore/Low/Low.hpp"\n',
    # Two levels down, through High; and the borrowed header.
    "NelvaCore/Top/Top.cpp": '#include "NelvaCore/Low/Low.hpp"\n'
                             '#include "NelvaCore/High/High.hpp"\n'
                             '#include "NelvaCore/Side/Shared.hpp"\n',
}


class IncludeCheckerTest(unittest.TestCase):
    def make_tree(self, extra_files=None, graph=GRAPH):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        files = dict(FILES)
        files["NelvaCore/CMakeLists.txt"] = graph
        files.update(extra_files or {})
        for path, text in files.items():
            full = os.path.join(folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return folder.name

    def run_checker(self, root):
        return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True,
                              timeout=60)

    def test_a_tree_that_keeps_to_its_graph_passes(self):
        result = self.run_checker(self.make_tree())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_planted_violations_fail_naming_file_line_and_target(self):
        cases = [
            ("a lower subsystem includes a header of a higher one",
             {"NelvaCore/Low/Low.cpp": '#include "NelvaCore/Low/Low.hpp"\n'
                                       '#include "NelvaCore/High/High.hpp"\n'},
             "NelvaCore/Low/Low.cpp:2: NelvaLow does not build on NelvaHigh, "
             "which holds NelvaCore/High/High.hpp"),
            ("a subsystem includes a header its borrowed target does not list",
             {"NelvaCore/Top/Top.hpp": '#pragma once\n#include "NelvaCore/Side/Side.hpp"\n'},
             "NelvaCore/Top/Top.hpp:2: NelvaTop does not build on NelvaSide, "
             "which holds NelvaCore/Side/Side.hpp"),
            ("a borrowed header includes the rest of its own folder",
             {"NelvaCore/Side/Shared.hpp": '#pragma once\n#include "NelvaCore/Side/Side.hpp"\n'},
             "NelvaCore/Side/Shared.hpp:2: SideTypes does not build on NelvaSide"),
            ("an include of a header that does not exist",
             {"NelvaCore/Top/Top.cpp": '#include "NelvaCore/Top/Gone.hpp"\n'},
             "NelvaCore/Top/Top.cpp:1: NelvaCore/Top/Gone.hpp does not exist"),
            ("a folder without a line in the graph",
             {"NelvaCore/Stray/Stray.hpp": "#pragma once\n"},
             "NelvaCore/Stray/Stray.hpp: no target owns this file"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                result = self.run_checker(self.make_tree(files))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stderr)

    def test_folders_that_include_each_other_fail_though_the_targets_allow_it(self):
        # A header-only target keeps the link graph free of cycles, but a header borrowed by a
        # folder that its own folder builds on sits in the wrong folder.
        cases = [
            ("two folders side by side",
             GRAPH.replace("nelva_subsystem(NelvaLow NelvaCore/Low",
                           "nelva_header_target(HighTypes HEADERS NelvaCore/High/Up.hpp)\n"
                           "nelva_subsystem(NelvaLow NelvaCore/Low DEPENDS HighTypes"),
             # High includes Low twice, Low includes High once: that once is the include to move.
             {"NelvaCore/High/Up.hpp": "#pragma once\n",
              "NelvaCore/High/High.cpp": '#include "NelvaCore/High/High.hpp"\n'
                                         '#include "NelvaCore/Low/Low.hpp"\n',
              "NelvaCore/Low/Low.hpp": '#pragma once\n#include "NelvaCore/High/Up.hpp"\n'},
             "NelvaCore/Low/Low.hpp:2: NelvaCore/Low includes NelvaCore/High/Up.hpp, and "
             "NelvaCore/High reaches NelvaCore/Low again: the folders must point one way"),
            ("two folders inside one, through a third",
             GRAPH + "nelva_header_target(BTypes HEADERS NelvaCore/Top/B/Up.hpp)\n"
                     "nelva_subsystem(NelvaA NelvaCore/Top/A DEPENDS NelvaTop BTypes)\n"
                     "nelva_subsystem(NelvaC NelvaCore/Top/C DEPENDS NelvaA)\n"
                     "nelva_subsystem(NelvaB NelvaCore/Top/B DEPENDS NelvaC)\n",
             {"NelvaCore/Top/B/Up.hpp": "#pragma once\n",
              "NelvaCore/Top/B/B.hpp": '#pragma once\n#include "NelvaCore/Top/C/C.hpp"\n',
              "NelvaCore/Top/C/C.hpp": '#pragma once\n#include "NelvaCore/Top/A/A.hpp"\n',
              "NelvaCore/Top/A/A.hpp": '#pragma once\n#include "NelvaCore/Top/B/Up.hpp"\n'},
             "NelvaCore/Top/A/A.hpp:2: NelvaCore/Top/A includes NelvaCore/Top/B/Up.hpp, and "
             "NelvaCore/Top/B reaches NelvaCore/Top/A again"),
        ]
        for name, graph, files, expected in cases:
            with self.subTest(name):
                result = self.run_checker(self.make_tree(files, graph))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stderr)
                # The targets themselves allow every include: only the folders are at fault.
                self.assertNotIn("does not build on", result.stderr)

    def test_the_graph_itself_must_be_sound(self):
        cases = [
            ("a dependency nobody declares",
             GRAPH.replace("DEPENDS NelvaLow", "DEPENDS NelvaLower"),
             "NelvaHigh depends on NelvaLower, which no line declares"),
            ("a header-only target without its headers",
             GRAPH.replace("SideTypes HEADERS NelvaCore/Side/Shared.hpp", "SideTypes"),
             "SideTypes: a header-only target lists its headers"),
            ("a listed header that does not exist",
             GRAPH.replace("NelvaCore/Side/Shared.hpp", "NelvaCore/Side/Missing.hpp"),
             "NelvaCore/Side/Missing.hpp: listed by SideTypes but does not exist"),
        ]
        for name, graph, expected in cases:
            with self.subTest(name):
                result = self.run_checker(self.make_tree(graph=graph))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(expected, result.stderr)

    def test_comments_in_the_graph_are_not_dependencies(self):
        # "NelvaTop" in a comment inside High's line does not let High include Top.
        graph = GRAPH.replace("DEPENDS NelvaLow)", "DEPENDS NelvaLow  # NelvaTop would loop\n  )")
        files = {"NelvaCore/High/High.cpp": '#include "NelvaCore/Top/Top.hpp"\n',
                 "NelvaCore/Top/Top.hpp": "#pragma once\n"}
        result = self.run_checker(self.make_tree(files, graph))
        self.assertEqual(result.returncode, 1)
        self.assertIn("NelvaHigh does not build on NelvaTop", result.stderr)


if __name__ == "__main__":
    unittest.main()
