#!/usr/bin/env python3
"""Runs the cases of one scenario file against the real morvane.exe with the WebView2 double, under Wine.

Each case gets a fresh folder with a copy of the executable and the double's WebView2Loader.dll, its own
double log, settings and command file, and runs its steps in order:

  {"send": {...} or [...]}    stimuli for the double ("window": a label, or a view number as "view");
                              later expectations look only at what the double logged from the first on
  {"expect_call": {...}}      a log line with these fields ("window" for the view of that window's label;
                              a key ending in "_contains" matches a substring)
  {"expect_no_call": {...}}   no such log line (once the process has ended, or at the moment of the step)
  {"expect_order": [...]}     log lines matching these, in this order
  {"expect_answer": {...}}    a PostWebMessageAsJson to "window" whose JSON holds the fields of "json"
  {"expect_answer_count": {...}}  exactly "count" answers to "window" since the last stimulus
  {"expect_response": {...}}  a WebResourceResponse with "status"; optionally "header" names that it
                              carries, the packaged page "page" it equals (nonce taken back out),
                              "remember_nonce" and "nonce_differs_from"
  {"mark_debug_log": NAME}    remembers audio_debug.log's line count
  {"expect_debug_log": {...}} audio_debug.log "contains" a text; or grew "since" a mark by
                              "at_least" (0 if not given) to "at_most" lines
  {"expect_exit": STATUS}     the process ends with STATUS; "expect_stderr" then checks its error output

Every wait is bounded. A case fails on any unmodelled SDK call, call from a wrong thread or error the
double logged. Placeholders in step texts: $SITE (the build's site origin), $TOKEN (the bridge token the
shell gave the window's start script), and those of the file's "placeholders".

Usage: run_scenarios.py SCENARIOS.json  (MORVANE_EXE, MORVANE_WV2_DOUBLE_DLL, MORVANE_PAGES_DIST set)
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
WINE_RUN = os.path.join(REPO, "scripts", "wine-run")
NONCE_PLACEHOLDER = "morvane-style-nonce-3f9c1d"
WAIT_S = 30.0  # the bound of every wait for the program
POLL_S = 0.02


class CaseFailure(Exception):
    pass


def windows_path(path):
    """The path as the Windows program sees it (Wine maps Z: to the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def matches(line, fields):
    for key, expected in fields.items():
        if key.endswith("_contains"):
            value = line.get(key[: -len("_contains")])
            if not isinstance(value, str) or expected not in value:
                return False
        elif line.get(key) != expected:
            return False
    return True


def subset(value, expected):
    if isinstance(expected, dict):
        return isinstance(value, dict) and all(k in value and subset(value[k], v) for k, v in expected.items())
    return value == expected


class Case:
    def __init__(self, scenario, case, placeholders):
        self.name = case["name"]
        self.case = case
        self.windows = scenario["windows"]
        self.placeholders = placeholders
        self.folder = tempfile.mkdtemp(prefix="wv2-double-")
        app = os.path.join(self.folder, "app")
        os.mkdir(app)
        self.exe = os.path.join(app, "morvane.exe")
        shutil.copy(os.environ["MORVANE_EXE"], self.exe)
        shutil.copy(os.environ["MORVANE_WV2_DOUBLE_DLL"], os.path.join(app, "WebView2Loader.dll"))
        self.debug_log = os.path.join(app, "audio_debug.log")
        self.log_path = os.path.join(self.folder, "double.jsonl")
        self.commands = os.path.join(self.folder, "commands.jsonl")
        open(self.commands, "w").close()
        settings = self.fill(dict(case["engine"]))
        settings["commands"] = windows_path(self.commands)
        with open(os.path.join(self.folder, "case.json"), "w") as f:
            json.dump(settings, f)
        self.lines = []
        self.log_offset = 0
        self.since = 0  # expectations look at log lines with a greater seq
        self.sent = 0
        self.marks = {}
        self.nonces = {}
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        env = dict(os.environ)
        env["MORVANE_WV2_DOUBLE_LOG"] = windows_path(self.log_path)
        env["MORVANE_WV2_DOUBLE_SCENARIO"] = windows_path(os.path.join(self.folder, "case.json"))
        env["WINE_RUN_TIMEOUT"] = "240"
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([WINE_RUN, self.exe], cwd=app, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    # ---- reading ---------------------------------------------------------------------------------------

    def refresh(self):
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self.log_offset)
                data = f.read()
        except FileNotFoundError:
            return
        end = data.rfind(b"\n")
        if end < 0:
            return
        self.log_offset += end + 1
        for raw in data[: end + 1].splitlines():
            if raw.strip():
                self.lines.append(json.loads(raw))

    def recent(self):
        self.refresh()
        return [line for line in self.lines if line.get("seq", 0) > self.since]

    def debug_lines(self):
        try:
            with open(self.debug_log, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait(self, what, probe, bound=WAIT_S):
        """Polls `probe` until it returns something other than None, for at most `bound` seconds."""
        deadline = time.monotonic() + bound
        while True:
            ended = self.process.poll()
            result = probe()
            if result is not None:
                return result
            if ended is not None:
                raise CaseFailure(f"the program ended (status {ended}) before {what}")
            if time.monotonic() > deadline:
                raise CaseFailure(f"waited {bound:.0f} s for {what}")
            time.sleep(POLL_S)

    # ---- texts -----------------------------------------------------------------------------------------

    def view_of(self, label):
        title = self.windows[label]

        def probe():
            self.refresh()
            for line in self.lines:
                if (line.get("call") == "ICoreWebView2Environment.CreateCoreWebView2Controller" and
                        line.get("parent_title") == title):
                    return line["view"]
            return None

        return self.wait(f"the web view of window {label}", probe)

    def token_of(self, label):
        view = self.view_of(label)

        def probe():
            self.refresh()
            for line in self.lines:
                if line.get("call") == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated" and line.get("view") == view:
                    found = re.search(r'var token = "([^"]+)";', line.get("script", ""))
                    if found:
                        return found.group(1)
            return None

        return self.wait(f"the bridge token of window {label}", probe)

    def fill(self, value, window=None):
        if isinstance(value, dict):
            return {self.fill(k, window): self.fill(v, window) for k, v in value.items()}
        if isinstance(value, list):
            return [self.fill(v, window) for v in value]
        if not isinstance(value, str):
            return value
        for name, text in self.placeholders.items():
            value = value.replace(name, text)
        if "$TOKEN" in value:
            value = value.replace("$TOKEN", self.token_of(window or "main"))
        return value

    def fields(self, spec):
        spec = self.fill(dict(spec), spec.get("window"))
        if "window" in spec:
            spec["view"] = self.view_of(spec.pop("window"))
        return spec

    # ---- steps -----------------------------------------------------------------------------------------

    def send(self, spec):
        """One stimulus, or a list of them written at once; expectations then look at what follows the
        first."""
        first = None
        for one in spec if isinstance(spec, list) else [spec]:
            seq = self.send_one(one)
            first = seq if first is None else first
        self.since = first

    def send_one(self, spec):
        command = dict(spec)
        window = command.pop("window", None)
        command = self.fill(command, window)
        if window is not None:
            command["view"] = self.view_of(window)
        if "json" in command and not isinstance(command["json"], str):
            command["json"] = json.dumps(command["json"], separators=(",", ":"))
        self.sent += 1
        command["ref"] = self.sent
        with open(self.commands, "a") as f:
            f.write(json.dumps(command) + "\n")
        ref = self.sent

        def probe():
            for line in self.recent():
                stimulus = line.get("stimulus")
                if isinstance(stimulus, dict) and stimulus.get("ref") == ref:
                    return line["seq"]
            return None

        return self.wait(f"the double to take stimulus {ref}", probe)

    def expect_call(self, spec):
        fields = self.fields(spec)
        self.wait(f"a call {fields}", lambda: next((l for l in self.recent() if matches(l, fields)), None))

    def expect_no_call(self, spec):
        fields = self.fields(spec)
        found = [line for line in self.recent() if matches(line, fields)]
        if found:
            raise CaseFailure(f"unexpected call {found[0]}")

    def expect_order(self, specs):
        wanted = [self.fields(spec) for spec in specs]

        def probe():
            at = 0
            for line in self.recent():
                if at < len(wanted) and matches(line, wanted[at]):
                    at += 1
            return True if at == len(wanted) else None

        self.wait(f"calls in the order {wanted}", probe)

    def answers(self, window):
        view = self.view_of(window)
        return [json.loads(line["json"]) for line in self.recent()
                if line.get("call") == "ICoreWebView2.PostWebMessageAsJson" and line.get("view") == view]

    def expect_answer(self, spec):
        expected = self.fill(spec["json"], spec["window"])

        def probe():
            return next((a for a in self.answers(spec["window"]) if subset(a, expected)), None)

        self.wait(f"an answer holding {expected} in window {spec['window']}", probe)

    def expect_answer_count(self, spec):
        got = self.answers(spec["window"])
        if len(got) != spec["count"]:
            raise CaseFailure(f"{len(got)} answers to window {spec['window']}, expected {spec['count']}: {got}")

    def expect_response(self, spec):
        spec = dict(spec)
        fields = self.fields({k: spec[k] for k in ("window", "uri") if k in spec})
        fields["event"] = "WebResourceResponse"
        response = self.wait(f"a response {fields}",
                             lambda: next((l for l in self.recent() if matches(l, fields)), None))
        if response.get("status") != spec["status"]:
            raise CaseFailure(f"status {response.get('status')}, expected {spec['status']}: {response}")
        headers = {}
        for header in response.get("headers", "").splitlines():
            name, _, value = header.partition(":")
            headers[name.strip().lower()] = value.strip()
        for name in spec.get("headers", []):
            if name.lower() not in headers:
                raise CaseFailure(f"response lacks the header {name}: {response.get('headers')}")
        if "page" not in spec:
            return
        policy = headers.get("content-security-policy", "")
        found = re.search(r"'nonce-([^']+)'", policy)
        if not found:
            raise CaseFailure(f"no style nonce in the security policy: {policy}")
        nonce = found.group(1)
        body = base64.b64decode(response["body_base64"])
        if nonce.encode() not in body:
            raise CaseFailure("the page does not carry the policy's nonce")
        with open(os.path.join(os.environ["MORVANE_PAGES_DIST"], spec["page"]), "rb") as f:
            built = f.read()
        if body.replace(nonce.encode(), NONCE_PLACEHOLDER.encode()) != built:
            raise CaseFailure(f"the served page differs from the built {spec['page']} "
                              f"({len(body)} bytes served, {len(built)} built)")
        if "remember_nonce" in spec:
            self.nonces[spec["remember_nonce"]] = nonce
        if "nonce_differs_from" in spec and self.nonces[spec["nonce_differs_from"]] == nonce:
            raise CaseFailure(f"the nonce {nonce} did not change between loads")

    def mark_debug_log(self, name):
        self.marks[name] = len(self.debug_lines())

    def expect_debug_log(self, spec):
        if "contains" in spec:
            text = self.fill(spec["contains"])
            self.wait(f"audio_debug.log to contain {text!r}",
                      lambda: True if any(text in line for line in self.debug_lines()) else None)
        if "since" in spec:
            grown = len(self.debug_lines()) - self.marks[spec["since"]]
            if not spec.get("at_least", 0) <= grown <= spec["at_most"]:
                raise CaseFailure(f"audio_debug.log grew by {grown} lines, expected {spec.get('at_least', 0)} "
                                  f"to {spec['at_most']}")

    def expect_exit(self, status):
        try:
            code = self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            raise CaseFailure(f"the program did not exit within {WAIT_S:.0f} s") from None
        if code != status:
            raise CaseFailure(f"exit status {code}, expected {status}")

    def expect_stderr(self, text):
        self.stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            err = f.read()
        if text not in err:
            raise CaseFailure(f"error output lacks {text!r}: {err!r}")

    # ---- the case --------------------------------------------------------------------------------------

    def run(self):
        for step in self.case["steps"]:
            (kind, spec), = step.items()
            getattr(self, kind)(spec)
        # Whatever the steps did, the double must have been asked nothing it does not model.
        self.refresh()
        bad = [line for line in self.lines if line.get("unmodelled") or line.get("wrong_thread") or "error" in line]
        if bad:
            raise CaseFailure("the double logged calls it does not allow:\n  " +
                              "\n  ".join(json.dumps(line) for line in bad[:20]))

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=15)
        self.stderr.close()

    def report(self):
        self.refresh()
        tail = "\n    ".join(json.dumps(line)[:400] for line in self.lines[-25:])
        debug = "\n    ".join(self.debug_lines()[-15:])
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            err = f.read()[-2000:]
        return f"  double log (last 25 of {len(self.lines)}):\n    {tail}\n  audio_debug.log:\n    {debug}\n  stderr: {err}"


def main():
    path = sys.argv[1]
    with open(path) as f:
        scenario = json.load(f)
    placeholders = dict(scenario.get("placeholders", {}))
    placeholders["$SITE"] = os.environ.get("MORVANE_SITE_ORIGIN", "http://127.0.0.1:47831")
    failures = 0
    started = time.monotonic()
    for case in scenario["cases"]:
        run = Case(scenario, case, placeholders)
        begun = time.monotonic()
        try:
            run.run()
            outcome = "ok"
        except CaseFailure as failure:
            outcome = f"FAILED: {failure}"
        finally:
            run.end()
        took = time.monotonic() - begun
        print(f"[{scenario['group']}] {case['name']}: {outcome} ({took:.1f} s)", flush=True)
        if outcome != "ok":
            failures += 1
            print(run.report(), flush=True)
        else:
            shutil.rmtree(run.folder, ignore_errors=True)
    print(f"[{scenario['group']}] {len(scenario['cases']) - failures} of {len(scenario['cases'])} cases passed "
          f"in {time.monotonic() - started:.1f} s", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
