#!/usr/bin/env python3
"""Runs a command under GNU time with its standard output and standard
error discarded and prints its user time, system time (seconds, to the
microsecond), peak resident memory (KiB) and exit status on one line:
"USER SYS PEAK STATUS".

Usage: bench/rusage.py COMMAND [ARG...]

GNU time prints the times in hundredths of a second, too coarse for a run
of a few of them, so they come from the rusage of the GNU time process,
which holds its child's and so those of every process the child waited for;
the peak memory comes from GNU time, whose own process is small (a Python
process would count in its child's peak).
"""
import os
import sys
import tempfile

with tempfile.NamedTemporaryFile("r") as figures:
    argv = ["/usr/bin/time", "-o", figures.name, "-f", "%M %x"] + sys.argv[1:]
    actions = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, _, usage = os.wait4(pid, 0)
    # A status other than 0 comes first as "Command exited with ...".
    peak, status = figures.read().split("\n")[-2].split()
print(f"{usage.ru_utime:.6f} {usage.ru_stime:.6f} {peak} {status}")
