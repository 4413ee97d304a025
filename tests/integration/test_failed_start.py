"""A start whose application context cannot be built ends with 101 and no window."""
# ctest-timeout: 120

import os
import tempfile
import unittest

from harness import MAIN_TITLE, main, start_program_for_exit, x_windows


class FailedStartTest(unittest.TestCase):
    def test_broken_context_ends_with_101_before_any_window(self):
        for fault in ("version", "window-pattern"):
            with self.subTest(fault=fault):
                result = start_program_for_exit(env={"TARVELIN_TEST_CONTEXT_FAULT": fault})
                self.assertEqual(result.returncode, 101, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("failed to create the application context"), lines[0])
                # Nothing was started: no log record, no window.
                self.assertEqual(result.stdout, "")
                self.assertEqual(x_windows(MAIN_TITLE), [])

    def test_no_display_is_a_failed_build(self):
        result = start_program_for_exit(env={"DISPLAY": ":199"})
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertIn("error while running তারভেলিন: ", result.stderr)


if __name__ == "__main__":
    main()
