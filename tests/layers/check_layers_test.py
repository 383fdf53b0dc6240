#!/usr/bin/env python3
"""The layer check against small trees: each case is a set of files and whether it passes."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), '..', '..', 'tools', 'check_layers.py')

# Headers every case starts from, one or two per layer.
BASE = {
    'stack/include/opcua_core.h': '',
    'uabase/include/uabase/uastring.h': '#include <opcua_core.h>\n',
    'uabase/values/uastring_p.h': '',
    'uabase/uapkicpp/include/uapkicpp/uapkikey.h': '#include <uabase/uastring.h>\n',
    'uaclient/include/uaclient/uasession.h': '#include <uabase/uastring.h>\n#include <uapkicpp/uapkikey.h>\n',
    'uaclient/uasession_p.h': '#include "uasession.h"\n',
    'pubsub/include/pubsub/uapubsub.h': '#include <uabase/uastring.h>\n',
    'embeddedstack/include/embeddedstack/uaembedded.h': '#include <opcua_core.h>\n',
    'uawidgets/include/uawidgets/treeview.h': '#include <uaclient/uasession.h>\n#include <pubsub/uapubsub.h>\n',
    'app/mainwindow.h': '#include <uawidgets/treeview.h>\n#include <QMainWindow>\n',
    'plugins/alpha/alpha.h': '#include "mainwindow.h"\n#include <uaclient/uasession.h>\n',
    'plugins/beta/beta.h': '#include <string>\n',
    'tests/anything_test.cpp': '#include "alpha.h"\n#include "uasession_p.h"\n',
}

CASES = [
    # (name, extra files, expected to pass, text expected in the report)
    ('the layers as they should be', {}, True, ''),
    ('stack includes uabase', {'stack/src/core/x.c': '#include <uabase/uastring.h>\n'}, False,
     'stack/src/core/x.c:1: stack includes uabase/uastring.h of uabase'),
    ('uabase includes uaclient', {'uabase/types/t.cpp': '#include <vector>\n#include <uaclient/uasession.h>\n'},
     False, 'uabase/types/t.cpp:2: uabase includes'),
    ('uabase includes uaclient by bare name', {'uabase/types/t.cpp': '#include "uasession.h"\n'}, False,
     'of uaclient'),
    ('uabase includes uaclient by relative path',
     {'uabase/types/t.cpp': '#include "../../uaclient/include/uaclient/uasession.h"\n'}, False, 'of uaclient'),
    ('uapkicpp includes uaclient', {'uabase/uapkicpp/k.cpp': '#include <uaclient/uasession.h>\n'}, False,
     'uabase includes uaclient/uasession.h'),
    ('pubsub includes uaclient', {'pubsub/p.cpp': '#include <uaclient/uasession.h>\n'}, False,
     'pubsub includes uaclient/uasession.h of uaclient'),
    ('uaclient includes pubsub', {'uaclient/s.cpp': '#include <pubsub/uapubsub.h>\n'}, False, 'of pubsub'),
    ('pubsub includes the embedded stack', {'pubsub/b.cpp': '#include <embeddedstack/uaembedded.h>\n'}, True, ''),
    ('the embedded stack includes pubsub', {'embeddedstack/e.c': '#include <pubsub/uapubsub.h>\n'}, False,
     'of pubsub'),
    ('embeddedstack includes uawidgets', {'embeddedstack/e.c': '#include <uawidgets/treeview.h>\n'}, False,
     'of uawidgets'),
    ('uaclient includes uawidgets', {'uaclient/s.cpp': '#include <uawidgets/treeview.h>\n'}, False, 'of uawidgets'),
    ('uawidgets includes app', {'uawidgets/w.cpp': '#include "mainwindow.h"\n'}, False, 'of app'),
    ('app includes a plug-in', {'app/main.cpp': '#include <plugins/beta/beta.h>\n'}, False, 'of plugins/beta'),
    ('a plug-in includes another', {'plugins/alpha/a.cpp': '#include "beta.h"\n'}, False,
     'plugins/alpha includes beta.h of plugins/beta'),
    ('a plug-in includes its own and lower headers',
     {'plugins/beta/b.cpp': '#include "beta.h"\n#include <uabase/uastring.h>\n#include "mainwindow.h"\n'}, True, ''),
    ('a private header of its own library', {'uabase/values/v.cpp': '#include "uastring_p.h"\n'}, True, ''),
    ('unknown and system headers', {'uabase/values/v.cpp': '#include <QWidget>\n#include "generated.h"\n'}, True, ''),
]


_spec = importlib.util.spec_from_file_location('check_layers', CHECKER)
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, extra, passes, report in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE, **extra})
                problems = check_layers.check(root)
                self.assertEqual(problems == [], passes, problems)
                self.assertIn(report, '\n'.join(problems))

    def test_exit_status(self):
        for extra, status in [({}, 0), ({'uabase/v.cpp': '#include <uaclient/uasession.h>\n'}, 1)]:
            with self.subTest(status=status), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE, **extra})
                r = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)


if __name__ == '__main__':
    unittest.main()
