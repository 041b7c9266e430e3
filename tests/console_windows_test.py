#!/usr/bin/env python3
"""The Windows build on a console, under wine: what a user sees, and what the files hold.

Usage: console_windows_test.py <emulator> <quenderlin.exe> names|ctrl_c

Under wine, a program whose standard output is a terminal writes to a console that wine renders
on that terminal in UTF-8.

names: the tool is started on a pseudo-terminal in a folder of names in other scripts; what
reaches the terminal must read as the names were typed. Bytes written to the console as they are
would pass through its code page (437) instead, and CAFé.TXT would read CAFÃ©.TXT.

ctrl_c: a -d run is started through script, as a user's terminal starts it, and Ctrl-C is typed
while the live indicator shows during the copy of a FIFO that the test feeds; the indicator must
be erased and the line ended, the process must end as a console program ended by Ctrl-C does,
and the source being copied and the one after it must be kept.

Answers 77 (skipped) when no pseudo-terminal, or no script, can be had.
"""
import os
import re
import select
import shlex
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


def check_names(emulator, tool):
    """Every name shows on the console as typed."""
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


# How wine ends on Unix for a process that Windows would end with STATUS_CONTROL_C_EXIT
# (0xC000013A), the status of a console program ended by Ctrl-C: the low byte of it.
CONTROL_C_EXIT_ON_UNIX = 0xC000013A & 0xFF


def render(raw):
    """The rows a terminal shows for raw output, and the cursor's row and column: printable text,
    CR, LF, backspace, and the sequences wine's console renderer uses (cursor forward and back,
    erase to the end of the row, cursor shown or hidden). Any other sequence raises ValueError."""
    text = raw.decode("utf-8", errors="replace")
    rows = [[]]
    row = col = 0
    at = 0
    while at < len(text):
        c = text[at]
        sequence = re.match(r"\x1b\[(\??)(\d*)([A-Za-z])", text[at:])
        if sequence:
            private, number, command = sequence.groups()
            count = int(number or 1)
            if private and command in "hl":
                pass
            elif command == "C":
                col += count
            elif command == "D":
                col = max(col - count, 0)
            elif command == "K":
                del rows[row][col:]
            else:
                raise ValueError(f"unknown sequence {sequence.group(0)!r}")
            at += len(sequence.group(0))
            continue
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            while len(rows) <= row:
                rows.append([])
        elif c == "\b":
            col = max(col - 1, 0)
        else:
            cells = rows[row]
            while len(cells) < col:
                cells.append(" ")
            if col < len(cells):
                cells[col] = c
            else:
                cells.append(c)
            col += 1
        at += 1
    return ["".join(cells).rstrip() for cells in rows], row, col


def check_ctrl_c(emulator, tool):
    """Ctrl-C during a -d join erases the indicator, ends the line and keeps the sources left."""
    import pty

    script = shutil.which("script")
    if script is None:
        print("no script command here")
        return 77
    folder = tempfile.mkdtemp(prefix="quenderlin-ctrl-c-")
    process = None
    try:
        with open(os.path.join(folder, "first.bin"), "wb") as f:
            f.write(b"first")
        with open(os.path.join(folder, "later.bin"), "wb") as f:
            f.write(b"later")
        fifo = os.path.join(folder, "slow.bin")
        os.mkfifo(fifo)
        # Held open for reading and writing, so that neither side's opening waits.
        feed = os.open(fifo, os.O_RDWR)
        chunk = bytes(range(256)) * 64
        # The terminal's own echo is off: a console shows no ^C of its own at the key.
        command = ("stty -echo; exec " + shlex.quote(emulator) + " " + shlex.quote(tool) +
                   " -d out.bin first.bin slow.bin later.bin")
        leader, follower = pty.openpty()
        process = subprocess.Popen([script, "-qfec", command, "/dev/null"], cwd=folder,
                                   stdin=follower, stdout=follower, stderr=follower,
                                   close_fds=True, start_new_session=True)
        os.close(follower)
        raw = b""

        def read_until(wanted, limit):
            nonlocal raw
            deadline = time.monotonic() + limit
            while time.monotonic() < deadline:
                if wanted is not None and wanted in raw:
                    return True
                ready, _, _ = select.select([leader], [], [], 0.05)
                if not ready:
                    continue
                try:
                    got = os.read(leader, 65536)
                except OSError:
                    got = b""
                if not got:
                    return wanted is None
                raw += got
            return False

        line = b"Copy from SLOW.BIN to OUT.BIN in progress..."
        failures = []
        if not read_until(line, 30):
            failures.append("the copy of the FIFO did not start")
        else:
            # A chunk after the first second brings the indicator up.
            time.sleep(1.3)
            os.write(feed, chunk)
            if not read_until(b" 16.0 KiB", 10):
                failures.append("the live indicator did not show")
            os.write(leader, b"\x03")
            read_until(None, 20)
        try:
            status = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
            failures.append("the run did not end at Ctrl-C")
        os.close(leader)
        if status != CONTROL_C_EXIT_ON_UNIX:
            failures.append(f"exit status {status}, not {CONTROL_C_EXIT_ON_UNIX} "
                            "(STATUS_CONTROL_C_EXIT)")
        try:
            rows, row, col = render(raw)
        except ValueError as error:
            rows, row, col = [], 0, 0
            failures.append(str(error))
        shown_line = line.decode()
        at = max((i for i, text in enumerate(rows) if text.startswith(shown_line)), default=-1)
        if at < 0 or rows[at] != shown_line:
            failures.append("the indicator was not erased: "
                            f"{rows[at] if at >= 0 else 'no progress line'!r}")
        if (row, col) != (at + 1, 0) or any(rows[at + 1:]):
            failures.append(f"the line was not ended: the cursor is at row {row}, column {col}")
        with open(os.path.join(folder, "out.bin"), "rb") as f:
            if f.read() != b"first" + chunk:
                failures.append("out.bin does not hold first.bin and the chunk read of slow.bin")
        left = sorted(os.listdir(folder))
        # first.bin went: the join's mark stays, beside the destination on wine's drives, which
        # keep no streams.
        if left != [".out.bin.quenderlin", "later.bin", "out.bin", "slow.bin"]:
            failures.append(f"the folder holds {left}, not the mark, later.bin, out.bin and "
                            "slow.bin")
        with open(os.path.join(folder, "later.bin"), "rb") as f:
            if f.read() != b"later":
                failures.append("later.bin changed")
        os.close(feed)
        if failures:
            print("\n".join(failures))
            print("terminal rows:\n" + "\n".join(rows))
            print("raw bytes:\n" + repr(raw))
            return 1
        print("Ctrl-C erased the indicator, ended the line and kept the sources left")
        return 0
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("names", "ctrl_c"):
        sys.exit(__doc__)
    emulator, tool, case = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        import pty  # noqa: F401
    except ImportError:
        print("no pseudo-terminal here")
        return 77
    return check_names(emulator, tool) if case == "names" else check_ctrl_c(emulator, tool)


if __name__ == "__main__":
    sys.exit(main())
