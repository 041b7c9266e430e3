#!/usr/bin/env python3
"""The Windows build's report on a console: names in other scripts show as typed.

Usage: console_windows_test.py <emulator> <quenderlin.exe>

Under wine, a program whose standard output is a terminal writes to a console that wine renders
on that terminal in UTF-8. The tool is started on a pseudo-terminal in a folder of names in other
scripts; what reaches the terminal must read as the names were typed. Bytes written to the console
as they are would pass through its code page (437) instead, and CAFé.TXT would read CAFÃ©.TXT.
Answers 77 (skipped) when no pseudo-terminal can be had.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

NAMES = ["café.txt", "файл.txt", "αρχείο.txt", "文件.txt"]


def shown(name):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in name)


def run_on_terminal(command, folder, limit=30.0):
    """Runs command on a new pseudo-terminal; answers its exit status and every byte it wrote."""
    import pty

    master, slave = pty.openpty()
    process = subprocess.Popen(command, cwd=folder, stdin=slave, stdout=slave, stderr=slave,
                               close_fds=True)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        elif process.poll() is not None:
            break
    else:
        process.kill()
        process.wait()
        sys.exit(f"{command} did not end within {limit} seconds; it wrote {output!r}")
    status = process.wait()
    os.close(master)
    return status, output


def screen_text(raw):
    """The text as the terminal shows it: wine's renderer moves the cursor over runs of spaces
    (ESC [ n C) and hides it while it draws; line ends are CR CR LF."""
    text = raw.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return text.replace("\r", "")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    emulator, tool = sys.argv[1], sys.argv[2]
    try:
        import pty  # noqa: F401
    except ImportError:
        print("no pseudo-terminal here")
        return 77
    folder = tempfile.mkdtemp(prefix="quenderlin-console-")
    try:
        for index, name in enumerate(NAMES):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(str(index).encode())
        status, raw = run_on_terminal([emulator, tool, "out.bin"] + NAMES, folder)
        text = screen_text(raw)
        failures = []
        if status != 0:
            failures.append(f"exit status {status}")
        # Wine draws a console's text with these; bytes written past the console would not have
        # them, and the check below would prove nothing.
        if b"\x1b[?25" not in raw:
            failures.append("the output did not come through wine's console")
        for name in NAMES:
            line = f"Copy from {shown(name)} to OUT.BIN in progress...Complete!"
            if line not in text:
                failures.append(f"missing line: {line}")
        with open(os.path.join(folder, "out.bin"), "rb") as f:
            if f.read() != b"0123":
                failures.append("out.bin does not hold the four sources in order")
        if failures:
            print("\n".join(failures))
            print("terminal text:\n" + text)
            print("raw bytes:\n" + repr(raw))
            return 1
        print("every name shows as typed on the console")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
