"""The emulated stack for the relay's benchmark scripts: the service emulator (keep-alive), the
Tolva emulator on a pseudo-terminal behind a link that follows replugging, and quorvex-test with
an isolated home and the stand-in tools on its PATH; with the page's API, the service's controls
and the device's controls. Every process ends with the stack."""
import http.client
import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def first_line(path, what, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                line = f.readline().strip()
            if line:
                return line
        time.sleep(0.05)
    raise SystemExit(f"{what} did not start")


def wait_for(fn, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = fn()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting: {what}")


class Stack:
    def __init__(self, bin_dir, sample="claude-code.quorvex", scale=10):
        self.work = tempfile.mkdtemp(prefix="quorvex-bench-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home, mode=0o700)
        self.sock = os.path.join(self.work, "emulator.sock")
        self.link = os.path.join(self.work, "tolva")
        self.procs = []
        out = lambda name: open(os.path.join(self.work, name), "w")
        self.start([f"{bin_dir}/quorvex-service", "--port", "0", "--keep-alive"], out("svc"))
        self.service = first_line(os.path.join(self.work, "svc"), "the service emulator")
        self.start([f"{bin_dir}/tolva-emulator", "--status", "bound", "--auto-press", "200",
                    "--control", self.sock, "--link", self.link], out("emu"))
        first_line(os.path.join(self.work, "emu"), "the Tolva emulator")
        with open(os.path.join(REPO, "dev", "samples", sample)) as f:
            self.device("usb-drop s.quorvex " + f.readline().strip())
        self.device("press")
        env = dict(os.environ, QUORVEX_TEST_SERVICE=self.service,
                   QUORVEX_TEST_TIME_SCALE=str(scale),
                   PATH=os.path.join(REPO, "dev", "tools") + ":" + os.environ["PATH"])
        self.console = self.start([f"{bin_dir}/quorvex-test", "--home", self.home, "--port",
                                   self.link, "--no-open"], out("console"), env)
        line = wait_for(lambda: next((l for l in open(os.path.join(self.work, "console"))
                                      if l.startswith("Local Console:")), None), 10,
                        "the console's address")
        self.host, port = line.split("http://")[1].strip().split(":")
        self.port = int(port)
        self.open_page()

    def start(self, argv, out, env=None):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT, env=env)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()

    def open_page(self):
        c = http.client.HTTPConnection(self.host, self.port)
        c.request("GET", "/")
        r = c.getresponse()
        r.read()
        self.cookie = r.getheader("Set-Cookie").split(";")[0]
        c.request("GET", "/api/bootstrap", headers={"Cookie": self.cookie})
        self.csrf = json.loads(c.getresponse().read())["csrf"]

    def api(self, path, body=None):
        c = http.client.HTTPConnection(self.host, self.port, timeout=30)
        headers = {"Cookie": self.cookie, "X-QUORVEX-CSRF": self.csrf,
                   "Content-Type": "application/json"}
        c.request("POST" if body is not None else "GET", path,
                  json.dumps(body) if body is not None else None, headers)
        return json.loads(c.getresponse().read())

    def state(self):
        return self.api("/api/state")

    def control(self, path, body):
        urllib.request.urlopen(urllib.request.Request(
            self.service + path, json.dumps(body).encode(), method="POST"))

    def device(self, line):
        s = socket.socket(socket.AF_UNIX)
        s.connect(self.sock)
        s.sendall((line + "\n").encode())
        answer = s.makefile().readline().strip()
        s.close()
        if not answer.startswith("ok"):
            raise SystemExit(f"emulator: {line.split()[0]}: {answer}")
        return answer

    def authorize(self, seconds=20):
        """Scan to authorize: the phone approves, BOOT follows (the emulator presses it)."""
        wait_for(lambda: self.state().get("connected"), seconds, "the device")
        started = self.api("/api/authorize", {})
        if started.get("error"):
            raise SystemExit("authorize: " + started["error"])
        try:
            wait_for(lambda: self.state().get("authorization_url"), seconds, "an authorization")
            self.control("/control/runtime/approve", {})
            wait_for(lambda: self.state().get("active"), seconds, "an ACTIVE session")
        except SystemExit as e:
            s = self.state()
            raise SystemExit(f"{e} (phase {s.get('phase')}: {s.get('message')})")

    def token(self):
        with open(os.path.join(self.home, ".quorvex", "local-connection-token")) as f:
            return f.read()

    def status(self, field):
        """A line of /proc/<console>/status: VmRSS in KB, Threads."""
        with open(f"/proc/{self.console.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
