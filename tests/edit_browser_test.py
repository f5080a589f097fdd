#!/usr/bin/env python3
"""vandrel-edit in headless Chromium, as a user works it: open the printed
address, drag the crop rectangle, add a key with the keyboard, scrub, save;
the saved block must be the one vandrel-render writes for the keys that the
page's command line shows. A screenshot of the page is kept.

usage: edit_browser_test.py VANDREL_EDIT VANDREL_RENDER SCREENSHOT
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

EDIT, RENDER, SCREENSHOT = sys.argv[1:4]


def wait_for(driver, what, condition, seconds=20):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition())
    except Exception:
        messages = driver.find_element(By.ID, "messages").text
        position = driver.find_element(By.ID, "position").text
        logs = [entry["message"] for entry in driver.get_log("browser")]
        raise AssertionError(f"waited in vain for {what}; at {position!r} the page says: {messages!r}; log {logs}")


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def main():
    folder = tempfile.mkdtemp(prefix="vandrel-edit-browser-")
    server = None
    driver = None
    try:
        clip = os.path.join(folder, "clip.y4m")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-frames:v", "50", "-pix_fmt", "yuv420p", clip], check=True)
        server = subprocess.Popen([EDIT, "--size", "160x120", clip], stdout=subprocess.PIPE, text=True)
        address = server.stdout.readline().strip()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}", address), address

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1500,1000", f"--user-data-dir={os.path.join(folder, 'profile')}"]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                  options=options)
        driver.get(address)
        # The token has left the address bar for the cookie.
        assert driver.current_url.endswith(":" + address.split(":")[2].split("/")[0] + "/"), driver.current_url
        wait_for(driver, "the first frame", lambda: "frame 0 / 49" in text(driver, "position"))
        wait_for(driver, "the exact output", lambda: "exact" in text(driver, "output-state"))

        # Drag the top-left corner of the whole-frame crop of key 1 inwards.
        source = driver.find_element(By.ID, "source")
        width = source.size["width"]
        height = source.size["height"]
        scale = 320 / width
        actions = ActionChains(driver)
        actions.move_to_element_with_offset(source, -width // 2 + 2, -height // 2 + 2).click_and_hold()
        actions.move_by_offset(20, 15).move_by_offset(20, 15).release().perform()
        wait_for(driver, "key 1 to take the drag", lambda: float(driver.find_element(By.ID, "m-top").get_attribute("value")) > 10)
        top = float(driver.find_element(By.ID, "m-top").get_attribute("value"))
        assert abs(top - 30 * scale) < 2 * scale + 0.5, top

        # To frame 30 with the keyboard, add a key there with K, and drag its
        # bottom-right corner.
        body = driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.HOME)
        for _ in range(3):
            body.send_keys(Keys.SHIFT + Keys.ARROW_RIGHT)
        wait_for(driver, "frame 30", lambda: "frame 30 / 49" in text(driver, "position"))
        body.send_keys("k")
        wait_for(driver, "a key at frame 30", lambda: "key 2" in text(driver, "position"))
        command = lambda: driver.find_element(By.ID, "command").get_attribute("value")
        before = re.search(r"--key 30:(\S+)", command()).group(1)
        actions = ActionChains(driver)
        actions.move_to_element_with_offset(source, 0, 0)  # the view's centre, inside the crop: up and left
        actions.click_and_hold().move_by_offset(-10, -10).move_by_offset(-10, -10).release().perform()
        wait_for(driver, "key 2 to move", lambda: re.search(r"--key 30:(\S+)", command()).group(1) != before)
        assert "frame 30 / 49" in text(driver, "position"), text(driver, "position")

        # Scrub back and forth; the exact output follows the playhead.
        for key in [Keys.ARROW_LEFT] * 5 + [Keys.SHIFT + Keys.ARROW_LEFT] * 2 + [Keys.ARROW_RIGHT]:
            body.send_keys(key)
        wait_for(driver, "frame 6", lambda: "frame 6 / 49" in text(driver, "position"))
        wait_for(driver, "the exact output of frame 6", lambda: text(driver, "output-state") == "frame 6, exact")

        # Save, and hold the block against vandrel-render's for the same keys.
        saved = os.path.join(folder, "keys.block")
        field = driver.find_element(By.ID, "block-file")
        field.clear()
        field.send_keys(saved)
        driver.find_element(By.ID, "save").click()
        wait_for(driver, "the save", lambda: os.path.exists(saved) and "saved the keys" in text(driver, "messages"))
        command = shlex.split(driver.find_element(By.ID, "command").get_attribute("value"))
        keys = [command[i + 1] for i, word in enumerate(command) if word == "--key"]
        assert len(keys) == 3, command
        rendered = os.path.join(folder, "render.block")
        args = [RENDER, "--quiet", "--size", "160x120", "--save-block", rendered]
        for key in keys:
            args += ["--key", key]
        subprocess.run(args + [clip, os.path.join(folder, "out.y4m")], check=True)
        with open(saved, "rb") as a, open(rendered, "rb") as b:
            assert a.read() == b.read(), "the saved block differs from vandrel-render's for " + " ".join(keys)

        time.sleep(0.3)  # the last frames drawn
        driver.save_screenshot(SCREENSHOT)
        print(f"keys {' '.join(keys)}; screenshot {SCREENSHOT}")
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
