"""What the web tests share: a fresh home, a pyftpdlib server, tavro with
its web page on loopback, and HTTP calls that keep every answer so a test
can check that no password ever showed."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import types

SOURCE = os.environ.get("TAVRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TAVRO_BUILD_DIR", os.path.join(SOURCE, "build"))
TAVRO = os.path.join(BUILD, "tavro")
FTP_USER = "webuser"
FTP_PASSWORD = "Ftp-Secret-77"
WEB_PASSWORD = "Web-Secret-42"


def skip(name, why):
    print("%s: SKIP: %s" % (name, why))
    sys.exit(77)


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def run_test(name, body):
    """Runs body(run): run.tavro (the running program, if any) has its
    output shown when the test fails and is stopped at the end, and
    run.cleanups are undone after it, last first. The exit status."""
    run = types.SimpleNamespace(tavro=None, cleanups=[])
    try:
        body(run)
    except AssertionError as e:
        print("%s: FAIL: %s" % (name, e))
        if run.tavro:
            print("--- tavro's output\n" + run.tavro.stdout() + run.tavro.stderr())
        return 1
    finally:
        if run.tavro:
            run.tavro.stop()
        for cleanup in reversed(run.cleanups):
            cleanup()
    print("%s: ok" % name)
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, what, seconds=20.0):
    """Every wait has a bound."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Home:
    """A home, settings folder, watch folder and output folder of its own."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tavro-web-")
        self.config = os.path.join(self.root, "config")
        self.watch = os.path.join(self.root, "watch")
        self.output = os.path.join(self.root, "out")
        self.ftproot = os.path.join(self.root, "ftp")
        for d in (self.config, self.watch, self.ftproot):
            os.makedirs(d)
        self.env = dict(os.environ, HOME=self.root, XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=self.root, QT_QPA_PLATFORM="offscreen")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        with open(os.path.join(self.root, "ftp-password"), "w") as f:
            f.write(FTP_PASSWORD + "\n")

    def set_web_password(self, password):
        return subprocess.run([TAVRO, "--web-password"], input=password, env=self.env,
                              capture_output=True, text=True, timeout=30)

    def queue_file(self, name):
        with open(os.path.join(self.watch, name), "rb") as f:
            return f.read().decode()

    def shortcuts(self):
        return sorted(n for n in os.listdir(self.watch) if n.endswith(".URL"))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class FtpServer:
    """pyftpdlib on loopback; with a rate, its downloads held to that many
    bytes a second (the end-to-end tests' throttled server)."""

    def __init__(self, home, rate=0):
        self.port = free_port()
        if rate:
            args = [os.path.join(SOURCE, "tests", "e2e", "throttled_ftpd.py"), "127.0.0.1", str(self.port),
                    home.ftproot, FTP_USER, FTP_PASSWORD, str(rate)]
        else:
            args = [os.path.join(SOURCE, "tests", "support", "pyftpd_launcher.py"), "127.0.0.1", str(self.port),
                    home.ftproot, FTP_USER, FTP_PASSWORD]
        self.proc = subprocess.Popen([sys.executable] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def up():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                return False
        wait_for(up, "the FTP server")

    def link(self, name, login=False):
        who = "%s:%s@" % (FTP_USER, FTP_PASSWORD) if login else ""
        return "ftp://%s127.0.0.1:%d/%s" % (who, self.port, name)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Tavro:
    """tavro --headless --web 127.0.0.1:PORT; its output is kept."""

    def __init__(self, home, port, output=None, extra=()):
        self.home = home
        self.port = port
        self.out_path = os.path.join(home.root, "tavro-%d.out" % time.monotonic_ns())
        self.err_path = self.out_path + ".err"
        args = [TAVRO, "--headless", "--web", "127.0.0.1:%d" % port, "--watch", home.watch,
                "--output", output or home.output, "--user", FTP_USER,
                "--password-file", os.path.join(home.root, "ftp-password"), "--period", "60", *extra]
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(args, env=home.env, stdout=out, stderr=err)

    def stdout(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait_line(self, text, seconds=20.0):
        return wait_for(lambda: text in self.stdout(), repr(text) + " in the log", seconds)

    def wait_listening(self):
        self.wait_line("Web page at http://127.0.0.1:%d/" % self.port)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Client:
    """HTTP calls to the web page; every answer's body is kept in `seen`."""

    def __init__(self, port):
        self.port = port
        self.seen = []
        self.cookie = None
        self.csrf = None

    def call(self, method, path, body=None, headers=None, bearer=None, cookie=True, csrf=True, raw=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        h = dict(headers or {})
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        if bearer is not None:
            h["Authorization"] = "Bearer " + bearer
        if cookie and self.cookie:
            h["Cookie"] = self.cookie
        if csrf and self.csrf and method not in ("GET", "HEAD"):
            h["X-CSRF-Token"] = self.csrf
        conn.request(method, path, body=data, headers=h)
        r = conn.getresponse()
        text = r.read().decode("utf-8", "replace")
        self.seen.append(text)
        self.seen.extend(v for k, v in r.getheaders())
        conn.close()
        try:
            payload = json.loads(text)
        except ValueError:
            payload = None
        return r.status, payload, r

    def login(self, password=WEB_PASSWORD):
        status, data, r = self.call("POST", "/api/v1/login", {"password": password}, cookie=False, csrf=False)
        if status == 200:
            cookie = r.getheader("Set-Cookie")
            self.cookie = cookie.split(";")[0]
            self.csrf = data["csrf"]
        return status, data, r

    def queue(self, bearer=WEB_PASSWORD):
        status, data, _ = self.call("GET", "/api/v1/queue", bearer=bearer, cookie=False)
        assert status == 200, (status, data)
        return data
