#!/usr/bin/env python3
"""Runs the listing-road benchmark: several POP3 clients side by side against one Dovecot.

    driver.py --build BUILD_DIR [--counts 1000,10000] [--runs 3] [--relay-count 1000]
              [--delay-ms 10] [--no-relay]

For each mailbox size N a Dovecot on loopback is seeded with N messages of realistic headers
(scripts/demo/mailbox.py --count N). Each client then walks the whole listing road: STAT,
LIST, then "LIST i" and "TOP i 0" for every message, each header applied to a message record
(mpop: its pipelined TOP for every message, each header handed to a filter that skips it).
Wall time, CPU time (user + system, the client and any process it waits for) and peak
resident memory are measured per client process, from its start to its exit; the figure shown
is the median of the runs by wall time. A last table runs the same through a relay that delays
every chunk in each direction, for N = --relay-count only (one command at a time costs one
round trip each, so the serial clients take minutes at larger N).
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVE = os.path.join(ROOT, "scripts", "demo", "serve.sh")
USER = "bench"
PASSWORD = "bench"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, count):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="brisvel-bench-", dir="/tmp")
        out = subprocess.run(["bash", SERVE, "--port", str(self.port), "--count", str(count), "--user", USER,
                              "--password", PASSWORD, "--dir", self.dir], capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError("the benchmark server did not start:\n" + out.stdout + out.stderr)
        self.count = count

    def stop(self):
        subprocess.run(["bash", SERVE, "--stop", self.dir], capture_output=True)

    def tops_of_last_session(self):
        """The number of TOP commands Dovecot logged for the last finished session."""
        for _ in range(50):
            try:
                with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as log:
                    found = re.findall(r"Logged out top=(\d+)/", log.read())
                if found:
                    return int(found[-1])
            except OSError:
                pass
            time.sleep(0.05)
        return -1


class Relay:
    def __init__(self, target_port, delay_ms):
        self.port = free_port()
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "relay.py"), str(self.port), "127.0.0.1",
                                      str(target_port), str(delay_ms)], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the relay did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def measure(build, argv):
    """Runs a program to its end under bench_measure: (wall s, cpu s, peak KiB, stdout)."""
    proc = subprocess.run([os.path.join(build, "bench", "bench_measure")] + argv, capture_output=True)
    err = proc.stderr.decode(errors="replace")
    found = re.search(r"measure: wall=([\d.]+) cpu=([\d.]+) maxrss_kib=(\d+) status=(\d+)\s*$", err)
    if proc.returncode != 0 or not found:
        raise RuntimeError("%s failed (%d): %s" % (argv[0], proc.returncode, err))
    return float(found.group(1)), float(found.group(2)), int(found.group(3)), proc.stdout.decode(errors="replace")


def mpop_config(workdir, port, filter_path):
    path = os.path.join(workdir, "mpoprc")
    with open(path, "w") as conf:
        conf.write("defaults\ntls off\nauth user\n"
                   "account bench\nhost 127.0.0.1\nport %d\nuser %s\npassword %s\n"
                   "only_new off\nkeep on\nuidls_file %s/uidls\ndelivery mbox %s/mbox\nfilter %s\n"
                   % (port, USER, PASSWORD, workdir, workdir, filter_path))
    os.chmod(path, 0o600)
    return path


def clients(build, port, workdir):
    common = ["127.0.0.1", str(port), USER, PASSWORD]
    result = []
    result.append(("Brisvel TPOP3 + TMailMessage", [os.path.join(build, "bench", "bench_listing_ours")] + common,
                   "ours"))
    result.append(("plain socket loop (floor)", [os.path.join(build, "bench", "bench_listing_raw")] + common,
                   "output"))
    result.append(("Python poplib + email", [sys.executable, os.path.join(HERE, "poplib_client.py")] + common,
                   "output"))
    conf = mpop_config(workdir, port, os.path.join(build, "bench", "bench_skip_filter"))
    result.append(("mpop (pipelined TOP + filter)", ["mpop", "-q", "-C", conf, "bench"], "log"))
    return result


def run_table(title, build, server, port, runs, slow_runs):
    rows = []
    with tempfile.TemporaryDirectory(prefix="brisvel-bench-client-") as workdir:
        for name, argv, check in clients(build, port, workdir):
            samples = []
            # mpop starts a filter process for every message: at large N one run is minutes.
            for _ in range(slow_runs if name.startswith("mpop") else runs):
                wall, cpu, rss, out = measure(build, argv)
                seen = server.tops_of_last_session() if check == "log" else \
                    int(re.search(r"messages=(\d+)", out).group(1))
                if seen != server.count:
                    raise RuntimeError("%s saw %d messages, not %d" % (name, seen, server.count))
                samples.append((wall, cpu, rss))
            samples.sort()
            rows.append((name, samples[len(samples) // 2], len(samples)))
    print_table(title, rows)
    return rows


def print_table(title, rows):
    print()
    print("%s (median by wall time of the runs shown)" % title)
    ours = rows[0][1] if rows[0][0].startswith("Brisvel") else None
    head = "%-32s %4s %9s %9s %9s %9s %9s %9s" % ("client", "runs", "wall s", "cpu s", "peak MiB", "wall/ours",
                                                  "cpu/ours", "mem/ours")
    print(head)
    print("-" * len(head))
    for name, (wall, cpu, rss), runs in rows:
        def ratio(value, base):
            return "%9.2f" % (value / base) if ours and base > 0 else "%9s" % "-"
        print("%-32s %4d %9.3f %9.3f %9.1f %s %s %s" % (name, runs, wall, cpu, rss / 1024.0, ratio(wall, ours and ours[0]),
                                                   ratio(cpu, ours and ours[1]), ratio(rss, ours and ours[2])))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--relay-count", type=int, default=1000)
    parser.add_argument("--delay-ms", type=int, default=10)
    parser.add_argument("--no-relay", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    counts = [int(c) for c in args.counts.split(",") if c]

    print("Listing road against Dovecot %s on loopback; %d CPU(s); %s" % (
        subprocess.run(["dovecot", "--version"], capture_output=True, text=True).stdout.split()[0],
        os.cpu_count(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    for count in counts:
        server = Server(count)
        try:
            # The first listing of a fresh maildir reads every file; every client gets a warm one.
            measure(build, [os.path.join(build, "bench", "bench_listing_raw"), "127.0.0.1", str(server.port), USER,
                     PASSWORD])
            run_table("N = %d, loopback" % count, build, server, server.port, args.runs,
                      1 if count > 1000 else args.runs)
            if not args.no_relay and count == args.relay_count:
                relay = Relay(server.port, args.delay_ms)
                try:
                    run_table("N = %d, through a relay adding %d ms each way" % (count, args.delay_ms), build,
                              server, relay.port, 1, 1)
                finally:
                    relay.stop()
        finally:
            server.stop()


if __name__ == "__main__":
    main()
