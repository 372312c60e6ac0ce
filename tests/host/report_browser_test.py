#!/usr/bin/env python3
"""The HTML report of a scan, opened in a real browser (headless Chromium).

Scans a small archive whose drawings and file names hold <script>, </svg>, & and ", writes the
report beside the scan, and checks in the browser that the page loads without a single console
message (a script that runs, a blocked one, a resource it tried to load), that the DOM shows
those texts as text and holds no script, and that the totals on the page are those of the
scan's summary. A screenshot of the page is kept as the test's artefact.

Exit 77 (a skipped test for ctest) only when no Chromium is installed: `make test` as root
installs it (tools/ensure-packages).
"""
import argparse
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
HOSTILE = '<script>document.title="pwned"</script></svg>&amp; "q"'


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome", "google-chrome-stable"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browser(chromium, profile, *arguments):
    """Runs headless Chromium; returns (standard output, console lines from its log)."""
    command = [chromium, "--headless", "--disable-gpu", "--disable-dev-shm-usage",
               "--no-first-run", "--no-default-browser-check", "--hide-scrollbars",
               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    done = subprocess.run(command + list(arguments), capture_output=True, timeout=120)
    log = done.stderr.decode("utf-8", "replace")
    console = [line for line in log.splitlines() if ":CONSOLE" in line]
    if done.returncode != 0:
        raise SystemExit("chromium failed (%d):\n%s" % (done.returncode, log))
    return done.stdout.decode("utf-8"), console


class Dom(html.parser.HTMLParser):
    """The elements by id with their text, the script elements, and all text of the body."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.by_id = {}
        self.scripts = 0
        self.text = []
        self._open_ids = []

    def handle_starttag(self, tag, attrs):
        if tag == "script":
            self.scripts += 1
        ident = dict(attrs).get("id")
        self._open_ids.append((tag, ident))
        if ident is not None:
            self.by_id[ident] = ""

    def handle_endtag(self, tag):
        while self._open_ids:
            opened, _ = self._open_ids.pop()
            if opened == tag:
                break

    def handle_data(self, data):
        self.text.append(data)
        for _, ident in self._open_ids:
            if ident is not None:
                self.by_id[ident] += data


def drawing(template, designation=None, format_=None):
    lines = template.split(b"\n")
    if designation is not None:
        lines[4] = designation.encode("cp1252")
    if format_ is not None:
        lines[2] = format_.encode("cp1252")
    return b"\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--aimhost", required=True)
    parser.add_argument("--kalvor", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--artefacts", required=True)
    options = parser.parse_args()

    chromium = find_chromium()
    if chromium is None:
        print("SKIPPED: no Chromium installed; `make test` as root installs the Debian package "
              "chromium, or run: apt-get install chromium")
        return SKIPPED
    os.makedirs(options.artefacts, exist_ok=True)

    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "profile")
        # First make sure console messages are seen at all: a page that logs one must show it.
        probe = os.path.join(work, "probe.html")
        with open(probe, "w") as page:
            page.write("<!DOCTYPE html><p>probe</p><script>console.error('probe-message')</script>")
        _, console = browser(chromium, profile, "--dump-dom", "file://" + probe)
        assert any("probe-message" in line for line in console), \
            "this Chromium does not log console messages where the test looks:\n%s" % console

        archive = os.path.join(work, "archive")
        hostile_folder = os.path.join(archive, '<script>alert(2)<')  # ...</script>&"q".nc
        svg_folder = os.path.join(archive, "<")                       # ...</svg>&"q".nc
        for folder in (hostile_folder, svg_folder):
            os.makedirs(folder)
        with open(os.path.join(options.examples, "welle.nc"), "rb") as typical:
            template = typical.read()
        files = {
            os.path.join(archive, "welle.nc"): template,
            os.path.join(archive, "hostile.nc"): drawing(template, HOSTILE, HOSTILE),
            os.path.join(hostile_folder, 'script>&"q".nc'): b"no drawing\n",
            os.path.join(svg_folder, 'svg>&"q".nc'): b"no drawing either\n",
            os.path.join(archive, "month13.nc"):
                template.replace(b"07.03.98", b"32.13.99"),
        }
        for path, data in files.items():
            with open(path, "wb") as out:
                out.write(data)

        report = os.path.join(options.artefacts, "report.html")
        scan = subprocess.run([options.aimhost, "-p", options.kalvor, "--json", "--report", report,
                               "--each", "read_kalvor_attribs", archive],
                              capture_output=True, timeout=120)
        summary_lines = [line for line in scan.stderr.decode().splitlines()
                         if re.match(r"aimhost: \d+ files? in ", line)]
        assert scan.returncode == 1, scan.stderr.decode()
        assert len(summary_lines) == 1, scan.stderr.decode()
        summary = summary_lines[0]
        files_total = int(re.match(r"aimhost: (\d+) files? in ", summary).group(1))
        by_status = {word: int(count)
                     for count, word in re.findall(r"(\d+) ([a-z-]+)(?=[,;]|$)", summary.split(": ", 2)[2])
                     if not word.startswith("warning")}
        warnings = re.search(r"; (\d+) warnings?$", summary)
        warnings = int(warnings.group(1)) if warnings else 0

        page, console = browser(chromium, profile, "--dump-dom", "file://" + report)
        assert not console, "console messages while loading the report:\n" + "\n".join(console)
        dom = Dom()
        dom.feed(page)
        assert dom.scripts == 0, "the report holds %d script elements" % dom.scripts
        text = "".join(dom.text)
        assert "pwned" not in re.search(r"<title>(.*?)</title>", page, re.S).group(1)
        for shown in (HOSTILE, '<script>alert(2)</script>&"q".nc', '</svg>&"q".nc'):
            assert shown in text, "not shown as text: %r" % shown

        assert int(dom.by_id["count-files"]) == files_total, (dom.by_id["count-files"], summary)
        for status, count in by_status.items():
            assert int(dom.by_id["count-" + status]) == count, (status, summary)
        assert int(dom.by_id["count-warnings"]) == warnings, summary
        assert files_total == 5 and by_status.get("ok") == 3 and warnings == 1, summary

        screenshot = os.path.join(options.artefacts, "report.png")
        if os.path.exists(screenshot):
            os.remove(screenshot)
        browser(chromium, profile, "--window-size=1200,2000", "--screenshot=" + screenshot,
                "file://" + report)
        with open(screenshot, "rb") as png:
            assert png.read(8) == b"\x89PNG\r\n\x1a\n", "no PNG screenshot"
        print("report, totals %s; screenshot %s" % (summary, screenshot))
    return 0


if __name__ == "__main__":
    sys.exit(main())
