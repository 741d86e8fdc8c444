#!/usr/bin/env python3
"""Runs the listing-road benchmark: several POP3 clients side by side against one Dovecot.

    driver.py --build BUILD_DIR [--counts 2000] [--runs 3] [--relay-counts 300,3000] [--delays 10,50]
              [--serial-limit-s 300] [--close-after-ms 300,2000] [--loopback-close-ms 120,150,180,210]
              [--pairs 9] [--no-relay] [--no-tls]
              [--imap-counts 10000,100000] [--imap-runs 3] [--imap-delay-ms 10] [--no-imap | --imap-only]

For each mailbox size N a Dovecot on loopback is seeded with N messages of realistic headers
(scripts/demo/mailbox.py --count N). Each client then walks the whole listing road: STAT,
LIST, then "LIST i" and "TOP i 0" for every message, each header applied to a message record
(mpop: its pipelined TOP for every message, each header handed to a filter that skips it; the
mailbox window: its own session, rows and log). Wall time, CPU time (user + system, the client
and any process it waits for) and peak resident memory are measured per client process, from
its start to its exit; "road s" is the client's own figure from its connection (the window:
from show() to the last row) to the end of the listing. The figure shown is the median of the
runs by wall time. After the loopback table of the largest N, the window and poplib run
alternately --pairs times (the load of a shared machine moves between the table's rows), and
the window is asked to close at each of --loopback-close-ms into a listing (a request after the
listing's end says so).

Then the same through a relay that delays every chunk by each of --delays ms in each direction,
for each of --relay-counts (one run each). A client that waits for each reply needs two round
trips per message: it is skipped when that alone would exceed --serial-limit-s. After each relay
table of the largest N, the window is asked to close at each of --close-after-ms into a listing
and at the first of them into a deletion, and the time to answer is shown. A last table lists
over implicit TLS through the relay (--tls-count messages, --tls-delay-ms).

Last, IMAP beside POP3: for each of --imap-counts a Dovecot serves the same seeded inbox over both,
and four clients list it in rounds (one run of each per round, --imap-runs rounds), on loopback
and through the relay (--imap-delay-ms each way): the mailbox window over IMAP ("imap://"), the
raw IMAP client (bench_imap_raw --server: one "UID FETCH 1:*" read to the tagged OK), the mailbox
window over POP3 pipelined, and the pipelined raw POP3 loop.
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
    def __init__(self, count, tls=False, imap=False):
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        self.imap_port = free_port() if imap else None
        self.dir = tempfile.mkdtemp(prefix="brisvel-bench-", dir="/tmp")
        out = subprocess.run(["bash", SERVE, "--port", str(self.port), "--count", str(count), "--user", USER,
                              "--password", PASSWORD, "--dir", self.dir] +
                             (["--tls-port", str(self.tls_port)] if tls else []) +
                             (["--imap-port", str(self.imap_port)] if imap else []), capture_output=True, text=True)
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


def measure(build, argv, env=None):
    """Runs a program to its end under bench_measure: (wall s, cpu s, peak KiB, stdout)."""
    proc = subprocess.run([os.path.join(build, "bench", "bench_measure")] + argv, capture_output=True, env=env)
    err = proc.stderr.decode(errors="replace")
    found = re.search(r"measure: wall=([\d.]+) cpu=([\d.]+) maxrss_kib=(\d+) status=(\d+)\s*$", err)
    if proc.returncode != 0 or not found:
        raise RuntimeError("%s failed (%d): %s" % (argv[0], proc.returncode, err))
    return float(found.group(1)), float(found.group(2)), int(found.group(3)), proc.stdout.decode(errors="replace")


def mpop_config(workdir, port, filter_path, tls_dir=None):
    path = os.path.join(workdir, "mpoprc")
    tls = ("tls on\ntls_starttls off\ntls_trust_file %s\n" % os.path.join(tls_dir, "ca.pem")) if tls_dir \
        else "tls off\n"
    with open(path, "w") as conf:
        conf.write("defaults\n" + tls + "auth user\n"
                   "account bench\nhost 127.0.0.1\nport %d\nuser %s\npassword %s\n"
                   "only_new off\nkeep on\nuidls_file %s/uidls\ndelivery mbox %s/mbox\nfilter %s\n"
                   % (port, USER, PASSWORD, workdir, workdir, filter_path))
    os.chmod(path, 0o600)
    return path


def clients(build, port, workdir, loopback, tls_dir=None):
    """(name, argv, how the message count is checked, serial) for each client."""
    bench = lambda name: os.path.join(build, "bench", name)
    host = "pop3s://127.0.0.1" if tls_dir else "127.0.0.1"
    common = [host, str(port), USER, PASSWORD]
    window_server = ("pop3s://127.0.0.1:%d" if tls_dir else "127.0.0.1:%d") % port
    result = [("mailbox window, pipelined", [bench("bench_window_listing"), window_server, USER, PASSWORD],
               "window", False)]
    if loopback:
        result.append(("mailbox window, one at a time", [bench("bench_window_listing"), "pop3://" + window_server,
                                                          USER, PASSWORD], "window", False))
    result.append(("Pop3Session pipelined", [bench("bench_listing_ours"), "--pipelined"] + common, "output", False))
    if not tls_dir:
        result.append(("Pop3Session one at a time", [bench("bench_listing_ours")] + common, "output", True))
        result.append(("raw loop pipelined (floor)", [bench("bench_listing_raw"), "--pipeline", "64"] + common,
                       "output", False))
        result.append(("raw loop one at a time", [bench("bench_listing_raw")] + common, "output", True))
    if loopback:
        result.append(("Python poplib + email", [sys.executable, os.path.join(HERE, "poplib_client.py")] + common,
                       "output", True))
    conf = mpop_config(workdir, port, bench("bench_skip_filter"), tls_dir)
    result.append(("mpop (pipelined TOP + filter)", ["mpop", "-q", "-C", conf, "bench"], "log", False))
    return result


def run_table(title, build, server, port, runs, slow_runs, loopback, serial_estimate=0.0, serial_limit=0.0,
              tls_dir=None):
    rows = []
    env = dict(os.environ)
    if tls_dir:
        env["SSL_CERT_FILE"] = os.path.join(tls_dir, "ca.pem")
    with tempfile.TemporaryDirectory(prefix="brisvel-bench-client-") as workdir:
        for name, argv, check, serial in clients(build, port, workdir, loopback, tls_dir):
            if serial and serial_limit and serial_estimate > serial_limit:
                rows.append((name, None, "skipped: %d round trips (%.0f s at least)" % (
                    2 * server.count, serial_estimate)))
                continue
            samples = []
            # mpop starts a filter process for every message: at large N one run is minutes.
            for _ in range(slow_runs if name.startswith("mpop") else runs):
                argv_run = argv + ([str(server.count)] if check == "window" else [])
                wall, cpu, rss, out = measure(build, argv_run, env)
                seen = server.tops_of_last_session() if check == "log" else \
                    int(re.search(r"messages=(\d+)", out).group(1))
                if seen != server.count:
                    raise RuntimeError("%s saw %d messages, not %d" % (name, seen, server.count))
                road = re.search(r"(?:road|listing)_seconds=([\d.]+)", out)
                samples.append((wall, float(road.group(1)) if road else wall, cpu, rss))
            samples.sort()
            rows.append((name, samples[len(samples) // 2], len(samples)))
    print_table(title, rows)
    return rows


def print_table(title, rows):
    print()
    print("%s (median by wall time of the runs shown)" % title)
    by_name = {name: figures for name, figures, _ in rows if figures}
    floor = by_name.get("raw loop pipelined (floor)")
    head = "%-32s %4s %9s %9s %9s %9s %11s" % ("client", "runs", "wall s", "road s", "cpu s", "peak MiB",
                                               "road/floor")
    print(head)
    print("-" * len(head))
    for name, figures, runs in rows:
        if figures is None:
            print("%-32s %s" % (name, runs))
            continue
        wall, road, cpu, rss = figures
        ratio = "%11.2f" % (road / floor[1]) if floor else "%11s" % "-"
        print("%-32s %4d %9.3f %9.3f %9.3f %9.1f %s" % (name, runs, wall, road, cpu, rss / 1024.0, ratio))
    window = by_name.get("mailbox window, pipelined")
    if window:
        for other in ("raw loop pipelined (floor)", "mpop (pipelined TOP + filter)", "Python poplib + email"):
            if other in by_name:
                print("window / %s: %.2f (road), %.2f (wall)" % (other, window[1] / by_name[other][1],
                                                                 window[0] / by_name[other][0]))
    sys.stdout.flush()


def close_latencies(build, server, port, after_ms, deletion=True):
    """The window asked to close at each of after_ms into a listing, and at the first of them into a
    deletion (a later request could come after the deletion's "Quit", which commits it)."""
    window = os.path.join(build, "bench", "bench_window_listing")
    for mode, after in [("--close-during-listing", ms) for ms in after_ms] + \
            ([("--close-during-deletion", after_ms[0])] if deletion else []):
        proc = subprocess.run([window, "127.0.0.1:%d" % port, USER, PASSWORD, str(server.count), mode,
                               str(after)], capture_output=True, text=True)
        line = proc.stdout.strip() or proc.stderr.strip()
        print("close request %d ms into the %s: %s%s" % (
            after, "listing" if mode.endswith("listing") else "deletion", line,
            "" if proc.returncode == 0 else " (exit %d)" % proc.returncode))
        if "remaining=" in line and "remaining=%d " % server.count not in line:
            raise RuntimeError("the server lost messages after a stopped session")
    sys.stdout.flush()


def paired_runs(build, server, port, pairs):
    """The window and poplib alternately, so that both see the same load: medians, and the median
    of the ratio within each round."""
    window = [os.path.join(build, "bench", "bench_window_listing"), "127.0.0.1:%d" % port, USER, PASSWORD,
              str(server.count)]
    poplib = [sys.executable, os.path.join(HERE, "poplib_client.py"), "127.0.0.1", str(port), USER, PASSWORD]
    road = lambda out: float(re.search(r"(?:road|listing)_seconds=([\d.]+)", out).group(1))
    rounds = [(road(measure(build, window)[3]), road(measure(build, poplib)[3])) for _ in range(pairs)]
    ratios = [w / p for w, p in rounds]
    print("window and poplib alternately, %d rounds: %.3f s against %.3f s (medians by road); "
          "window/poplib %.2f (median of the rounds; from %.2f to %.2f)" % (
              pairs, statistics.median([w for w, _ in rounds]), statistics.median([p for _, p in rounds]),
              statistics.median(ratios), min(ratios), max(ratios)))
    sys.stdout.flush()


IMAP_WINDOW = "IMAP: mailbox window"
IMAP_RAW = "IMAP: raw client (floor)"
POP3_WINDOW = "POP3: mailbox window, pipelined"
POP3_RAW = "POP3: raw loop pipelined"


def imap_table(title, build, server, imap_port, pop3_port, runs):
    """The four clients in rounds, so that each round's clients see about the same load."""
    bench = lambda name: os.path.join(build, "bench", name)
    clients = [
        (IMAP_WINDOW, [bench("bench_window_listing"), "imap://127.0.0.1:%d" % imap_port, USER, PASSWORD,
                       str(server.count)]),
        (IMAP_RAW, [bench("bench_imap_raw"), "--server", "127.0.0.1", str(imap_port), USER, PASSWORD]),
        (POP3_WINDOW, [bench("bench_window_listing"), "127.0.0.1:%d" % pop3_port, USER, PASSWORD,
                       str(server.count)]),
        (POP3_RAW, [bench("bench_listing_raw"), "--pipeline", "64", "127.0.0.1", str(pop3_port), USER, PASSWORD]),
    ]
    samples = {name: [] for name, _ in clients}
    for _ in range(runs):
        for name, argv in clients:
            wall, cpu, rss, out = measure(build, argv)
            seen = int(re.search(r"messages=(\d+)", out).group(1))
            if seen != server.count:
                raise RuntimeError("%s saw %d messages, not %d" % (name, seen, server.count))
            road = float(re.search(r"(?:road|listing)_seconds=([\d.]+)", out).group(1))
            samples[name].append((road, wall, cpu, rss))
    print()
    print("%s (median by road time of %d rounds; load average %.1f)" % (title, runs, os.getloadavg()[0]))
    head = "%-34s %9s %9s %9s %9s %9s  %s" % ("client", "road s", "min s", "max s", "wall s", "cpu s", "peak MiB")
    print(head)
    print("-" * len(head))
    median = {}
    for name, _ in clients:
        rows = sorted(samples[name])
        mid = rows[len(rows) // 2]
        median[name] = mid[0]
        print("%-34s %9.3f %9.3f %9.3f %9.3f %9.3f  %8.1f" % (name, mid[0], rows[0][0], rows[-1][0], mid[1], mid[2],
                                                              mid[3] / 1024.0))
    per_round = lambda a, b: statistics.median([x[0] / y[0] for x, y in zip(samples[a], samples[b])])
    print("IMAP window / IMAP raw client: %.2f (medians), %.2f (median of the rounds)" % (
        median[IMAP_WINDOW] / median[IMAP_RAW], per_round(IMAP_WINDOW, IMAP_RAW)))
    print("POP3 window pipelined / IMAP window: %.2f (medians), %.2f (median of the rounds)" % (
        median[POP3_WINDOW] / median[IMAP_WINDOW], per_round(POP3_WINDOW, IMAP_WINDOW)))
    print("POP3 raw pipelined / IMAP raw client: %.2f (medians)" % (median[POP3_RAW] / median[IMAP_RAW]))
    sys.stdout.flush()


def imap_tables(build, counts, runs, delay_ms):
    for count in counts:
        server = Server(count, imap=True)
        try:
            # The first listing of a fresh maildir reads every file; every client gets a warm one.
            measure(build, [os.path.join(build, "bench", "bench_imap_raw"), "--server", "127.0.0.1",
                            str(server.imap_port), USER, PASSWORD])
            measure(build, [os.path.join(build, "bench", "bench_listing_raw"), "127.0.0.1", str(server.port), USER,
                            PASSWORD])
            imap_table("N = %d, IMAP beside POP3, loopback" % count, build, server, server.imap_port, server.port,
                       runs)
            if delay_ms > 0:
                imap_relay = Relay(server.imap_port, delay_ms)
                pop3_relay = Relay(server.port, delay_ms)
                try:
                    imap_table("N = %d, IMAP beside POP3, through a relay adding %d ms each way" % (count, delay_ms),
                               build, server, imap_relay.port, pop3_relay.port, runs)
                finally:
                    imap_relay.stop()
                    pop3_relay.stop()
        finally:
            server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--counts", default="2000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--relay-counts", default="300,3000")
    parser.add_argument("--delays", default="10,50")
    parser.add_argument("--serial-limit-s", type=float, default=300)
    parser.add_argument("--close-after-ms", default="300,2000")
    parser.add_argument("--loopback-close-ms", default="120,150,180,210")
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--tls-count", type=int, default=300)
    parser.add_argument("--tls-delay-ms", type=int, default=10)
    parser.add_argument("--no-relay", action="store_true")
    parser.add_argument("--no-tls", action="store_true")
    parser.add_argument("--imap-counts", default="10000,100000")
    parser.add_argument("--imap-runs", type=int, default=3)
    parser.add_argument("--imap-delay-ms", type=int, default=10)
    parser.add_argument("--no-imap", action="store_true")
    parser.add_argument("--imap-only", action="store_true", help="only the IMAP tables")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    counts = [int(c) for c in args.counts.split(",") if c]
    relay_counts = [] if args.no_relay else [int(c) for c in args.relay_counts.split(",") if c]
    delays = [int(d) for d in args.delays.split(",") if d]

    print("Listing road against Dovecot %s on loopback; %d CPU(s); %s" % (
        subprocess.run(["dovecot", "--version"], capture_output=True, text=True).stdout.split()[0],
        os.cpu_count(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    if args.imap_only:
        counts, relay_counts, args.no_tls = [], [], True
    for count in sorted(set(counts) | set(relay_counts)):
        server = Server(count)
        try:
            # The first listing of a fresh maildir reads every file; every client gets a warm one.
            measure(build, [os.path.join(build, "bench", "bench_listing_raw"), "127.0.0.1", str(server.port), USER,
                     PASSWORD])
            if count in counts:
                run_table("N = %d, loopback" % count, build, server, server.port, args.runs,
                          1 if count > 1000 else args.runs, True)
                if count == max(counts) and args.pairs:
                    paired_runs(build, server, server.port, args.pairs)
                if count == max(counts) and args.loopback_close_ms:
                    # Rows arrive fastest here, so the window's thread is at its busiest. A deletion
                    # on loopback is over before any request could come.
                    close_latencies(build, server, server.port,
                                    [int(ms) for ms in args.loopback_close_ms.split(",")], deletion=False)
            if count in relay_counts:
                for delay in delays:
                    relay = Relay(server.port, delay)
                    try:
                        run_table("N = %d, through a relay adding %d ms each way" % (count, delay), build, server,
                                  relay.port, 1, 1, False, serial_estimate=count * 2 * 2 * delay / 1000.0,
                                  serial_limit=args.serial_limit_s)
                        if count == max(relay_counts):
                            close_latencies(build, server, relay.port, [int(ms) for ms in args.close_after_ms.split(",")])
                    finally:
                        relay.stop()
        finally:
            server.stop()
    if not args.no_tls and not args.no_relay:
        server = Server(args.tls_count, tls=True)
        try:
            relay = Relay(server.tls_port, args.tls_delay_ms)
            try:
                run_table("N = %d, implicit TLS through a relay adding %d ms each way" % (
                    args.tls_count, args.tls_delay_ms), build, server, relay.port, 1, 1, False,
                    tls_dir=os.path.join(server.dir, "tls"))
            finally:
                relay.stop()
        finally:
            server.stop()
    if not args.no_imap:
        imap_tables(build, [int(c) for c in args.imap_counts.split(",") if c], args.imap_runs,
                    0 if args.no_relay else args.imap_delay_ms)


if __name__ == "__main__":
    main()
