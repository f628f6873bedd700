#!/usr/bin/env python3
"""Opens a page in headless Chromium as a phone would, saves a screenshot, taps the first link
whose text is LINK_TEXT and waits until its download is complete.

Usage: chromium_page.py URL SCREENSHOT_PNG DOWNLOAD_DIR LINK_TEXT
Prints one JSON object: title, body text, links (text, href), downloaded file names.
Talks to the browser over its DevTools pipe (file descriptors 3 and 4), standard library only.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

LIMIT = 45  # seconds for the whole run, within the test runner's limit


def main():
    url, shot, downloads, link_text = sys.argv[1:5]
    profile = tempfile.mkdtemp(prefix="velunor-chromium-")
    to_browser_r, to_browser_w = os.pipe()
    from_browser_r, from_browser_w = os.pipe()

    def child_fds():
        # Out of the way first: either end may already sit at 3 or 4.
        inbound, outbound = os.dup(to_browser_r) + 100, os.dup(from_browser_w) + 100
        os.dup2(to_browser_r, inbound)
        os.dup2(from_browser_w, outbound)
        os.dup2(inbound, 3)
        os.dup2(outbound, 4)
        os.set_inheritable(3, True)
        os.set_inheritable(4, True)

    args = [
        "chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank",
    ]
    # Chromium's sandbox refuses to run as root.
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    browser = subprocess.Popen(args, preexec_fn=child_fds, close_fds=False,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(to_browser_r)
    os.close(from_browser_w)
    deadline = time.monotonic() + LIMIT
    pending = b""
    events = []
    next_id = [0]

    def receive():
        nonlocal pending
        while b"\0" not in pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("Chromium did not answer in time")
            ready, _, _ = select.select([from_browser_r], [], [], left)
            if ready:
                chunk = os.read(from_browser_r, 1 << 20)
                if not chunk:
                    raise EOFError("Chromium ended")
                pending += chunk
        message, pending = pending.split(b"\0", 1)
        return json.loads(message)

    def call(method, params=None, session=None):
        next_id[0] += 1
        message = {"id": next_id[0], "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(to_browser_w, json.dumps(message).encode() + b"\0")
        while True:
            got = receive()
            if got.get("id") == next_id[0]:
                if "error" in got:
                    raise RuntimeError(f"{method}: {got['error']}")
                return got.get("result", {})
            events.append(got)

    def wait_for(method, accept=lambda params: True):
        while True:
            for i, e in enumerate(events):
                if e.get("method") == method and accept(e.get("params", {})):
                    return events.pop(i)["params"]
            events.append(receive())

    try:
        call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads, "eventsEnabled": True})
        target = call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        call("Page.enable", session=session)
        # A phone's screen.
        call("Emulation.setDeviceMetricsOverride",
             {"width": 390, "height": 700, "deviceScaleFactor": 1, "mobile": True}, session)
        call("Page.navigate", {"url": url}, session)
        wait_for("Page.loadEventFired")
        page = call("Runtime.evaluate", {"returnByValue": True, "expression": """({
            title: document.title,
            text: document.body.innerText,
            links: [...document.querySelectorAll('a')].map(a => [a.textContent, a.getAttribute('href')]),
        })"""}, session)["result"]["value"]
        picture = call("Page.captureScreenshot", {"format": "png"}, session)
        with open(shot, "wb") as f:
            f.write(base64.b64decode(picture["data"]))
        clicked = call("Runtime.evaluate", {"returnByValue": True, "expression": f"""(() => {{
            const a = [...document.querySelectorAll('a')].find(a => a.textContent === {json.dumps(link_text)});
            if (!a) return false;
            a.click();
            return true;
        }})()"""}, session)["result"]["value"]
        names = []
        if clicked:
            begun = wait_for("Browser.downloadWillBegin")
            wait_for("Browser.downloadProgress",
                     lambda p: p.get("guid") == begun["guid"] and p.get("state") in ("completed", "canceled"))
            names = sorted(os.listdir(downloads))
        page["downloads"] = names
        page["suggested"] = begun["suggestedFilename"] if clicked else ""
        print(json.dumps(page))
        try:
            call("Browser.close")
        except (EOFError, RuntimeError):
            pass
    finally:
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
