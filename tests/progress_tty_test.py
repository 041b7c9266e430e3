#!/usr/bin/env python3
"""The live progress indicator as a user sees it, on a real pseudo-terminal.

    progress_tty_test.py QUENDERLIN CASE

The copies are made slow with a FIFO that the test feeds, or drains, in pieces over about three
seconds, so that the indicator is due. A run of the tool that takes ten times as long has hung: it
is killed and the test fails. The raw output is rendered as a terminal would show it
(printable ASCII, carriage return, line feed and backspace; any other byte fails the test) and
compared line for line with the texts the tool prints.

Exit status: 0 pass, 1 fail, 77 when no pseudo-terminal can be had (the test is then skipped).
"""

import concurrent.futures
import fcntl
import os
import random
import re
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

SKIPPED = 77
COLUMNS = 80
ROWS = 24
PIECES = 12
PIECE_PAUSE = 0.25  # seconds between pieces: about three seconds for the whole source
SAFETY_LIMIT = 30  # seconds for one run of the tool, which takes about three: it has hung then

BANNER = ["", "Quenderlin 1.00", "Joins files byte for byte. Made by the Quenderlin developers.", ""]
EMPTYING = ["-k switch NOT provided. Overwriting destination file if it exists.", ""]
UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"]
BYTES_SHOWN = re.compile(r"^(\d+(?:\.\d)?) (B|KiB|MiB|GiB|TiB|PiB|EiB)$")
PERCENT_SHOWN = re.compile(r"^(\d{1,3})%$")
# The whole indicator: the percentage or the bytes copied, the rate, the time left (known size
# alone), the source's place in a run of more than one, and the run's percentage when every size
# is known; fields apart by two spaces.
INDICATOR = re.compile(
    r"^(?P<figure>\d{1,3}%|\d+(?:\.\d)? (?:B|KiB|MiB|GiB|TiB|PiB|EiB))"
    r"(?:  (?P<rate>\d+(?:\.\d)? (?:B|KiB|MiB|GiB|TiB|PiB|EiB))/s)?"
    r"(?:  (?P<left>\d+:\d\d(?::\d\d)?) left)?"
    r"(?:  (?P<place>\d+/\d+)(?:, (?P<all>\d{1,3})% of all)?)?$")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def sample(n, seed):
    """n bytes of every value, line ends, NUL and the end-of-file mark among them."""
    return random.Random(seed).randbytes(n)


def render(raw, columns):
    """The screen rows that raw output leaves on a terminal columns wide, trailing blanks cut.

    A character written in the last column leaves the cursor there until the next character,
    which wraps to a new row, as xterm and its kin do."""
    rows = [[]]
    row = col = 0
    pending_wrap = False
    for byte in raw:
        if byte == 0x0D:
            col, pending_wrap = 0, False
        elif byte == 0x0A:
            row, pending_wrap = row + 1, False
        elif byte == 0x08:
            col, pending_wrap = max(col - 1, 0), False
        elif 0x20 <= byte < 0x7F:
            if pending_wrap:
                row, col, pending_wrap = row + 1, 0, False
            while len(rows) <= row:
                rows.append([])
            cells = rows[row]
            while len(cells) <= col:
                cells.append(" ")
            cells[col] = chr(byte)
            if col == columns - 1:
                pending_wrap = True
            else:
                col += 1
        else:
            raise Failure("byte %#04x is not plain text, CR, LF or backspace: %r" % (byte, raw))
        while len(rows) <= row:
            rows.append([])
    return ["".join(cells).rstrip() for cells in rows]


def indicator_values(raw, before, after):
    """The indicator texts drawn between the end of before and the start of after, in order."""
    start = raw.index(before) + len(before)
    end = raw.index(after, start)
    between = raw[start:end].decode("ascii")
    return [part.strip() for part in between.split("\b") if part.strip()]


def run_tool(binary, folder, args, on_terminal, limit_file_size=None, interrupt=None):
    """Runs the tool in folder; answers (exit status, raw standard output). interrupt, a pair
    (signal, line), sends the signal once an indicator shows after the line."""
    if on_terminal:
        try:
            leader, follower = os.openpty()
        except OSError as error:
            print("no pseudo-terminal: %s" % error)
            sys.exit(SKIPPED)
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    else:
        leader, follower = os.pipe()

    # The child inherits a lowered file size limit, and SIGXFSZ ignored, so that its write past
    # the limit fails with EFBIG, as on a full disk. Set here rather than in the child, because
    # the feeding thread already runs. Only the main thread may set a signal's handler: runs
    # started from other threads have no limit.
    old_limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    old_handler = signal.getsignal(signal.SIGXFSZ)
    if limit_file_size is not None:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, old_limit[1]))
    try:
        child = subprocess.Popen(
            [binary] + args,
            cwd=folder,
            stdin=subprocess.DEVNULL,
            stdout=follower,
            stderr=subprocess.PIPE,
            start_new_session=True,
            # Python would otherwise set SIGXFSZ back to its default, which ends the process.
            restore_signals=limit_file_size is None,
        )
    finally:
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, old_limit)
            signal.signal(signal.SIGXFSZ, old_handler)
    os.close(follower)
    raw = bytearray()
    deadline = time.monotonic() + SAFETY_LIMIT
    while True:
        if time.monotonic() > deadline:
            child.kill()
            raise Failure("the tool did not finish")
        ready, _, _ = select.select([leader], [], [], 1.0)
        if not ready:
            continue
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal's other side is closed: the tool has ended
            break
        if not chunk:
            break
        raw += chunk
        if interrupt is not None:
            number, line = interrupt
            at = raw.find(line)
            if at >= 0 and raw[at + len(line):].strip(b"\b "):
                child.send_signal(number)
                interrupt = None
    os.close(leader)
    try:
        status = child.wait(timeout=max(deadline - time.monotonic(), 1.0))
    except subprocess.TimeoutExpired:  # its output closed, but the tool still runs
        child.kill()
        raise Failure("the tool did not finish")
    err = child.stderr.read()
    child.stderr.close()
    check(err == b"", "standard error is not empty: %r" % err)
    return status, bytes(raw)


def feed_fifo(path, pieces, piece_pause):
    """Writes the pieces to the FIFO one by one with a pause between them, in the background."""

    def feed():
        try:
            with open(path, "wb", buffering=0) as fifo:
                for piece in pieces:
                    fifo.write(piece)
                    time.sleep(piece_pause)
        except BrokenPipeError:  # the tool stopped reading, as a failing copy does
            pass

    thread = threading.Thread(target=feed, daemon=True)
    thread.start()
    return thread


def drain_fifo(path, piece_size, piece_pause, into):
    """Reads the FIFO in pieces with a pause between them, in the background."""

    def drain():
        with open(path, "rb", buffering=0) as fifo:
            while True:
                piece = fifo.read(piece_size)
                if not piece:
                    return
                into.extend(piece)
                time.sleep(piece_pause)

    thread = threading.Thread(target=drain, daemon=True)
    thread.start()
    return thread


def fields(value_text):
    """The fields of one indicator text, by name; None for a field it does not show."""
    match = INDICATOR.match(value_text)
    check(match is not None, "not an indicator: %r" % value_text)
    return match.groupdict()


def bytes_of(value_text):
    """The bytes copied, or the percentage, that an indicator text starts with."""
    figure = fields(value_text)["figure"]
    match = BYTES_SHOWN.match(figure)
    check(match is not None, "not a byte count: %r" % value_text)
    number, unit = float(match.group(1)), match.group(2)
    return number * 1024 ** UNITS.index(unit)


def percent_of(value_text):
    match = PERCENT_SHOWN.match(fields(value_text)["figure"])
    check(match is not None, "not a percentage: %r" % value_text)
    return int(match.group(1))


def rate_of(value_text):
    rate = fields(value_text)["rate"]
    check(rate is not None, "no rate: %r" % value_text)
    number, unit = rate.split(" ")
    return float(number) * 1024 ** UNITS.index(unit)


def seconds_left(value_text):
    left = fields(value_text)["left"]
    check(left is not None, "no time left: %r" % value_text)
    seconds = 0
    for part in left.split(":"):
        seconds = seconds * 60 + int(part)
    return seconds


def check_rates(values, fed_per_second):
    """The rate shown is that of the copy: fed at fed_per_second, after up to a pipe's worth
    that went at once, over at least a second."""
    for value in values:
        rate = rate_of(value)
        check(fed_per_second / 4 <= rate <= fed_per_second * 4,
              "a rate far from %d B/s: %r" % (fed_per_second, value))


def check_moving(values, read_value):
    numbers = [read_value(v) for v in values]
    check(len(set(values)) >= 2, "the indicator did not move: %r" % values)
    check(numbers == sorted(numbers), "the indicator went backwards: %r" % values)


def case_slow_source(binary, folder):
    """A FIFO source fed over about three seconds: its size is unknown, so bytes are shown."""
    first = sample(20000, 1)
    with open(os.path.join(folder, "first.bin"), "wb") as f:
        f.write(first)
    os.mkfifo(os.path.join(folder, "part.fifo"))
    pieces = [sample(65536, 10 + i) for i in range(PIECES)]
    feeder = feed_fifo(os.path.join(folder, "part.fifo"), pieces, PIECE_PAUSE)

    status, raw = run_tool(binary, folder, ["joined.bin", "first.bin", "part.fifo"], True)
    feeder.join()
    check(status == 0, "exit status %d" % status)
    with open(os.path.join(folder, "joined.bin"), "rb") as f:
        check(f.read() == first + b"".join(pieces), "the joined file is wrong")

    line = b"Copy from PART.FIFO to JOINED.BIN in progress..."
    values = indicator_values(raw, line, b"Complete!")
    check_moving(values, bytes_of)
    # Shown rounded to one decimal of its unit: 768.0 KiB at most.
    check(all(fields(v)["figure"].endswith(" KiB") and bytes_of(v) <= PIECES * 65536
              for v in values), "not what was copied: %r" % values)
    check_rates(values, 65536 / PIECE_PAUSE)
    # A FIFO's size is unknown: no time left, no percentage of the run; its place in the run is.
    check(all(fields(v)["left"] is None and fields(v)["all"] is None for v in values),
          "a time left or a run's percentage without a size: %r" % values)
    check(all(fields(v)["place"] == "2/2" for v in values), "not at 2/2: %r" % values)
    screen = render(raw, COLUMNS)
    check(screen[-2] == "Copy from PART.FIFO to JOINED.BIN in progress...Complete!",
          "last line: %r" % screen[-2])
    expected = BANNER + EMPTYING + [
        "Destination filename: JOINED.BIN",
        "Copy from FIRST.BIN to JOINED.BIN in progress...Complete!",
        "Copy from PART.FIFO to JOINED.BIN in progress...Complete!",
        "",
    ]
    check(screen == expected, "screen:\n%s" % "\n".join(screen))


def case_known_size(binary, folder):
    """A file copied into a FIFO that is drained over about three seconds: its size is known, so
    a percentage is shown."""
    source = sample(PIECES * 65536, 2)
    with open(os.path.join(folder, "source.bin"), "wb") as f:
        f.write(source)
    os.mkfifo(os.path.join(folder, "out.fifo"))
    received = bytearray()
    drainer = drain_fifo(os.path.join(folder, "out.fifo"), 65536, PIECE_PAUSE, received)

    status, raw = run_tool(binary, folder, ["out.fifo", "source.bin"], True)
    drainer.join()
    check(status == 0, "exit status %d" % status)
    check(bytes(received) == source, "the FIFO did not receive the source")

    values = indicator_values(raw, b"in progress...", b"Complete!")
    check_moving(values, percent_of)
    check(all(0 <= percent_of(v) <= 100 for v in values), repr(values))
    check_rates(values, 65536 / PIECE_PAUSE)
    # The time left at the rate so far: about what the drain still takes, never growing much.
    lefts = [seconds_left(v) for v in values]
    check(all(left <= PIECES * PIECE_PAUSE + 2 for left in lefts), "time left: %r" % values)
    check(lefts[-1] <= lefts[0], "the time left grew: %r" % values)
    # One source: no place in the run.
    check(all(fields(v)["place"] is None for v in values), "a place shown: %r" % values)
    screen = render(raw, COLUMNS)
    expected = BANNER + EMPTYING + [
        "Destination filename: OUT.FIFO",
        "Copy from SOURCE.BIN to OUT.FIFO in progress...Complete!",
        "",
    ]
    check(screen == expected, "screen:\n%s" % "\n".join(screen))


def case_failure(binary, folder):
    """A slow copy that fails after the indicator is up: the failure line follows the progress
    text as on any other failure."""
    os.mkfifo(os.path.join(folder, "part.fifo"))
    pieces = [sample(65536, 30 + i) for i in range(PIECES)]
    feeder = feed_fifo(os.path.join(folder, "part.fifo"), pieces, PIECE_PAUSE)
    limit = 8 * 65536  # reached after about two seconds

    status, raw = run_tool(binary, folder, ["-d", "out.bin", "part.fifo"], True, limit)
    feeder.join()
    check(status == 3, "exit status %d" % status)
    check(os.path.exists(os.path.join(folder, "part.fifo")), "the source was removed")
    with open(os.path.join(folder, "out.bin"), "rb") as f:
        check(f.read() == b"".join(pieces)[:limit], "the destination does not hold the bytes")

    values = indicator_values(raw, b"in progress...", b"\r\n  ***")
    check(len(values) >= 1, "no indicator was shown before the failure")
    screen = render(raw, COLUMNS)
    expected = BANNER + EMPTYING + [
        "Destination filename: OUT.BIN",
        "Copy from PART.FIFO to OUT.BIN in progress...",
        "  *** Open of source file 'PART.FIFO' failed. ***",
        "",
    ]
    check(screen == expected, "screen:\n%s" % "\n".join(screen))


def case_redirected(binary, folder):
    """The same slow copy with standard output in a pipe: the texts alone, byte for byte."""
    os.mkfifo(os.path.join(folder, "part.fifo"))
    pieces = [sample(65536, 50 + i) for i in range(PIECES)]
    feeder = feed_fifo(os.path.join(folder, "part.fifo"), pieces, PIECE_PAUSE)

    status, raw = run_tool(binary, folder, ["joined.bin", "part.fifo"], False)
    feeder.join()
    check(status == 0, "exit status %d" % status)
    expected = ("\n".join(BANNER + EMPTYING) + "\nDestination filename: JOINED.BIN\n"
                "Copy from PART.FIFO to JOINED.BIN in progress...Complete!\n").encode()
    check(raw == expected, "output: %r" % raw)
    with open(os.path.join(folder, "joined.bin"), "rb") as f:
        check(f.read() == b"".join(pieces), "the joined file is wrong")


def case_several_sources(binary, folder):
    """Three files of known sizes copied into a FIFO drained over about three seconds: the middle
    one, long enough for the indicator, shows its place and the run's percentage. Short names
    leave room for all of it on an 80-column row."""
    names = ["a", "b", "c"]
    contents = [sample(30000, 3), sample(PIECES * 65536, 4), sample(50000, 5)]
    for name, content in zip(names, contents):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    os.mkfifo(os.path.join(folder, "o"))
    received = bytearray()
    drainer = drain_fifo(os.path.join(folder, "o"), 65536, PIECE_PAUSE, received)

    status, raw = run_tool(binary, folder, ["o"] + names, True)
    drainer.join()
    check(status == 0, "exit status %d" % status)
    check(bytes(received) == b"".join(contents), "the FIFO did not receive the sources")

    values = indicator_values(raw, b"Copy from B to O in progress...", b"Complete!")
    check_moving(values, percent_of)
    total = sum(len(c) for c in contents)
    for value in values:
        shown = fields(value)
        check(shown["place"] == "2/3", "not at 2/3: %r" % value)
        check(shown["all"] is not None, "no percentage of the run: %r" % value)
        # The run's share: the first source whole, and the middle one as far as shown.
        low = (len(contents[0]) + percent_of(value) * len(contents[1]) // 100) * 100 // total
        high = (len(contents[0]) + (percent_of(value) + 1) * len(contents[1]) // 100) * 100 // total
        check(low <= int(shown["all"]) <= high, "the run's percentage is wrong: %r" % value)
        seconds_left(value)
    screen = render(raw, COLUMNS)
    expected = BANNER + EMPTYING + ["Destination filename: O"] + [
        "Copy from %s to O in progress...Complete!" % name.upper() for name in names
    ] + [""]
    check(screen == expected, "screen:\n%s" % "\n".join(screen))


def interrupted_run(binary, folder, number):
    """One run of case_interrupted: a -d join ended by the signal while its indicator shows."""
    name = "part%d.fifo" % number
    os.mkfifo(os.path.join(folder, name))
    pieces = [sample(65536, 90 + i) for i in range(PIECES)]
    feeder = feed_fifo(os.path.join(folder, name), pieces, PIECE_PAUSE)
    dest = "out%d.bin" % number
    line = "Copy from %s to %s in progress..." % (name.upper(), dest.upper())

    status, raw = run_tool(binary, folder, ["-d", dest, name], True,
                           interrupt=(number, line.encode()))
    feeder.join()
    check(status == -number, "%s: ended with %d, not by the signal" % (signal.Signals(number).name,
                                                                      status))
    check(os.path.exists(os.path.join(folder, name)), "the source was removed")
    with open(os.path.join(folder, dest), "rb") as f:
        joined = f.read()
    check(joined == b"".join(pieces)[:len(joined)], "the destination does not hold the bytes")
    check(len(indicator_values(raw, line.encode(), b"\r\n")) >= 1, "no indicator was shown")
    # The line is ended, and the indicator erased from it.
    check(raw.endswith(b"\r\n"), "the last line is not ended: %r" % raw[-80:])
    screen = render(raw, COLUMNS)
    expected = BANNER + EMPTYING + ["Destination filename: " + dest.upper(), line, ""]
    check(screen == expected, "screen:\n%s" % "\n".join(screen))


def case_interrupted(binary, folder):
    """Ctrl-C (SIGINT) and SIGTERM while the indicator shows: the indicator is erased, the line
    ended, and the process ends by the signal; the source is kept and the bytes appended stay.
    Both at once, each with its own terminal."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = [pool.submit(interrupted_run, binary, folder, number)
                for number in (signal.SIGINT, signal.SIGTERM)]
        for run in runs:
            run.result()


def screen_rows(lines, columns):
    """The rows that text lines fill on a terminal columns wide."""
    rows = []
    for line in lines:
        rows += [line[i:i + columns] for i in range(0, len(line), columns)] or [""]
    return rows


def long_line_run(binary, folder, columns, shown):
    """One run of case_long_lines: a progress line of the given length, with or without room
    for the indicator."""
    fifo = "part%d.fifo" % columns
    name_length = columns - len("Copy from %s to  in progress..." % fifo)
    name = "d" * (name_length - 4) + ".bin"
    os.mkfifo(os.path.join(folder, fifo))
    pieces = [sample(65536, 70 + i) for i in range(PIECES)]
    feeder = feed_fifo(os.path.join(folder, fifo), pieces, PIECE_PAUSE)

    status, raw = run_tool(binary, folder, [name, fifo], True)
    feeder.join()
    check(status == 0, "exit status %d" % status)
    line = "Copy from %s to %s in progress..." % (fifo.upper(), name.upper())
    values = indicator_values(raw, line.encode(), b"Complete!")
    if shown:
        check_moving(values, bytes_of)
    else:
        check(values == [], "%d columns: indicator drawn: %r" % (len(line), values))
    screen = render(raw, COLUMNS)
    expected = BANNER + EMPTYING + ["Destination filename: " + name.upper(), line + "Complete!", ""]
    check(screen == screen_rows(expected, COLUMNS),
          "%d columns: screen:\n%s" % (len(line), "\n".join(screen)))


def case_long_lines(binary, folder):
    """Progress lines that fill a row and more: the indicator is drawn only where it fits on
    the cursor's row without reaching its last column, since a backspace cannot climb back to
    the row above; either way the screen ends as the texts say."""
    # Lines that leave 5 columns, none (the cursor waits at the margin), and 63 on the second
    # row, and one that ends at the margin of its second row. They run at once, each with its
    # own terminal, FIFO and destination, so that the case takes the time of one run.
    lines = ((75, False), (80, False), (97, True), (160, False))
    with concurrent.futures.ThreadPoolExecutor(len(lines)) as pool:
        runs = [pool.submit(long_line_run, binary, folder, columns, shown)
                for columns, shown in lines]
        for run in runs:
            run.result()  # raises the run's failure, if any


CASES = {
    "slow_source": case_slow_source,
    "known_size": case_known_size,
    "failure": case_failure,
    "redirected": case_redirected,
    "long_lines": case_long_lines,
    "several_sources": case_several_sources,
    "interrupted": case_interrupted,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print("usage: %s QUENDERLIN {%s}" % (sys.argv[0], ",".join(CASES)))
        return 2
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="quenderlin-tty-") as folder:
        try:
            CASES[sys.argv[2]](binary, folder)
        except Failure as failure:
            print("FAIL: %s" % failure)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
