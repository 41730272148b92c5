"""The WebView2 generator refuses, by name and with a failing exit, every
interface whose end the metadata does not prove, and writes those it proves.

Run by CTest: generator_refusal_test.py <generator command ...>."""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv[1:]


def generate(interface):
    with tempfile.TemporaryDirectory() as folder:
        listing = os.path.join(folder, "interfaces.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write(interface + "\n")
        header = os.path.join(folder, "webview2.h")
        run = subprocess.run(
            GENERATOR + ["--interfaces", listing, "--header", header,
                         "--slots", os.path.join(folder, "slots.inc")],
            capture_output=True, text=True)
        written = os.path.exists(header)
        return run.returncode, run.stderr, written


class Refusal(unittest.TestCase):
    def test_unprovable_interfaces_are_refused_by_name(self):
        # Environment4 is empty in the metadata, so nothing confirms where
        # Environment3 ends either; Environment14 ends one slot before
        # Environment15 begins; WebResourceResponse and ContentLoadingEventArgs
        # have no witness at all.
        for name in ("ICoreWebView2Environment3", "ICoreWebView2Environment4",
                     "ICoreWebView2Environment14", "ICoreWebView2WebResourceResponse",
                     "ICoreWebView2ContentLoadingEventArgs"):
            with self.subTest(name):
                code, err, written = generate(name)
                self.assertNotEqual(code, 0)
                self.assertIn(name + ": cannot prove the interface complete", err)
                self.assertFalse(written)

    def test_proven_interfaces_are_written(self):
        # Confirmed by a derived interface's gap, and by an implementing class.
        for name in ("ICoreWebView2Environment2", "ICoreWebView2Environment5",
                     "ICoreWebView2EnvironmentOptions"):
            with self.subTest(name):
                code, err, written = generate(name)
                self.assertEqual(code, 0, err)
                self.assertTrue(written)

    def test_an_unknown_interface_is_refused(self):
        code, err, _ = generate("ICoreWebView2NoSuchThing")
        self.assertNotEqual(code, 0)
        self.assertIn("ICoreWebView2NoSuchThing", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
