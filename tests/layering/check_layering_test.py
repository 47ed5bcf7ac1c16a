#!/usr/bin/env python3
"""scripts/check-layering on small trees under the real table of src/layering.txt: each case
adds one file and expects the check to pass, or to fail naming that file and line."""
import os
import shutil
import importlib.machinery
import importlib.util
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
_loader = importlib.machinery.SourceFileLoader(
    "check_layering", os.path.join(SOURCE, "scripts", "check-layering"))
_spec = importlib.util.spec_from_loader(_loader.name, _loader)
check_layering = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_layering)

# Headers every case's tree has, one per folder the cases include from.
HEADERS = ["src/loop/event_loop.h", "src/channel/event_sink.h", "src/hid/hid.h",
           "src/joycon/rumble.h", "src/speech/speech_controller.h", "src/app/help_text.h",
           "src/platform/linux/process/process.h", "tests/support/manual_loop.h"]

# (file added, its include line, whether the table allows it)
CASES = [
    ("src/loop/asio_loop.cpp", '#include "channel/event_sink.h"', False),
    ("src/loop/asio_loop.cpp", '#include "app/help_text.h"', False),
    ("src/loop/asio_loop.cpp", '#include "app/version.h"', False),  # generated, not in src/
    ("src/channel/utf8.cpp", '#include "joycon/rumble.h"', False),
    ("src/joycon/rumble.cpp", '#include "speech/speech_controller.h"', False),
    ("src/joycon/rumble.cpp", '#include "platform/linux/process/process.h"', False),
    ("src/joycon/rumble.cpp", '#include <support/manual_loop.h>', False),
    ("src/virtual_joycon/model.cpp", '#include "speech/speech_controller.h"', False),
    ("src/platform/linux/hid/x.cpp", '#include "app/help_text.h"', False),
    ("src/platform/linux/hid/x.cpp", '#include "joycon/rumble.h"', False),  # the seam is below
    ("src/hid/hid.h", '#include "loop/event_loop.h"', False),
    ("tools/quorvel-joycon-sim/main.cpp", '#include "support/manual_loop.h"', False),
    ("tools/quorvel-joycon-sim/main.cpp", '#include "app/help_text.h"', False),
    ("src/channel/utf8.cpp", '#include "loop/event_loop.h"', True),
    ("src/joycon/rumble.cpp", '#include "rumble.h"', True),
    ("src/joycon/rumble.cpp", '#include "channel/event_sink.h"', True),
    ("src/virtual_joycon/model.cpp", '#include "joycon/rumble.h"', True),
    ("src/platform/linux/hid/x.cpp", '#include "hid/hid.h"', True),
    ("src/joycon/rumble.cpp", '#include "hid/hid.h"', True),
    ("src/platform/linux/hid/x.cpp", '#include "platform/linux/process/process.h"', True),
    ("src/app/main.cpp", '#include "platform/linux/process/process.h"', True),
    ("src/app/main.cpp", '#include "app/version.h"', True),
    ("tools/quorvel-joycon-sim/main.cpp", '#include "platform/linux/process/process.h"', True),
    ("src/loop/asio_loop.cpp", "#include <vector>", True),
]


class CheckLayering(unittest.TestCase):
    def run_case(self, path, include):
        root = tempfile.mkdtemp(prefix="quorvel-layering-")
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "src"))
        shutil.copy(os.path.join(SOURCE, "src", "layering.txt"), os.path.join(root, "src"))
        for header in HEADERS + [path]:
            os.makedirs(os.path.join(root, os.path.dirname(header)), exist_ok=True)
            open(os.path.join(root, header), "a").close()
        with open(os.path.join(root, path), "w") as file:
            file.write("// a comment first\n" + include + "\n")
        return list(check_layering.problems(root))

    def test_each_include_against_the_table(self):
        for path, include, allowed in CASES:
            with self.subTest(path=path, include=include):
                found = self.run_case(path, include)
                if allowed:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith(path + ":2: "), found)

    def test_the_message_names_what_is_included_and_what_is_allowed(self):
        found = self.run_case("src/channel/utf8.cpp", '#include "app/help_text.h"')
        self.assertEqual(len(found), 1, found)
        self.assertIn("src/channel/utf8.cpp:2: includes src/app/help_text.h", found[0])
        self.assertIn("src/channel may include src/loop", found[0])

    def test_a_folder_without_a_row_fails(self):
        found = self.run_case("src/newfolder/thing.cpp", '#include "loop/event_loop.h"')
        self.assertEqual(found, ["src/newfolder/thing.cpp:1: no row for its folder in "
                                 "src/layering.txt"])


if __name__ == "__main__":
    unittest.main()
