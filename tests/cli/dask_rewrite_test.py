#!/usr/bin/python3
"""scripts/dask-rewrite on a real Dask scheduler and two real workers that the test starts on
127.0.0.1 (free ports chosen by the system), with the real verdane-cli and shipped dictionary:
  - 2,000 articles in a folder tree, and the same as JSON Lines, give byte for byte what one
    verdane-cli run on one machine gives;
  - a worker killed with SIGKILL in the middle of a run: the run completes, every article is
    written exactly once, nothing partial is left;
  - failures are counted and named, overlapping folders refused, a second run writes the same
    bytes, and the local cluster (no --scheduler) gives the same output.

Usage: dask_rewrite_test.py PROGRAM-FOLDER DASK-REWRITE [TestClass ...]
"""
import json
import logging
import os
import random
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

DIST = os.path.abspath(sys.argv[1])
SCRIPT = os.path.abspath(sys.argv[2])
CLI = os.path.join(DIST, "verdane-cli")
PYTHON = "/usr/bin/python3"  # Debian's, which has Dask
LIMIT = 600  # seconds for anything the test waits for; a busy machine is slow, not stuck
# The articles live in memory where it can be had: on some virtual disks freeing a synced file
# costs milliseconds, and each case frees thousands.
SCRATCH = "/dev/shm" if os.access("/dev/shm", os.W_OK | os.X_OK) else None
ARTICLES = 2000


# A connection's time-out that Dask leaves unread while the test's client closes is noise.
logging.getLogger("asyncio").setLevel(logging.CRITICAL)


def wait_until(condition, what, limit=LIMIT, step=0.05):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up after {limit} s waiting for {what}")
        time.sleep(step)


def make_articles(folder, count, seed):
    """count articles in a folder tree (Chinese and space in folder names, endings in both cases,
    files that are not articles, a link to a folder that is not followed) made of the shipped
    dictionary's head words and filler, so that every mode has work. Returns their texts by path
    relative to folder."""
    with sqlite3.connect(os.path.join(DIST, "dzall.db")) as db:
        heads = [row[0] for row in db.execute("select benci from jinyici order by rowid")]
    rng = random.Random(seed)
    filler = "的了在是我们他们这个那个今天城市山水风景人物故事一二三四五，。、"
    folders = ["", "a", "a/b c", "中文", "中文/深/更深"]
    texts = {}
    for i in range(count):
        words = []
        for _ in range(rng.randrange(5, 60)):
            words.append(rng.choice(heads) if rng.random() < 0.4
                         else "".join(rng.choice(filler) for _ in range(rng.randrange(1, 6))))
            if rng.random() < 0.05:
                words.append("\n")
        name = f"{i:05d}.{'TXT' if i % 97 == 0 else 'txt'}"
        rel = os.path.join(folders[i % len(folders)], name)
        texts[rel] = "".join(words)
    for rel, text in texts.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(folder, "a", "notes.md"), "w", encoding="utf-8") as f:
        f.write("不是文章")
    os.symlink(os.path.join(folder, "中文"), os.path.join(folder, "a", "link-to-folder"))
    return texts


def tree(folder):
    """Every file below folder (hidden ones too) with its bytes, by relative path."""
    files = {}
    for base, dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def run_script(*args, timeout=LIMIT):
    return subprocess.run([SCRIPT, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, text=True)


def folder_run(source, target, *options):
    run = subprocess.run([CLI, "rewrite", *options, source, "-o", target, "-j", "2"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=LIMIT)
    return run


class Cluster:
    """A scheduler and workers on 127.0.0.1, each process in a group of its own so that what it
    started goes with it."""

    def __init__(self, work):
        self.work = work
        self.processes = []
        self.client = None

    def start(self, workers):
        scheduler_file = os.path.join(self.work, "scheduler.json")
        self.scheduler = self._start("scheduler", [
            "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
            "--no-dashboard", "--dashboard-address", "127.0.0.1:0",  # its HTTP server too
            "--scheduler-file", scheduler_file])
        self.address = wait_until(lambda: self._address(scheduler_file), "the scheduler")
        self.workers = {}
        for i in range(workers):
            self._start_worker(f"worker-{i}")
        from distributed import Client

        self.client = Client(self.address, timeout=f"{LIMIT}s")
        self.client.wait_for_workers(workers, timeout=LIMIT)

    def _start_worker(self, name):
        local = os.path.join(self.work, name)
        os.mkdir(local)
        self.workers[name] = self._start(name, [
            "-m", "distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
            "--nthreads", "1", "--no-nanny", "--no-dashboard",
            "--dashboard-address", "127.0.0.1:0", "--name", name, "--local-directory", local])

    def add_worker(self, name):
        """Starts one more worker; returns its address once the scheduler knows it."""
        self._start_worker(name)
        return wait_until(lambda: self.worker_address(name), f"the worker {name}")

    def _start(self, name, argv):
        log = open(os.path.join(self.work, f"{name}.log"), "wb")
        process = subprocess.Popen([PYTHON, *argv], stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    @staticmethod
    def _address(path):
        try:
            with open(path) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            return None

    def worker_address(self, name):
        for address, info in self.client.scheduler_info()["workers"].items():
            if info["name"] == name:
                return address
        return None

    def logs(self):
        text = []
        for name in sorted(os.listdir(self.work)):
            if name.endswith(".log"):
                with open(os.path.join(self.work, name), errors="replace") as f:
                    text.append(f"--- {name}\n{f.read()[-4000:]}")
        return "\n".join(text)

    def close(self):
        try:
            if self.client:
                self.client.close()
        except Exception:
            pass
        for process in self.processes:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


class ClusterTest(unittest.TestCase):
    workers = 2

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="dask-rewrite-test-", dir=SCRATCH)
        cls.addClassCleanup(cls.scratch.cleanup)
        os.mkdir(os.path.join(cls.scratch.name, "cluster"))
        cls.cluster = Cluster(os.path.join(cls.scratch.name, "cluster"))
        cls.addClassCleanup(cls.cluster.close)  # also when the start fails half-way
        cls.cluster.start(cls.workers)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.scratch.name)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def dask_rewrite(self, *args):
        return run_script("--scheduler", self.cluster.address, *args)

    def assertRan(self, run, status=0):
        self.assertEqual(run.returncode, status,
                         f"stderr:\n{run.stderr}\n{self.cluster.logs()}")

    def assertSameTree(self, got, expected):
        got, expected = tree(got), tree(expected)
        self.assertEqual(sorted(got), sorted(expected), "not the same files")
        differing = [rel for rel in expected if got[rel] != expected[rel]]
        self.assertEqual(differing, [], "files whose bytes differ from the single run's")


class DaskRewrite(ClusterTest):
    def test_folder_equals_single_machine_run(self):
        texts = make_articles(self.path("in"), ARTICLES, seed=1)
        self.assertRan(folder_run(self.path("in"), self.path("expected"), "--mode", "2"))
        run = self.dask_rewrite("--mode", "2", "--shard", "50", self.path("in"), self.path("out"))
        self.assertRan(run)
        self.assertIn(f"共 {ARTICLES} 篇：改写 {ARTICLES} 篇，失败 0 篇", run.stderr)
        self.assertSameTree(self.path("out"), self.path("expected"))
        out = tree(self.path("out"))
        changed = sum(1 for rel, text in texts.items() if out[rel] != text.encode())
        self.assertGreater(changed, ARTICLES // 2, "the rewrite changed too few articles")
        # Both workers took part.
        executed = self.cluster.client.run(lambda dask_worker: dask_worker.executed_count)
        self.assertEqual(len(executed), 2)
        self.assertTrue(all(executed.values()), f"tasks run per worker: {executed}")

    def test_another_mode_and_a_second_run_write_the_same_bytes(self):
        make_articles(self.path("in"), 300, seed=2)
        self.assertRan(folder_run(self.path("in"), self.path("expected"), "--mode", "3"))
        for _ in range(2):  # the second run replaces every output with the same bytes
            run = self.dask_rewrite("--mode", "3", "--shard", "40", self.path("in"),
                                    self.path("out"))
            self.assertRan(run)
            self.assertSameTree(self.path("out"), self.path("expected"))

    def test_jsonl_equals_single_run(self):
        texts = make_articles(self.path("articles"), ARTICLES, seed=3)
        lines = [json.dumps({"id": i, "text": text, "lang": "zh"}, ensure_ascii=False)
                 for i, text in enumerate(texts.values())]
        # Lines that cannot be rewritten, in later shards, and a last line without a line feed.
        lines[777] = ""
        lines[1234] = "[1,2,3]"
        lines[1500] = '{"id":1500,"body":"没有 text 字段"}'
        lines[1501] = '{"id":1501,"text":"美丽的城市","error":"用户自己的字段"}'
        with open(self.path("in.jsonl"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        with open(self.path("in.jsonl"), "rb") as source:
            expected = subprocess.run([CLI, "rewrite", "--mode", "2", "--jsonl"], stdin=source,
                                      stdout=subprocess.PIPE, timeout=LIMIT, check=True).stdout
        run = self.dask_rewrite("--mode", "2", "--shard", "100", self.path("in.jsonl"),
                                self.path("out.jsonl"))
        self.assertRan(run, status=1)  # three lines failed
        self.assertIn(f"共 {ARTICLES} 行：改写 {ARTICLES - 3} 行，失败 3 行", run.stderr)
        with open(self.path("out.jsonl"), "rb") as f:
            got = f.read()
        self.assertEqual(got.count(b"\n"), expected.count(b"\n"))
        for i, (a, b) in enumerate(zip(got.split(b"\n"), expected.split(b"\n"))):
            self.assertEqual(a.decode(), b.decode(), f"line {i + 1}")
        self.assertEqual(got, expected)
        self.assertEqual(sorted(os.listdir(self.dir)), ["articles", "in.jsonl", "out.jsonl"],
                         "parts or temporary files left beside the output")

    def test_an_interrupted_run_leaves_only_whole_articles(self):
        make_articles(self.path("in"), ARTICLES, seed=10)
        self.assertRan(folder_run(self.path("in"), self.path("expected"), "--mode", "2"))
        run = subprocess.Popen([SCRIPT, "--scheduler", self.cluster.address, "--mode", "2",
                                "--shard", "10", self.path("in"), self.path("out")],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: run.poll() is None and run.kill())

        def some_written():
            if run.poll() is not None:
                raise AssertionError("the run ended before it could be interrupted")
            return sum(len(names) for _, _, names in os.walk(self.path("out"))) >= 100

        wait_until(some_written, "a hundred articles written")
        run.send_signal(signal.SIGINT)
        _, stderr = run.communicate(timeout=LIMIT)
        self.assertEqual(run.returncode, 130, stderr)
        self.assertIn("已中断：共 2000 篇", stderr)
        # Tasks that were running when the run stopped still finish: wait for the workers.
        wait_until(lambda: not any(self.cluster.client.processing().values()),
                   "the workers to be idle")
        expected, got = tree(self.path("expected")), tree(self.path("out"))
        self.assertLess(len(got), ARTICLES)
        self.assertEqual([rel for rel in got if got[rel] != expected.get(rel)], [],
                         "files that are not whole articles of the single run")
        again = self.dask_rewrite("--mode", "2", self.path("in"), self.path("out"))
        self.assertRan(again)
        self.assertSameTree(self.path("out"), self.path("expected"))

    def test_failed_article_is_named_and_counted(self):
        make_articles(self.path("in"), 120, seed=4)
        bad = self.path("in", "a", "坏.txt")
        with open(bad, "wb") as f:
            f.write(b"\xff\xfe not UTF-8 \x80")
        run = self.dask_rewrite("--mode", "2", "--shard", "7", self.path("in"), self.path("out"))
        self.assertRan(run, status=1)
        self.assertIn("共 121 篇：改写 120 篇，失败 1 篇", run.stderr)
        self.assertIn(bad, run.stderr, "the message names the article by its path below IN")
        self.assertNotIn("verdane-shard-", run.stderr, "the worker's copy is no concern of the user")
        self.assertFalse(os.path.exists(self.path("out", "a", "坏.txt")))
        os.unlink(bad)
        self.assertRan(folder_run(self.path("in"), self.path("expected"), "--mode", "2"))
        self.assertSameTree(self.path("out"), self.path("expected"))

    def test_overlapping_folders_are_refused(self):
        make_articles(self.path("in"), 5, seed=5)
        before = tree(self.path("in"))
        for out in [self.path("in"), self.path("in", "out"), self.dir]:
            with self.subTest(out=out):
                run = self.dask_rewrite("--mode", "2", self.path("in"), out)
                self.assertRan(run, status=2)
                self.assertIn("不能", run.stderr)
        self.assertEqual(tree(self.path("in")), before)
        self.assertFalse(os.path.exists(self.path("in", "out")))

    def test_an_output_that_is_not_a_regular_file_is_refused(self):
        with open(self.path("in.jsonl"), "w", encoding="utf-8") as f:
            f.write('{"text":"美丽的城市"}\n')
        os.mkfifo(self.path("fifo.jsonl"))
        os.symlink(self.path("fifo.jsonl"), self.path("link.jsonl"))
        for out in ["fifo.jsonl", "link.jsonl"]:
            with self.subTest(out=out):
                run = self.dask_rewrite("--mode", "2", self.path("in.jsonl"), self.path(out))
                self.assertRan(run, status=2)
                self.assertIn("不是普通文件", run.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo.jsonl")).st_mode))
        self.assertTrue(os.path.islink(self.path("link.jsonl")))

    def test_a_worker_without_the_program_stops_the_run_before_it_writes(self):
        make_articles(self.path("in"), 5, seed=6)
        run = self.dask_rewrite("--mode", "2", "--cli", self.path("nowhere", "verdane-cli"),
                                self.path("in"), self.path("out"))
        self.assertRan(run, status=1)
        self.assertIn("无法运行 verdane-cli", run.stderr)
        self.assertEqual(os.listdir(self.path("out")), [])

    def test_keep_words_is_passed_through(self):
        help_text = subprocess.run([CLI, "rewrite", "--help"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=LIMIT).stdout
        if "--keep-words" not in help_text:
            self.skipTest("verdane-cli has no --keep-words yet")
        make_articles(self.path("in"), 200, seed=7)
        self.assertRan(folder_run(self.path("in"), self.path("expected"), "--mode", "2",
                                  "--keep-words"))
        run = self.dask_rewrite("--mode", "2", "--keep-words", "--shard", "30", self.path("in"),
                                self.path("out"))
        self.assertRan(run)
        self.assertSameTree(self.path("out"), self.path("expected"))


class DaskRewriteLocalCluster(unittest.TestCase):
    def test_without_scheduler_a_local_cluster_runs_it(self):
        with tempfile.TemporaryDirectory(prefix="dask-rewrite-test-", dir=SCRATCH) as work:
            make_articles(os.path.join(work, "in"), 100, seed=8)
            expected = folder_run(os.path.join(work, "in"), os.path.join(work, "expected"),
                                  "--mode", "3")
            self.assertEqual(expected.returncode, 0, expected.stderr)
            run = run_script("--mode", "3", "--shard", "9", "-j", "2", os.path.join(work, "in"),
                             os.path.join(work, "out"))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("共 100 篇：改写 100 篇，失败 0 篇", run.stderr)
            self.assertEqual(tree(os.path.join(work, "out")),
                             tree(os.path.join(work, "expected")))


class DaskRewriteKilledWorker(ClusterTest):
    """Each case adds a worker of its own to the one the class starts, and kills it."""
    workers = 1

    def run_and_kill(self, argv, victim_name, progress, status=0):
        """Runs dask-rewrite with argv and kills the worker victim_name with SIGKILL while it
        has a task and progress() is past a tenth. Returns the run's stderr and progress() at
        the kill."""
        cluster = self.cluster
        victim = cluster.add_worker(victim_name)
        run = subprocess.Popen([SCRIPT, "--scheduler", cluster.address, *argv],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: run.poll() is None and run.kill())

        def victim_busy():
            if run.poll() is not None:
                raise AssertionError("the run ended before a worker could be killed: "
                                     + run.stderr.read())
            busy = cluster.client.processing(workers=[victim]).get(victim)
            return bool(busy) and progress() >= ARTICLES // 10

        wait_until(victim_busy, "the worker to be busy with a tenth of the articles done")
        process = cluster.workers[victim_name]
        os.killpg(process.pid, signal.SIGKILL)
        at_kill = progress()
        process.wait()
        wait_until(lambda: victim not in cluster.client.scheduler_info()["workers"],
                   "the scheduler to see the worker gone")
        _, stderr = run.communicate(timeout=LIMIT)
        self.assertEqual(run.returncode, status, f"stderr:\n{stderr}\n{cluster.logs()}")
        self.assertIn("1 个工作节点", stderr)
        if SCRATCH:
            left = [name for name in os.listdir(SCRATCH)
                    if name.startswith(f"verdane-shard-{process.pid}-")]
            self.assertEqual(left, [], "the killed worker's copies were not cleared")
        return stderr, at_kill

    def test_worker_killed_in_the_middle(self):
        make_articles(self.path("in"), ARTICLES, seed=9)
        self.assertRan(folder_run(self.path("in"), self.path("expected"), "--mode", "2"))

        def outputs():
            return sum(len(names) for _, _, names in os.walk(self.path("out")))

        # Small shards: many tasks, so the run is still going when the worker dies.
        stderr, at_kill = self.run_and_kill(
            ["--mode", "2", "--shard", "10", self.path("in"), self.path("out")],
            "victim-folder", outputs)
        self.assertLess(at_kill, ARTICLES, "the kill came after the run had ended")
        # Every article once: the summary counts each once, and the output holds each, whole,
        # under its own name and nothing else (no temporary names).
        self.assertIn(f"共 {ARTICLES} 篇：改写 {ARTICLES} 篇，失败 0 篇", stderr)
        self.assertSameTree(self.path("out"), self.path("expected"))

    def test_worker_killed_in_the_middle_of_json_lines(self):
        texts = make_articles(self.path("articles"), ARTICLES, seed=11)
        lines = [json.dumps({"id": i, "text": text}, ensure_ascii=False)
                 for i, text in enumerate(texts.values())]
        lines[1999] = "不是 JSON"  # a failed line near the end, numbered in the whole file
        with open(self.path("in.jsonl"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        with open(self.path("in.jsonl"), "rb") as source:
            expected = subprocess.run([CLI, "rewrite", "--mode", "2", "--jsonl"], stdin=source,
                                      stdout=subprocess.PIPE, timeout=LIMIT, check=True).stdout

        def parts():
            return 10 * sum(len([n for n in names if n.startswith("part-")])
                            for _, _, names in os.walk(self.dir))

        stderr, at_kill = self.run_and_kill(
            ["--mode", "2", "--shard", "10", self.path("in.jsonl"), self.path("out.jsonl")],
            "victim-json-lines", parts, status=1)  # the line that is not JSON
        self.assertLess(at_kill, ARTICLES, "the kill came after the run had ended")
        self.assertIn(f"共 {ARTICLES} 行：改写 {ARTICLES - 1} 行，失败 1 行", stderr)
        with open(self.path("out.jsonl"), "rb") as f:
            self.assertEqual(f.read(), expected)
        self.assertEqual(sorted(os.listdir(self.dir)), ["articles", "in.jsonl", "out.jsonl"],
                         "parts or temporary files left beside the output")


if __name__ == "__main__":
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False)
    result = program.result
    if result.wasSuccessful():
        tests = result.testsRun - len(result.skipped)
        print(f"dask-rewrite: {tests} test(s) passed on a real scheduler and workers, "
              f"{len(result.skipped)} skipped; the output equals the single-machine run")
    sys.exit(0 if result.wasSuccessful() else 1)
