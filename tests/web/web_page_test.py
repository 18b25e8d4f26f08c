#!/usr/bin/python3
"""The web page in headless Chromium: the login, a queued link appearing and
its download finishing, links pasted and added, one removed, the width of a
phone; then the queue files. TAVRO_WEB_SCREENSHOT=FILE keeps a picture of
the page while a download runs."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webtest import TAVRO, WEB_PASSWORD, FtpServer, Home, Tavro, expect, free_port, run_test, skip, wait_for

NAME = "web_page"


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--window-size=1100,760"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def rows(driver):
    """(id, name, state) of each row, read at one moment: the page redraws the table."""
    return [tuple(r) for r in driver.execute_script(
        "return [...document.querySelectorAll('#queue tr')].map(r => [r.dataset.id,"
        " r.children[1].textContent, r.querySelector('td.state').textContent])")]


def click(driver, selector):
    """A click on an element the page may just have redrawn."""
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By

    def once():
        try:
            driver.find_element(By.CSS_SELECTOR, selector).click()
            return True
        except StaleElementReferenceException:
            return False
    wait_for(once, "a click on " + selector)


def text(driver, selector):
    return driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''",
                                 selector)


def run_page(home, driver, ftp, port, t):
    from selenium.webdriver.common.by import By
    base = "http://127.0.0.1:%d/" % port
    driver.get(base)
    wait_for(lambda: driver.find_element(By.ID, "login").is_displayed(), "the login form")
    expect(not driver.find_element(By.ID, "app").is_displayed(), "the queue before the login")
    driver.find_element(By.ID, "password").send_keys("wrong")
    driver.find_element(By.ID, "loginButton").click()
    wait_for(lambda: text(driver, "#loginMsg") == "Wrong password", "the refusal")
    driver.find_element(By.ID, "password").send_keys(WEB_PASSWORD)
    driver.find_element(By.ID, "loginButton").click()
    wait_for(lambda: driver.find_element(By.ID, "app").is_displayed(), "the queue after the login")
    cookie = driver.get_cookie("tavro_session")
    expect(cookie and cookie["httpOnly"] and cookie.get("sameSite") == "Strict", "the cookie: %r" % cookie)
    expect(driver.execute_script("return document.cookie") == "", "a script can read the session cookie")

    # A link from the command line appears, downloads and leaves the queue.
    subprocess.run([TAVRO, "--watch", home.watch, ftp.link("big.bin")], env=home.env, check=True,
                   capture_output=True, timeout=30)
    wait_for(lambda: [r[1] for r in rows(driver)] == ["big.bin"], "the queued link on the page")
    wait_for(lambda: rows(driver) and rows(driver)[0][2].startswith("downloading "), "the download's state")
    # The held download lasts some seconds: its rate and time left show.
    wait_for(lambda: rows(driver) and text(driver, "#queue td[data-label=Rate]").endswith("/s") and
             text(driver, "#queue td[data-label=Left]"), "rate and time left")
    expect(text(driver, "#queue td[data-label=Size]") == "2.9 MiB", text(driver, "#queue td[data-label=Size]"))
    shot = os.environ.get("TAVRO_WEB_SCREENSHOT")
    if shot:
        driver.save_screenshot(shot)
    wait_for(lambda: rows(driver) == [], "the download to finish", 60)
    with open(os.path.join(home.output, "big.bin"), "rb") as a, open(os.path.join(home.ftproot, "big.bin"),
                                                                      "rb") as b:
        expect(a.read() == b.read(), "big.bin arrived whole")
    wait_for(lambda: "RETR big.bin" in text(driver, "#log") and "226 Transfer complete." in text(driver, "#log"),
             "the log's tail")
    expect(text(driver, "#totals") == "0 in queue", text(driver, "#totals"))

    # Links pasted into the box: both queued (they do not exist on the
    # server, so they wait for their next attempt).
    box = driver.find_element(By.ID, "links")
    box.send_keys(ftp.link("gone-1.bin") + "\n" + ftp.link("gone-2.bin"))
    driver.find_element(By.ID, "add").click()
    wait_for(lambda: text(driver, "#addMsg") == "Added 2 links", "the add's answer")
    expect(box.get_attribute("value") == "", "the box is emptied")
    wait_for(lambda: sorted(r[1] for r in rows(driver)) == ["gone-1.bin", "gone-2.bin"], "the pasted links")
    # A refused link is said, and adds nothing.
    box.send_keys("http://example.invalid/x")
    driver.find_element(By.ID, "add").click()
    wait_for(lambda: "Not an ftp:// link" in text(driver, "#addMsg"), "the refusal")

    # Remove one.
    victim = [r for r in rows(driver) if r[1] == "gone-1.bin"][0][0]
    click(driver, "#queue tr[data-id='%s'] button[data-action=remove]" % victim)
    wait_for(lambda: [r[1] for r in rows(driver)] == ["gone-2.bin"], "the removal on the page")
    wait_for(lambda: "Removed from the queue: " + ftp.link("gone-1.bin") in text(driver, "#log"),
             "the removal in the log")

    # Nothing from elsewhere: every resource the page loaded is its own.
    loaded = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    expect(all(name.startswith(base) for name in loaded), "resources from elsewhere: %r" % loaded)

    # A phone's width: one column, nothing wider than the screen.
    driver.set_window_size(390, 844)
    wait_for(lambda: driver.execute_script(
        "return document.documentElement.scrollWidth <= window.innerWidth"), "the page to fit a phone")
    expect(not driver.find_element(By.CSS_SELECTOR, "thead").is_displayed(), "the table's head on a phone")

    # The end writes the queue files: the remaining link only.
    expect(t.stop() == 0, "the end's status")
    expect(home.queue_file("remote.que") == ftp.link("gone-2.bin") + "\r\n", home.queue_file("remote.que"))
    expect(home.queue_file("local.que") == "gone-2.bin\r\n", home.queue_file("local.que"))


def main():
    if not os.access(TAVRO, os.X_OK):
        skip(NAME, "no tavro at " + TAVRO)
    for tool in ("chromium", "chromedriver"):
        if not shutil.which(tool):
            skip(NAME, tool + " is not installed")
    try:
        import selenium  # noqa: F401
        import pyftpdlib  # noqa: F401
    except ImportError as e:
        skip(NAME, "%s is not installed" % e.name)
    home = Home()
    os.makedirs(home.output)
    with open(os.path.join(home.ftproot, "big.bin"), "wb") as f:
        f.write(os.urandom(3000000))
    profile = tempfile.mkdtemp(prefix="tavro-web-chromium-")

    def body(run):
        run.cleanups += [home.cleanup, lambda: shutil.rmtree(profile, ignore_errors=True)]
        r = home.set_web_password(WEB_PASSWORD + "\n")
        expect(r.returncode == 0, "--web-password: %r" % (r,))
        ftp = FtpServer(home, rate=400000)
        run.cleanups.append(ftp.stop)
        port = free_port()
        run.tavro = Tavro(home, port)
        run.tavro.wait_listening()
        driver = browser(profile)
        run.cleanups.append(driver.quit)
        run_page(home, driver, ftp, port, run.tavro)
    return run_test(NAME, body)


if __name__ == "__main__":
    sys.exit(main())
