"""Splits ZPL jobs of a Wine trace (WINEDEBUG=+timestamp,+tid,+winhttp,+winspool)
into their steps, for the agent and for the print floor program, and prints a
table of each step's median in milliseconds.

    wine_trace_split.py AGENT_TRACE FLOOR_TRACE

A step runs from one traced Wine call to the next, so time spent in the
program's own code lies inside a step; Wine's clock counts whole
milliseconds, and tracing itself slows every call down a little.
"""
import re
import statistics
import sys

STAMP = re.compile(r"(\d+\.\d+):")


def stamped(path):
    with open(path, errors="replace") as f:
        for line in f:
            m = STAMP.match(line)
            if m:
                yield float(m.group(1)) * 1000, line


# The steps both programs go through, by the traced line that marks each.
SHARED_STEPS = (
    ("doc", 'full request: "GET /docs/'),
    ("open", 'OpenPrinter2W (L"bfp-label"'),
    ("close", 'ClosePrinter closing L"bfp-label"'),
)


def mark_shared_step(job, t, line):
    """Stamps the first line of a shared step into job; True if it was one."""
    for step, marker in SHARED_STEPS:
        if marker in line:
            job.setdefault(step, t)
            return True
    return False


def agent_jobs(path):
    """Per job: the poll reply read, the document request sent, the spooler
    opened and closed, the acknowledgement sent."""
    jobs, job, polling = [], None, False
    for t, line in stamped(path):
        if 'full request: "GET /companion/agent/jobs.json' in line:
            polling = True
        elif polling and "read_reply raw headers" in line:
            polling = False
            length = re.search(r"Content-Length: (\d+)", line)
            # An empty reply ({"jobs":[]}) starts no job.
            job = {"reply": t} if length and int(length.group(1)) > 20 else None
        elif job is None or mark_shared_step(job, t, line):
            continue
        elif 'full request: "POST' in line and "ack.json" in line:
            job["ack"] = t
            if len(job) == 5:
                jobs.append(job)
            job = None
    return jobs


def floor_jobs(path):
    """Per job: the request opened, sent, the spooler opened and closed."""
    jobs, job = [], None
    for t, line in stamped(path):
        if "WinHttpOpenRequest" in line and '"/docs/' in line:
            job = {"start": t}
        elif job is None or not mark_shared_step(job, t, line):
            continue
        elif "close" in job:
            if len(job) == 4:
                jobs.append(job)
            job = None
    return jobs


def median(jobs, a, b):
    if not jobs:
        return "–"
    return f"{statistics.median(j[b] - j[a] for j in jobs):.1f}"


def main():
    agent, floor = agent_jobs(sys.argv[1]), floor_jobs(sys.argv[2])
    rows = [
        ("poll reply read → document request on the wire", ("reply", "doc"), ("start", "doc")),
        ("document request → spooler opened (the download)", ("doc", "open"), ("doc", "open")),
        ("spooler opened → closed (OpenPrinterW … ClosePrinter)", ("open", "close"), ("open", "close")),
        ("spooler closed → acknowledgement on the wire", ("close", "ack"), None),
        ("in all", ("reply", "ack"), ("start", "close")),
    ]
    print(f"| step of a ZPL job, traced under Wine ({len(agent)} agent jobs, "
          f"{len(floor)} floor jobs) | agent median ms | floor median ms |")
    print("|---|---|---|")
    for name, a, f in rows:
        floor_cell = median(floor, *f) if f else "–"
        print(f"| {name} | {median(agent, *a)} | {floor_cell} |")


if __name__ == "__main__":
    main()
