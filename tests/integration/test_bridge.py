"""The page bridge, the page's origin and the policy header, in the real program."""
# ctest-timeout: 120

import time
import unittest

from harness import MAIN_TITLE, Program, ScriptError, main, window_labels


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Program().__enter__()
        cls.app.wait_for_x_window(MAIN_TITLE)
        cls.app.wait_for_window("main")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_commands_answer_with_json_and_unknown_names_are_refused(self):
        self.assertIsInstance(self.app.invoke("idle_seconds"), (int, float))
        self.assertIsNone(self.app.invoke("open_settings"))
        for name in ("no_such_command", "Idle_seconds", "idle_seconds "):
            with self.subTest(name=name):
                with self.assertRaises(ScriptError) as refused:
                    self.app.invoke(name)
                self.assertEqual(str(refused.exception), f"command {name} not found")

    def test_rejections_are_plain_error_texts(self):
        kind = self.app.eval(
            "try { await window.__TARVELIN__.invoke('no_such_command', {}); return 'resolved'; }"
            " catch (e) { return typeof e; }"
        )
        self.assertEqual(kind, "string")

    def test_a_message_nested_too_deep_is_refused_and_the_program_stays(self):
        # The page's own JSON.stringify cannot make such a nest; the raw message is posted.
        answers = self.app.eval(
            "const post = (m) => window.webkit.messageHandlers.tarvelin.postMessage(m)"
            "  .then(() => 'answered', (e) => e instanceof Error ? e.message : String(e));"
            "const deep = (n) => '{\"name\":\"idle_seconds\",\"args\":{\"x\":' + '['.repeat(n) + ']'.repeat(n) + '}}';"
            "return [await post(deep(100000)), await post(deep(509))];"
        )
        self.assertEqual(answers, ["malformed page call", "answered"])
        self.assertIsInstance(self.app.invoke("idle_seconds"), (int, float))

    def test_bridge_cannot_be_replaced_by_the_page(self):
        label = self.app.eval(
            "try { window.__TARVELIN__ = { label: 'lock-0' }; } catch (e) {}"
            " return window.__TARVELIN__.label;"
        )
        self.assertEqual(label, "main")

    def test_page_policy_header_holds_self_and_the_script_hashes(self):
        headers = self.app.eval(
            "const page = await fetch('/index.html');"
            " const script = await fetch(document.querySelector('script[type=module]').src);"
            " return [page.headers.get('content-security-policy'),"
            "         script.headers.get('content-security-policy'), script.headers.get('content-type')];"
        )
        page_policy, script_policy, script_type = headers
        directives = {d.split()[0]: d.split()[1:] for d in page_policy.split(";") if d.strip()}
        script_src = directives["script-src"]
        self.assertEqual(script_src[0], "'self'")
        self.assertEqual(len(script_src), 4)
        self.assertTrue(all(h.startswith("'sha256-") and len(h) == 53 for h in script_src[1:]))
        self.assertEqual(directives["style-src"], ["'self'", "'unsafe-inline'"])
        self.assertIsNone(script_policy)
        self.assertEqual(script_type, "text/javascript")

    def test_page_cannot_leave_its_origin_nor_open_windows(self):
        opened = self.app.eval("return window.open('https://example.invalid/') === null")
        self.assertTrue(opened)
        self.app.eval("location.href = 'https://example.invalid/'; return null;")
        time.sleep(1)
        self.assertTrue(self.app.eval("return location.href.startsWith('tarvelin://app/')"))
        self.assertEqual(window_labels(self.app), ["main"])

    def test_a_close_request_hides_the_settings_window(self):
        self.app.window_action("main", "close")
        time.sleep(0.5)
        self.assertEqual(self.app.windows(), [{"label": "main", "visible": False, "focused": False}])
        self.assertEqual(self.app.x_windows(MAIN_TITLE), [])
        self.app.window_action("main", "show")
        self.app.wait_for_x_window(MAIN_TITLE)


if __name__ == "__main__":
    main()
