#!/usr/bin/env python3
"""Soak run: the real driver against many simulated ports and slaves for a given time, with
faults switched at random on random stations and write requests placed at random, then a report
of what was lost. Started through bench/soak.sh; run by hand, never by ctest.

  bench/soak.sh [--bin DIR] [--minutes M | --seconds S] [--ports P] [--devices D] [--seed N]
                [--hold] [--writes-log FILE] [--keep]

DIR holds dravensil, dravensil-host, dravensil-table and fieldsim (default build/dev/bin).
P ports (COM3 on) with D slaves each (stations 1..D); device 1 + p * D + s reads the four
holding registers 0..3 of station s + 1 on port p, in mode 1. While the run lasts:

- faults: every few seconds a random station gets silent, delay 400 (longer than the reply
  time-out), short_reply 4, crc_corrupt, exception 2 or garbage 9 for 0.5 to 4 s; now and then
  the whole field process is killed and started again 1 to 3 s later (every port vanishes and
  comes back, the slaves with their initial values);
- writes: about one a second, a fresh value for one or two of registers 0..2 of a device that
  has no write waiting, placed the way a host places it: `dravensil-table write-request` alone,
  or with --hold after `dravensil-table hold D on` (released once the write has its fate);
- probes: register 3 of an answering slave gets a fresh value, and the time until the device's
  record shows it is measured.

Report: polls and good replies (fieldsim's counters), every write placed and its fate (reached
the slave with the requested values, or reported failed in record 22000 + d; anything else is a
loss), values stored with status 0 that the slave never held (none of its initial values, probe
values or values placed for writes), the driver's RSS and thread count after start-up and at
the end, the longest time a record lagged behind its answering slave (a probe on an online
device while no fault touched its station), and the ports whose thread no longer polls (no
station of the port asked in the last 10 s, faults off). Exit status 0 when nothing was lost, no
foreign value was stored and every port is polled, 1 otherwise, 2 on a usage or start-up error.
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REGISTERS = 4          # holding registers 0..3 of each slave; 3 is the probe register
WRITE_REGISTERS = 3    # writes go to registers 0..2
WRITE_TIMEOUT_S = 90   # a write neither reached nor reported by then is lost
FAULTS = ["silent", "delay 400", "short_reply 4", "crc_corrupt", "exception 2", "garbage 9"]


def fail(message):
    print("soak: " + message, file=sys.stderr)
    sys.exit(2)


class Field:
    """fieldsim with its control socket, started again after a kill with the same config."""

    def __init__(self, bin_dir, work, config):
        self.bin = os.path.join(bin_dir, "fieldsim")
        self.work = work
        self.config = config
        self.sock_path = os.path.join(work, "field", "fieldsim.sock")
        self.proc = None
        self.conn = None
        self.buffer = b""
        self.totals = {}  # counters of earlier runs of the field process
        self.starts = 0

    def start(self):
        log = open(os.path.join(self.work, "fieldsim.log"), "ab")
        self.proc = subprocess.Popen([self.bin, "--config", self.config], stdout=log,
                                     stderr=subprocess.STDOUT)
        for _ in range(100):
            time.sleep(0.1)
            with open(os.path.join(self.work, "fieldsim.log"), "rb") as f:
                if f.read().count(b"fieldsim ready") > self.starts:
                    break
        else:
            fail("fieldsim did not start; see " + os.path.join(self.work, "fieldsim.log"))
        self.starts += 1
        self.conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.conn.connect(self.sock_path)
        self.buffer = b""

    def kill(self):
        self.add_counters(self.stats())
        self.conn.close()
        self.conn = None
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()

    def running(self):
        return self.conn is not None

    def ctl(self, command):
        """The data lines of the answer; raises on "error: ..."."""
        self.conn.sendall((command + "\n").encode())
        lines = []
        while True:
            while b"\n" not in self.buffer:
                chunk = self.conn.recv(65536)
                if not chunk:
                    raise RuntimeError("fieldsim closed the control connection")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            text = line.decode()
            if text == "ok":
                return lines
            if text.startswith("error:"):
                raise RuntimeError(command + ": " + text)
            lines.append(text)

    def stats(self):
        counters = {}
        for line in self.ctl("stats"):
            parts = line.split()
            fields = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
            if "requests" in fields:
                counters[parts[0]] = {k: int(fields[k]) for k in ("requests", "replies", "faulted")}
        return counters

    def add_counters(self, counters):
        for station, c in counters.items():
            total = self.totals.setdefault(station, {"requests": 0, "replies": 0, "faulted": 0})
            for k, v in c.items():
                total[k] += v


class Watcher(threading.Thread):
    """Follows `dravensil-table watch`: every change of a data record, checked against what the
    slave may hold, and the probes' arrival."""

    LINE = re.compile(r"^\S+ device (\d+) status (\d+):(.*)$")

    def __init__(self, proc, soak):
        super().__init__(daemon=True)
        self.proc = proc
        self.soak = soak

    def run(self):
        for raw in self.proc.stdout:
            match = self.LINE.match(raw.decode(errors="replace").strip())
            if match:
                self.soak.seen(int(match.group(1)), int(match.group(2)), match.group(3))


class MutexBusy(Exception):
    """The table tool did not get the database mutex in time: nothing was written."""


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.devices = {}       # device -> (port name, station)
        self.initial = {}       # device -> initial register values
        self.allowed = {}       # (device, register) -> values the record may show
        self.read_once = set()  # devices whose record showed a read
        self.offline = set()    # devices whose record shows status 1
        self.foreign = []       # (time, device, register, value)
        self.probes = {}        # device -> (value, placed at)
        self.lags = []
        self.faulted = {}       # station label -> fault end time
        self.faults = {k: 0 for k in FAULTS}
        self.vanishings = 0
        self.field_down_until = None
        self.writes = []        # dicts: device, start, values, placed, fate, settled
        self.writes_not_placed = 0  # writes given up: the database mutex stayed busy
        self.counter = 0

    # --- set-up ---

    def set_up(self):
        a = self.args
        self.work = tempfile.mkdtemp(prefix="soak-")
        os.makedirs(os.path.join(self.work, "report", "temp"))
        os.mkdir(os.path.join(self.work, "run"), 0o700)
        self.table = os.path.join(self.work, "devtable.sqlite3")
        self.env = dict(os.environ, ULMAR_REGISTRY=os.path.join(self.work, "registry.ini"),
                        KESTROVA_RUNTIME_DIR=os.path.join(self.work, "run"),
                        KESTROVA_DEVTABLE=self.table, QT_QPA_PLATFORM="offscreen")
        os.environ.update(self.env)
        field = ['dir = "%s"' % os.path.join(self.work, "field"),
                 'registry = "%s"' % self.env["ULMAR_REGISTRY"],
                 'report_path = "%s/"' % os.path.join(self.work, "report")]
        devices = ['driver = "Dravensil"']
        for p in range(a.ports):
            port = "COM%d" % (3 + p)
            field += ["", "[[port]]", 'name = "%s"' % port]
            for s in range(a.devices):
                d = 1 + p * a.devices + s
                values = [100 + 10 * d + r for r in range(REGISTERS)]
                self.devices[d] = (port, s + 1)
                self.initial[d] = values
                for r in range(REGISTERS):
                    self.allowed[(d, r)] = {values[r]}
                field += ["[[port.station]]", "id = %d" % (s + 1),
                          "holding_registers = { count = 8, values = %s }" % values]
                devices += ["", "[[device]]", "number = %d" % d, "station = %d" % (s + 1),
                            "areaKind = 0x4", "unitSelector = 2", "startAddress = 0",
                            "replyTimeout = 200", "count = %d" % REGISTERS, "mode = 1",
                            "enabled = 1", "period = 1", 'radioAddress = "12,3"',
                            "portPath = '\\\\.\\%s'" % port, "baudRate = 9600", "dataBits = 8",
                            "stopBits = 1.0", 'parity = "NONE"', "failLimit = 3",
                            'delayText = "0"']
        config = os.path.join(self.work, "field.toml")
        with open(config, "w") as f:
            f.write("\n".join(field) + "\n")
        with open(os.path.join(self.work, "devices.toml"), "w") as f:
            f.write("\n".join(devices) + "\n")
        self.field = Field(a.bin, self.work, config)
        self.field.start()
        self.tool("init")
        self.tool("import", os.path.join(self.work, "devices.toml"))
        self.host = subprocess.Popen([self.program("dravensil-host"), "--language", "1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if b"ready" not in self.host.stdout.readline():
            fail("dravensil-host did not start")
        self.driver_log = open(os.path.join(self.work, "driver.log"), "wb")
        self.driver = subprocess.Popen([self.program("dravensil")], stdout=self.driver_log,
                                       stderr=subprocess.STDOUT)
        self.watch = subprocess.Popen([self.program("dravensil-table"), "watch", "--interval",
                                       "100"], stdout=subprocess.PIPE)
        Watcher(self.watch, self).start()

    def program(self, name):
        return os.path.join(self.args.bin, name)

    def tool(self, *args):
        done = subprocess.run([self.program("dravensil-table"), *args], capture_output=True)
        if done.returncode != 0:
            if b"stayed busy" in done.stderr:
                raise MutexBusy()
            raise RuntimeError("dravensil-table %s: %s" % (" ".join(args), done.stderr.decode()))
        return done.stdout.decode()

    def tear_down(self):
        if not hasattr(self, "work"):
            return
        subprocess.run([self.program("dravensil-host"), "close-driver"], capture_output=True)
        for name in ("watch", "driver", "host"):
            proc = getattr(self, name, None)
            if proc is None:
                continue
            if proc.poll() is None:
                proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        if hasattr(self, "field"):
            self.field.stop()
        if self.args.keep:
            print("soak: kept " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    # --- what the table shows ---

    def seen(self, device, status, hex_text):
        now = time.monotonic()
        data = [int(x, 16) for x in hex_text.split() if re.fullmatch(r"[0-9A-F]{2}", x)]
        data += [0] * (2 * REGISTERS - len(data))
        values = [data[2 * r] << 8 | data[2 * r + 1] for r in range(REGISTERS)]
        with self.lock:
            if device not in self.devices:
                return
            if status != 0:
                self.offline.add(device)
                return
            self.offline.discard(device)
            if device not in self.read_once:
                if not any(values):
                    return  # never stored yet
                self.read_once.add(device)
            for r, v in enumerate(values):
                if v not in self.allowed[(device, r)]:
                    self.foreign.append((now, device, r, v))
            probe = self.probes.get(device)
            if probe and values[REGISTERS - 1] == probe[0]:
                self.lags.append(now - probe[1])
                del self.probes[device]

    # --- the run ---

    def label(self, device):
        port, station = self.devices[device]
        return "%s:%d" % (port, station)

    def fresh(self):
        self.counter += 1
        return 0x1000 + self.counter % 0xE000

    def tick(self, now):
        if self.field_down_until is not None:
            if now >= self.field_down_until:
                self.field.start()
                self.field_down_until = None
            return
        for station, until in list(self.faulted.items()):
            if now >= until:
                self.field.ctl("fault %s none" % station)
                del self.faulted[station]
        if self.rng.random() < 0.004:
            self.vanish(now)
            return
        if len(self.faulted) < 3 and self.rng.random() < 0.15:
            device = self.rng.choice(list(self.devices))
            station = self.label(device)
            if station not in self.faulted:
                kind = self.rng.choice(FAULTS)
                self.field.ctl("fault %s %s" % (station, kind))
                self.faults[kind] += 1
                self.faulted[station] = now + self.rng.uniform(0.5, 4.0)
                with self.lock:
                    for d in self.devices:
                        if self.label(d) == station:
                            self.probes.pop(d, None)
        if self.rng.random() < 0.2:
            self.write(now)
        if self.rng.random() < 0.5:
            self.probe(now)
        self.settle(now)

    def vanish(self, now):
        self.sweep_writes(now)
        self.field.kill()
        self.vanishings += 1
        self.faulted.clear()
        self.field_down_until = now + self.rng.uniform(1.0, 3.0)
        with self.lock:
            self.probes.clear()

    def probe(self, now):
        held = self.writing() if self.args.hold else set()
        with self.lock:
            idle = [d for d in self.devices if self.label(d) not in self.faulted
                    and d not in self.probes and d not in self.offline and d not in held]
        if not idle:
            return
        device = self.rng.choice(idle)
        value = self.fresh()
        with self.lock:
            self.allowed[(device, REGISTERS - 1)].add(value)
            self.probes[device] = (value, now)
        self.field.ctl("set %s hr %d %d" % (self.label(device), REGISTERS - 1, value))

    def write(self, now):
        # A host that does not get the database mutex in time places no write this time; other
        # programs on the machine (or the driver under a long table lock) may hold it.
        try:
            self.place_write(now)
        except MutexBusy:
            self.writes_not_placed += 1

    def place_write(self, now):
        busy = self.writing()
        free = [d for d in self.devices if d not in busy]
        if not free:
            return
        device = self.rng.choice(free)
        count = self.rng.choice([1, 2])
        start = self.rng.randrange(0, WRITE_REGISTERS - count + 1)
        values = [self.fresh() for _ in range(count)]
        # The result records get a mark the driver's next store of them replaces, so a result
        # equal to the one before is still seen.
        for result in (20000 + device, 22000 + device):
            self.tool("set-record", str(result), "--at", "1028", "--bytes", "A5")
        good_before = self.tool("show-record", str(20000 + device))
        failed_before = self.tool("show-record", str(22000 + device))
        with self.lock:
            for i, v in enumerate(values):
                self.allowed[(device, start + i)].add(v)
        data = " ".join("%02X %02X" % (v >> 8, v & 0xFF) for v in values)
        if self.args.hold:
            self.tool("hold", str(device), "on")
        try:
            self.tool("write-request", str(device), "--start", str(2 * start), "--bytes", data)
        except MutexBusy:
            if self.args.hold:
                self.tool("hold", str(device), "off")
            raise
        self.writes.append({"device": device, "start": start, "values": values, "placed": now,
                            "fate": None, "good_before": good_before,
                            "failed_before": failed_before, "checked": 0.0, "reported_good": None})

    def writing(self):
        return {w["device"] for w in self.writes if w["fate"] is None}

    def settled(self, w, fate, now):
        w["fate"], w["settled"] = fate, now
        if self.args.hold:
            self.tool("hold", str(w["device"]), "off")

    def reached(self, w):
        answer = self.field.ctl("get %s hr %d %d" % (self.label(w["device"]), w["start"],
                                                     len(w["values"])))
        return answer and [int(x) for x in answer[0].split()] == w["values"]

    def sweep_writes(self, now):
        for w in self.writes:
            if w["fate"] is None and self.reached(w):
                self.settled(w, "reached", now)

    def settle(self, now):
        for w in self.writes:
            if w["fate"] is not None:
                continue
            if self.reached(w):
                self.settled(w, "reached", now)
            elif now - w["checked"] >= 0.5:
                w["checked"] = now
                if self.tool("show-record", str(22000 + w["device"])) != w["failed_before"]:
                    self.settled(w, "reported failed", now)
                elif w["reported_good"] is None and self.tool(
                        "show-record", str(20000 + w["device"])) != w["good_before"]:
                    w["reported_good"] = now
                elif w["reported_good"] is not None and now - w["reported_good"] > 5:
                    self.settled(w, "lost: reported good, not on the slave", now)
                elif now - w["placed"] > WRITE_TIMEOUT_S:
                    self.settled(w, "lost: neither reached nor reported", now)

    def proc_status(self):
        with open("/proc/%d/status" % self.driver.pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["Threads"])

    def run(self):
        a = self.args
        time.sleep(3 + 0.07 * a.ports)  # the launcher starts a port every 60 ms
        if self.driver.poll() is not None:
            fail("the driver ended at start; see " + os.path.join(self.work, "driver.log"))
        rss_start, threads_start = self.proc_status()
        begin = self.begin = time.monotonic()
        end = begin + a.seconds
        next_report = begin + 60
        while time.monotonic() < end:
            now = time.monotonic()
            self.tick(now)
            if self.driver.poll() is not None:
                break
            if now >= next_report:
                next_report += 60
                print("soak: %3.0f s, %d writes placed, %d lost, %d foreign values" % (
                    now - begin, len(self.writes),
                    sum((w["fate"] or "").startswith("lost") for w in self.writes),
                    len(self.foreign)),
                    flush=True)
            time.sleep(0.2)
        driver_alive = self.driver.poll() is None
        # Faults off and the field back, then every write placed gets its time to settle.
        if self.field_down_until is not None:
            self.field.start()
            self.field_down_until = None
        for station in list(self.faulted):
            self.field.ctl("fault %s none" % station)
        self.faulted.clear()
        before_drain = self.field.stats()
        drain_end = time.monotonic() + WRITE_TIMEOUT_S + 5
        drain_min = time.monotonic() + 10
        while time.monotonic() < drain_min or (
                any(w["fate"] is None for w in self.writes) and time.monotonic() < drain_end):
            self.settle(time.monotonic())
            time.sleep(0.2)
        after_drain = self.field.stats()
        # A port whose thread runs polls some station in 10 s; an offline station alone may
        # wait longer, held back by design.
        ports = {s.split(":")[0] for s in before_drain}
        self.unpolled = sorted(p for p in ports if all(
            after_drain.get(s, c)["requests"] <= c["requests"]
            for s, c in before_drain.items() if s.split(":")[0] == p))
        with self.lock:
            self.unseen_probes = len(self.probes)
        for w in self.writes:
            if w["fate"] is None:
                w["fate"] = "lost: neither reached nor reported"
        rss_end, threads_end = self.proc_status() if driver_alive else (0, 0)
        self.field.add_counters(self.field.stats())
        return self.report(time.monotonic() - begin, driver_alive, rss_start, threads_start,
                           rss_end, threads_end)

    def report(self, elapsed, driver_alive, rss_start, threads_start, rss_end, threads_end):
        a = self.args
        totals = self.field.totals
        polls = sum(c["requests"] for c in totals.values())
        replies = sum(c["replies"] for c in totals.values())
        faulted = sum(c["faulted"] for c in totals.values())
        fates = {}
        for w in self.writes:
            fates[w["fate"]] = fates.get(w["fate"], 0) + 1
        lost = [w for w in self.writes if w["fate"].startswith("lost")]
        print("soak report: %d ports x %d devices, %.0f s, seed %d, writes placed %s" % (
            a.ports, a.devices, elapsed, a.seed, "with hold" if a.hold else "without hold"))
        print("  polls (requests the slaves received)   %d" % polls)
        print("  good replies (answered, no fault)      %d" % (replies - faulted))
        print("  faults injected                        %s; field killed and restarted %d times" % (
            ", ".join("%s %d" % (k, v) for k, v in self.faults.items()), self.vanishings))
        print("  writes placed                          %d: %s" % (
            len(self.writes), ", ".join("%s %d" % (k, v) for k, v in sorted(fates.items()))))
        if self.writes_not_placed:
            print("  writes not placed (mutex stayed busy)  %d" % self.writes_not_placed)
        for w in lost:
            print("    device %d registers %d.. values %s, placed at %.1f s: %s" % (
                w["device"], w["start"], w["values"], w["placed"] - self.begin, w["fate"]))
        print("  values stored the slave never held     %d" % len(self.foreign))
        for t, d, r, v in self.foreign[:20]:
            print("    device %d register %d = %d at %.1f s" % (d, r, v, t - self.begin))
        print("  driver RSS                             %d kB after start-up, %d kB at the end" % (
            rss_start, rss_end))
        print("  driver threads                         %d after start-up, %d at the end%s" % (
            threads_start, threads_end, "" if driver_alive else " (THE DRIVER ENDED)"))
        if self.lags:
            print("  record lag behind its answering slave  longest %.2f s, median %.2f s "
                  "(%d probes; %d not seen by the end)" % (
                      max(self.lags), statistics.median(self.lags), len(self.lags),
                      self.unseen_probes))
        if a.writes_log:
            with open(a.writes_log, "w") as f:
                for w in self.writes:
                    f.write("%.1f s device %d registers %d.. %s: %s after %.1f s\n" % (
                        w["placed"] - self.begin, w["device"], w["start"], w["values"], w["fate"],
                        w.get("settled", w["placed"]) - w["placed"]))
        print("  ports not polled in the last 10 s      %s" % (", ".join(self.unpolled) or "none"))
        ok = driver_alive and not lost and not self.foreign and not self.unpolled
        print("soak: %s" % ("PASS" if ok else "FAIL"))
        return 0 if ok else 1


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(prog="bench/soak.sh", description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(repo, "build", "dev", "bin"))
    parser.add_argument("--minutes", type=float)
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--ports", type=int, default=8)
    parser.add_argument("--devices", type=int, default=4)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--hold", action="store_true",
                        help="hold each device's data record while its write waits")
    parser.add_argument("--writes-log", help="every write placed and its fate, one a line")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if args.minutes is not None:
        args.seconds = args.minutes * 60
    if not 1 <= args.ports <= 254 or not 1 <= args.devices <= 247:
        fail("--ports 1..254 and --devices 1..247")
    args.bin = os.path.abspath(args.bin)
    for program in ("fieldsim", "dravensil-host", "dravensil-table", "dravensil"):
        if not os.access(os.path.join(args.bin, program), os.X_OK):
            fail("%s is missing" % os.path.join(args.bin, program))
    soak = Soak(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        soak.set_up()
        status = soak.run()
    except KeyboardInterrupt:
        status = 130
    finally:
        soak.tear_down()
    sys.exit(status)


if __name__ == "__main__":
    main()
