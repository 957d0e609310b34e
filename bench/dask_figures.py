#!/usr/bin/python3
"""scripts/dask-rewrite on two local workers against one folder run, for bench/run.sh:

    dask_figures.py BUILD_DIR DATA_DIR

The articles of batch_figures.py (10,000 of 2 KB in GB18030, the 300,000-pair dictionary, mode
2). Starts a scheduler and two workers of one thread each on 127.0.0.1 and measures, best of
ROUNDS rounds that each run every form once:
  - `verdane-cli rewrite DIR -o OUT -j 2`: articles per second (wall);
  - dask-rewrite with shards of several sizes and with its default: articles per second over
    its run (from the listing to the summary; the program's own start, importing Dask and
    connecting, is printed apart, once per run);
  - the scheduler's cost per task: many empty tasks on the two workers, and the round trip of
    one task at a time;
  - verdane-cli's start (the dictionary loaded, nothing rewritten);
and, from the shard series, the fixed cost of a task and the cost of an article (least squares
of the run time against the tasks per thread).

Outputs go to memory (/dev/shm) where there is one, for both forms alike: on this machine's
virtual disk, freeing the last round's synced outputs costs milliseconds a file.
"""
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_figures import ARTICLES, make_articles  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "dask-rewrite")
PYTHON = "/usr/bin/python3"
ROUNDS = int(os.environ.get("DASK_BENCH_ROUNDS", "3"))
SHARDS = [250, 625, 1250, 5000]
EMPTY_TASKS = 2000


def wait_until(condition, limit=300):
    deadline = time.monotonic() + limit
    while not (value := condition()):
        if time.monotonic() > deadline:
            sys.exit("the cluster did not start")
        time.sleep(0.1)
    return value


def start_cluster(work):
    processes = []

    def spawn(name, argv):
        with open(os.path.join(work, f"{name}.log"), "wb") as log:
            processes.append(subprocess.Popen([PYTHON, *argv], stdout=log,
                                              stderr=subprocess.STDOUT, start_new_session=True))

    info = os.path.join(work, "scheduler.json")
    spawn("scheduler", ["-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                        "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                        "--scheduler-file", info])

    def address():
        try:
            with open(info) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            return None

    scheduler = wait_until(address)
    for i in range(2):
        local = os.path.join(work, f"worker-{i}")
        os.mkdir(local)
        spawn(f"worker-{i}", ["-m", "distributed.cli.dask_worker", scheduler, "--host",
                              "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
                              "--dashboard-address", "127.0.0.1:0", "--local-directory", local])
    return scheduler, processes


def stop_cluster(processes):
    for process in processes:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def scheduler_cost(client):
    """Seconds per task of many empty tasks on the cluster, and of one task at a time."""
    def nothing(i):
        return i

    best_many = best_one = math.inf
    for _ in range(3):
        start = time.perf_counter()
        client.gather(client.map(nothing, range(EMPTY_TASKS), pure=False))
        best_many = min(best_many, (time.perf_counter() - start) / EMPTY_TASKS)
        start = time.perf_counter()
        for i in range(50):
            client.submit(nothing, i, pure=False).result()
        best_one = min(best_one, (time.perf_counter() - start) / 50)
    return best_many, best_one


def timed(cmd):
    start = time.perf_counter()
    run = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{run.stderr}")
    return wall, run.stderr


def main():
    build, data = sys.argv[1], sys.argv[2]
    cli = os.path.abspath(os.path.join(build, "dist", "verdane-cli"))
    db = os.path.abspath(os.path.join(data, "dict-300000.db"))
    articles = os.path.abspath(os.path.join(make_articles(data), "articles"))
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK | os.X_OK) else None
    work = tempfile.mkdtemp(prefix="dask-figures-", dir=shm)
    out = os.path.join(work, "out")
    scheduler, processes = start_cluster(os.path.join(work))
    try:
        from distributed import Client

        client = Client(scheduler, timeout="300s")
        client.wait_for_workers(2, timeout=300)
        many, one = scheduler_cost(client)
        client.close()

        base = ["--db", db, "--encoding", "gb18030", "--mode", "2"]
        runs = {"folder -j 2": [cli, "--db", db, "rewrite", "--mode", "2", "--encoding",
                                "gb18030", articles, "-o", out, "-j", "2"],
                "start": [cli, "--db", db, "rewrite", "--mode", "2", "-"]}
        runs["dask default"] = [SCRIPT, "--scheduler", scheduler, "--cli", cli, *base, articles,
                                out]
        for size in SHARDS:
            runs[f"dask {size}"] = runs["dask default"][:-2] + ["--shard", str(size), articles,
                                                               out]
        best = {}
        for _ in range(ROUNDS):
            for name, cmd in runs.items():
                shutil.rmtree(out, ignore_errors=True)
                wall, err = timed(cmd)
                inner = wall
                if name.startswith("dask"):
                    said = re.search(r"共 (\d+) 篇：改写 (\d+) 篇.*?(\d+) 个任务.*用时 ([0-9.]+) 秒", err)
                    if not said or int(said.group(2)) != ARTICLES:
                        sys.exit(f"unexpected summary of {name}:\n{err}")
                    inner = float(said.group(4))
                    best.setdefault(name + " tasks", int(said.group(3)))
                old = best.get(name, (math.inf, math.inf))
                best[name] = (min(old[0], wall), min(old[1], inner))
        load = os.getloadavg()[0]
    finally:
        stop_cluster(processes)
        shutil.rmtree(work, ignore_errors=True)

    folder_rate = ARTICLES / best["folder -j 2"][0]
    print(f"dask-rewrite: {ARTICLES:,} articles of 2 KB, the 300,000-pair dictionary, mode 2, "
          f"two workers of one thread on 127.0.0.1, best of {ROUNDS} rounds")
    print(f"scheduler: {many * 1000:.2f} ms per task over {EMPTY_TASKS:,} empty tasks, "
          f"{one * 1000:.1f} ms per task one at a time")
    print(f"verdane-cli start (dictionary loaded, nothing rewritten): "
          f"{best['start'][0] * 1000:.0f} ms")
    print(f"{'form':<40} {'tasks':>6} {'run s':>7} {'art/s':>7} {'vs -j 2':>8} {'wall s':>7}")
    print(f"{'verdane-cli rewrite DIR -o OUT -j 2':<40} {'':>6} {best['folder -j 2'][0]:>7.2f} "
          f"{folder_rate:>7,.0f} {1:>8.2f} {best['folder -j 2'][0]:>7.2f}")
    points = []
    for name in ["dask default"] + [f"dask {s}" for s in SHARDS]:
        wall, inner = best[name]
        tasks = best[name + " tasks"]
        points.append((math.ceil(tasks / 2), inner))
        label = ("dask-rewrite, default shard" if name == "dask default"
                 else f"dask-rewrite --shard {name.split()[1]}")
        rate = ARTICLES / inner
        print(f"{label:<40} {tasks:>6} {inner:>7.2f} {rate:>7,.0f} {rate / folder_rate:>8.2f} "
              f"{wall:>7.2f}")
    # run time = tasks per thread * fixed cost + articles per thread * cost per article
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    slope = (sum((x - mx) * (y - my) for x, y in points) /
             sum((x - mx) ** 2 for x, _ in points))
    per_article = (my - slope * mx) / (ARTICLES / 2)
    print(f"fit: {slope * 1000:.0f} ms fixed per task, {per_article * 1e6:.0f} us per article "
          f"and thread; a task's fixed cost is a tenth of its work from "
          f"{10 * slope / per_article:,.0f} articles")
    print(f"{os.cpu_count()} cores, load average {load:.1f} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
