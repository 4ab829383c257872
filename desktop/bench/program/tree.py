#!/usr/bin/env python3
"""What a process and all its descendants use now, as one line of JSON.

    tree.py PID   ->  {"pids": [...], "rss_kib": N, "ticks": {"PID": utime+stime, ...}}

RSS is the sum of every process's Rss in /proc/PID/smaps_rollup (so pages shared between the
processes count once per process, as RSS does); ticks are clock ticks of processor time, user and
system, as /proc/PID/stat gives them. A process that ends while it is read is left out.
"""
import json
import os
import sys


def parents():
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        found[int(entry)] = (int(fields[1]), int(fields[11]) + int(fields[12]))
    return found


def rss_kib(pid):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as rollup:
            for line in rollup:
                if line.startswith('Rss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    root = int(sys.argv[1])
    table = parents()
    tree = [root] if root in table else []
    for pid in tree:  # grows as children are found
        tree.extend(child for child, (parent, _) in table.items() if parent == pid)
    print(json.dumps({
        'pids': tree,
        'rss_kib': sum(rss_kib(pid) for pid in tree),
        'ticks': {str(pid): table[pid][1] for pid in tree},
    }))


if __name__ == '__main__':
    main()
