#!/usr/bin/python3
"""The web page's JSON API through real HTTP on loopback: every call and its
errors, the masked passwords, the Host check, the CSRF token, the body
limit, the login throttle, and nothing lost to a SIGKILL right after an
answer."""
import http.client
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from webtest import (FTP_PASSWORD, TAVRO, WEB_PASSWORD, Client, FtpServer, Home, Tavro, expect, free_port,
                     run_test, skip, wait_for)

NAME = "web_api"


def expect_status(answer, status, what):
    expect(answer[0] == status, "%s: status %s, wanted %s: %r" % (what, answer[0], status, answer[1]))
    return answer[1]


def entries(client):
    return client.queue()["entries"]


def no_password_no_server(home):
    port = free_port()
    t = Tavro(home, port)
    try:
        wait_for(lambda: "set one with: tavro --web-password" in t.stderr(), "the missing password's line")
        expect("The web page is off: it needs a password; set one with: tavro --web-password" in t.stdout(),
               "the log says how to set a password")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            raise AssertionError("a server listens without a password")
        except ConnectionRefusedError:
            pass
    finally:
        t.stop()


def set_password(home):
    r = home.set_web_password("")
    expect(r.returncode == 2 and "no password on standard input" in r.stderr, "an empty password: %r" % (r,))
    r = home.set_web_password(WEB_PASSWORD + "\n")
    expect(r.returncode == 0, "--web-password: %r" % (r,))
    with open(os.path.join(home.config, "tavro.ini")) as f:
        ini = f.read()
    expect("[web]" in ini and "password=DPAPI1:" in ini, "stored protected: " + ini)
    expect(WEB_PASSWORD not in ini, "the password in clear in the settings file")


def refusals(client, port):
    # The Host check comes first: a rebound name is refused even with the password.
    expect_status(client.call("GET", "/api/v1/queue", headers={"Host": "evil.example:%d" % port},
                              bearer=WEB_PASSWORD), 403, "a foreign Host")
    expect_status(client.call("GET", "/api/v1/queue", headers={"Host": "127.0.0.1:%d" % (port + 1)},
                              bearer=WEB_PASSWORD), 403, "another port in Host")
    expect_status(client.call("GET", "/api/v1/queue", headers={"Host": "localhost:%d" % port},
                              bearer=WEB_PASSWORD), 200, "localhost on loopback")
    data = expect_status(client.call("GET", "/api/v1/queue"), 401, "no session")
    expect(data == {"error": "Log in first"}, data)
    expect_status(client.call("GET", "/api/v1/nothing", bearer=WEB_PASSWORD), 404, "an unknown route")
    expect_status(client.call("GET", "/elsewhere"), 404, "an unknown page")
    expect_status(client.call("GET", "/api/v1/queue/1/top", bearer=WEB_PASSWORD), 405, "GET of an action")
    expect_status(client.call("PUT", "/api/v1/settings", {}, bearer=WEB_PASSWORD), 405, "PUT of the settings")
    expect_status(client.call("POST", "/api/v1/links", raw=b"{not json", bearer=WEB_PASSWORD), 400, "bad JSON")
    expect_status(client.call("POST", "/api/v1/links", {"links": "ftp://h/a"}, bearer=WEB_PASSWORD), 400,
                  "links not a list")
    expect_status(client.call("POST", "/api/v1/links", {"links": []}, bearer=WEB_PASSWORD), 400, "no links")
    page = client.call("GET", "/")
    expect(page[0] == 200 and "<title>Tavro</title>" in client.seen[-len(page[2].getheaders()) - 1],
           "the page needs no session")
    csp = page[2].getheader("Content-Security-Policy")
    expect(csp and "default-src 'none'" in csp and "script-src 'nonce-" in csp, "the page's policy: %r" % csp)


def sessions(client):
    data = expect_status(client.login("wrong"), 401, "a wrong password")
    expect(data == {"error": "Wrong password"}, data)
    status, data, r = client.login()
    expect(status == 200 and data["csrf"], "the login: %r" % (data,))
    cookie = r.getheader("Set-Cookie")
    for part in ("tavro_session=", "HttpOnly", "SameSite=Strict", "Path=/"):
        expect(part in cookie, "the cookie lacks %s: %s" % (part, cookie))
    expect_status(client.call("GET", "/api/v1/queue"), 200, "the queue with the cookie")
    data = expect_status(client.call("GET", "/api/v1/session"), 200, "the session")
    expect(data["csrf"] == client.csrf, "the session's token")
    data = expect_status(client.call("POST", "/api/v1/links", {"links": ["ftp://h/a"]}, csrf=False), 403,
                         "a change without the CSRF token")
    expect(data == {"error": "The X-CSRF-Token header is missing or wrong"}, data)
    expect_status(client.call("POST", "/api/v1/links", {"links": ["ftp://h/a"]}, csrf=False,
                              headers={"X-CSRF-Token": "0" * 64}), 403, "a wrong CSRF token")
    expect_status(client.call("POST", "/api/v1/logout", csrf=False), 403, "a logout without the token")
    expect_status(client.call("GET", "/api/v1/queue", bearer="wrong", cookie=False), 401, "a wrong Bearer")


def links_and_actions(client, home, ftp):
    secret_link = ftp.link("b.bin", login=True)
    links = [ftp.link("a.bin"), secret_link, ftp.link("c.bin")]
    # One refused link: nothing of the call is added.
    data = expect_status(client.call("POST", "/api/v1/links", {"links": links + ["http://h/x"]}), 400,
                         "a refused link")
    expect(data["error"] == "Link refused: http://h/x: Not an ftp:// link", data)
    expect(data["added"] == 0 and home.shortcuts() == [], "nothing of a refused call")
    data = expect_status(client.call("POST", "/api/v1/links", {"links": ["ftp://u:%s@h" % FTP_PASSWORD]}), 400,
                         "a link with no file")
    expect(data["problems"] == ["Link refused: ftp://u:***@h: The link names no file after the host"], data)
    # Added with the cookie and its token, and with Bearer, which needs none.
    data = expect_status(client.call("POST", "/api/v1/links", {"links": links[:2]}), 200, "two links")
    expect(data == {"added": 2, "ok": True}, data)
    data = expect_status(client.call("POST", "/api/v1/links", {"links": links[2:]}, bearer=WEB_PASSWORD,
                                     cookie=False, csrf=False), 200, "a link by Bearer")
    wait_for(lambda: len(entries(client)) == 3, "three entries")
    q = entries(client)
    # The scan takes the shortcuts in the folder's order.
    expect(sorted(e["name"] for e in q) == ["a.bin", "b.bin", "c.bin"], q)
    expect([e["link"] for e in q if e["name"] == "b.bin"] == ["ftp://webuser:***@127.0.0.1:%d/b.bin" % ftp.port], q)
    for e in q:
        expect(e["state"] == "waiting" and not e["downloading"] and e["size"] is None and e["bytes"] == 0, e)
        expect(e["retries"] == "5", e)
    ids = [e["id"] for e in q]
    expect(len(set(ids)) == 3 and all(isinstance(i, int) and i > 0 for i in ids), ids)

    # The actions by id, each one change of the queue files.
    expect_status(client.call("POST", "/api/v1/queue/%d/top" % ids[2]), 200, "to the top")
    expect([e["id"] for e in entries(client)] == [ids[2], ids[0], ids[1]], "the order after top")
    expect_status(client.call("POST", "/api/v1/queue/%d/retry" % ids[0]), 200, "retry now")
    expect_status(client.call("DELETE", "/api/v1/queue/%d" % ids[0]), 200, "remove")
    expect([e["id"] for e in entries(client)] == [ids[2], ids[1]], "the order after remove")
    for method, path in (("DELETE", "/api/v1/queue/%d" % ids[0]), ("POST", "/api/v1/queue/999999/top"),
                         ("POST", "/api/v1/queue/abc/retry"), ("DELETE", "/api/v1/queue/0")):
        data = expect_status(client.call(method, path), 404, path)
        expect(data == {"error": "No such queue entry"}, data)
    expect_status(client.call("POST", "/api/v1/queue/%d/nothing" % ids[1]), 404, "an unknown action")
    return ids


def settings(client, home):
    data = expect_status(client.call("GET", "/api/v1/settings"), 200, "the settings")
    expect(data == {"watch": home.watch, "output": home.output, "user": "webuser", "password": "***",
                    "period": 60, "retries": 5, "timeout": 60, "parallel": 3, "perserver": 2,
                    "maxrate": 0, "quietrate": 0, "quiethours": "", "slowdown": False}, data)
    for body, error in (({"colour": "red"}, "Unknown setting colour"),
                        ({"period": "soon"}, "period must be a number from 0 to 2147483, not \"soon\""),
                        ({"retries": 0}, "retries must be a number from 1 to 100, not \"0\""),
                        ({"timeout": 1.5}, "timeout must be a number from 0 to 2147483, not \"1.5\""),
                        ({"watch": home.root + "/none"}, "watch: no such folder: " + home.root + "/none"),
                        ({"user": ["x"]}, "user must be a text or a number"),
                        ({"parallel": 17}, "parallel must be a number from 1 to 16, not \"17\""),
                        ({"quiethours": "late"},
                         "quiethours needs spans HH:MM-HH:MM separated by commas, not \"late\""),
                        ({"slowdown": "yes"}, "slowdown must be true or false")):
        data = expect_status(client.call("PATCH", "/api/v1/settings", body), 400, repr(body))
        expect(data == {"error": error}, data)
    data = expect_status(client.call("PATCH", "/api/v1/settings", {"retries": 7, "timeout": 30}), 200, "a change")
    expect(data["retries"] == 7 and data["timeout"] == 30 and data["period"] == 60, data)
    # The driver's and the rate cap's settings, and "Slow down".
    data = expect_status(client.call("PATCH", "/api/v1/settings",
                                     {"parallel": 2, "perserver": 1, "maxrate": 800, "quietrate": 100,
                                      "quiethours": "22:00-07:00", "slowdown": True}), 200, "the driver's settings")
    expect(data["parallel"] == 2 and data["perserver"] == 1 and data["maxrate"] == 800 and
           data["quietrate"] == 100 and data["quiethours"] == "22:00-07:00" and data["slowdown"] is True, data)
    data = expect_status(client.call("PATCH", "/api/v1/settings", {"slowdown": False, "parallel": 3, "maxrate": 0}),
                         200, "back")
    expect(data["slowdown"] is False and data["parallel"] == 3 and data["maxrate"] == 0 and
           data["quietrate"] == 100, data)
    expect_status(client.call("PATCH", "/api/v1/settings", {"retries": 3}, csrf=False), 403, "without the token")


def log(client):
    data = expect_status(client.call("GET", "/api/v1/log?after=0"), 200, "the log")
    texts = [line["text"] for line in data["lines"]]
    numbers = [line["n"] for line in data["lines"]]
    expect(numbers == list(range(1, len(numbers) + 1)) and data["last"] == numbers[-1], numbers)
    expect(any(t.startswith("Link added: ftp://webuser:***@") for t in texts), texts)
    later = expect_status(client.call("GET", "/api/v1/log?after=%d" % (data["last"] - 1)), 200, "the last line")
    expect([line["n"] for line in later["lines"]] == [data["last"]], later)
    for after in ("abc", "-1"):
        expect_status(client.call("GET", "/api/v1/log?after=" + after), 400, "after=" + after)


def big_body(port):
    """10 MB are refused with 413 once 1 MiB has come; the rest is not read."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(("POST /api/v1/links HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
               "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
               (port, WEB_PASSWORD, 10 * 1024 * 1024)).encode())
    chunk = b" " * 65536
    answer = b""
    s.setblocking(False)
    sent = 0
    end = time.monotonic() + 20
    while b"\r\n\r\n" not in answer and time.monotonic() < end:
        try:
            part = s.recv(4096)
            if not part:
                break
            answer += part
            continue
        except BlockingIOError:
            pass
        if sent < 10 * 1024 * 1024:
            try:
                sent += s.send(chunk)
            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                time.sleep(0.01)
        else:
            time.sleep(0.01)
    s.close()
    expect(answer.startswith(b"HTTP/1.1 413 "), "the 10 MB body: %r" % answer[:200])
    expect(sent < 10 * 1024 * 1024, "the whole body was read")


def connection_limit(client, port):
    """32 connections at once; one more is closed before it is read."""
    held = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(32)]
    try:
        wait_for(lambda: client_sees_close(port), "the 33rd connection to be closed")
    finally:
        for s in held:
            s.close()
    wait_for(lambda: answers_after_limit(client), "the server after the held connections")


def answers_after_limit(client):
    """Until the server has seen the held connections close, a new one is
    still over the limit and closed at once: not yet an answer."""
    try:
        return client.call("GET", "/api/v1/queue", bearer=WEB_PASSWORD, cookie=False)[0] == 200
    except (ConnectionResetError, ConnectionAbortedError, http.client.RemoteDisconnected):
        return False


def client_sees_close(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(b"GET /api/v1/queue HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        return s.recv(100) == b""
    except ConnectionResetError:
        return True
    finally:
        s.close()


def survives_sigkill(client, home, t, ftp):
    """An add and a removal answered "ok" are on the disk at once."""
    before = entries(client)
    link = ftp.link("d.bin")
    expect_status(client.call("POST", "/api/v1/links", {"links": [link]}, bearer=WEB_PASSWORD), 200, "an add")
    t.kill()
    t2 = Tavro(home, t.port, output=home.output)
    t2.wait_listening()
    wait_for(lambda: any(e["link"] == link for e in entries(client)), "the link after the restart")
    names = [e["name"] for e in entries(client)]
    expect(names == [e["name"] for e in before] + ["d.bin"], names)
    expect(home.shortcuts() == [], "the shortcut was taken")
    # A removal, then SIGKILL: gone after the restart.
    victim = entries(client)[0]
    expect_status(client.call("DELETE", "/api/v1/queue/%d" % victim["id"], bearer=WEB_PASSWORD), 200, "remove")
    t2.kill()
    t3 = Tavro(home, t.port, output=home.output)
    t3.wait_listening()
    wait_for(lambda: len(entries(client)) == len(names) - 1, "the queue after the restart")
    expect(victim["link"] not in [e["link"] for e in entries(client)], "the removed entry came back")
    return t3


def downloads(client, home, kept):
    """The output folder appears: the entries download; the queue shows it."""
    os.makedirs(home.output)
    wait_for(lambda: len(entries(client)) == 0, "the queue to drain", 60)
    for name in os.listdir(home.ftproot):
        if name in kept:
            with open(os.path.join(home.output, name), "rb") as a, open(os.path.join(home.ftproot, name), "rb") as b:
                expect(a.read() == b.read(), name + " downloaded whole")


def throttle(client):
    for _ in range(5):
        expect_status(client.login("wrong"), 401, "a wrong password")
    data = expect_status(client.login(), 429, "the right password while blocked")
    expect(data == {"error": "Too many failed logins from this address; try again in a minute"}, data)
    expect_status(client.call("GET", "/api/v1/queue", bearer=WEB_PASSWORD, cookie=False), 429, "Bearer while blocked")
    # The session made before still works: the block is of logins.
    expect_status(client.call("GET", "/api/v1/queue"), 200, "the old session")
    expect_status(client.call("POST", "/api/v1/logout"), 200, "the logout")
    expect_status(client.call("GET", "/api/v1/queue"), 401, "after the logout")


def main():
    if not os.access(TAVRO, os.X_OK):
        skip(NAME, "no tavro at " + TAVRO)
    try:
        import pyftpdlib  # noqa: F401
    except ImportError:
        skip(NAME, "python3-pyftpdlib is not installed")
    home = Home()

    def body(run):
        run.cleanups.append(home.cleanup)
        no_password_no_server(home)
        set_password(home)
        ftp = FtpServer(home)
        run.cleanups.append(ftp.stop)
        for name in ("a.bin", "b.bin", "c.bin", "d.bin"):
            with open(os.path.join(home.ftproot, name), "wb") as f:
                f.write(os.urandom(200000))
        port = free_port()
        # The output folder is missing at first: downloads wait.
        run.tavro = Tavro(home, port)
        run.tavro.wait_listening()
        client = Client(port)
        refusals(client, port)
        sessions(client)
        links_and_actions(client, home, ftp)
        settings(client, home)
        log(client)
        big_body(port)
        expect_status(client.call("GET", "/api/v1/queue"), 200, "the server after the big body")
        connection_limit(client, port)
        run.tavro = survives_sigkill(client, home, run.tavro, ftp)
        client.login()
        downloads(client, home, [e["name"] for e in entries(client)])
        throttle(client)
        for text in client.seen + [run.tavro.stdout()]:
            expect(FTP_PASSWORD not in text and WEB_PASSWORD not in text, "a password in an answer: " + text)
        expect(run.tavro.stop() == 0, "the end's status")
    return run_test(NAME, body)


if __name__ == "__main__":
    sys.exit(main())
